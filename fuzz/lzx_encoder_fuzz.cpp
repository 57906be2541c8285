// libFuzzer target: LZX encoder round trip (see encoder_roundtrip.h).
// Settings: byte 0 the window exponent (15 + b % 7), byte 1 the level
// (1 + b % 3), byte 2 the E8 translation size (0, 12000000 or small), byte 3
// the frame-size pattern.
#include "cabwriter/lzx_encoder.h"
#include "encoder_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pel::cab;
  if (size < 4) return 0;
  LzxEncoderOptions o;
  o.windowExponent = 15 + data[0] % 7;
  o.level = 1 + data[1] % 3;
  o.e8Size = data[2] % 3 == 0 ? 0 : data[2] % 3 == 1 ? 12000000 : uint32_t(data[2]) * 97;
  LzxEncoder encoder(o);
  encoder.reset();
  pel::fuzz::roundTrip(lzxDecoderOps(), uint16_t(3 | (o.windowExponent << 8)), data[3], data + 4,
                       size - 4, [&](const uint8_t* p, uint32_t n, pel::Bytes& out) {
                         encoder.encodeFrame(p, n, out);
                         return true;
                       });
  return 0;
}
