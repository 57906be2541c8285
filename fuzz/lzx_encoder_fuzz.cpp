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
  const uint8_t pattern = data[3];
  data += 4;
  size -= 4;
  LzxEncoder encoder(o);
  encoder.reset();
  pel::fuzz::Frames frames;
  pel::Bytes out;
  uint32_t n = 0;
  size_t pos = 0;
  for (size_t k = 0; pos < size; ++k) {
    uint32_t want = pel::fuzz::frameSize(pattern, k);
    if (want > size - pos) want = uint32_t(size - pos);
    encoder.encodeFrame(data + pos, want);
    pos += want;
    while (encoder.takeFrame(out, n)) frames.emplace_back(out, n);
  }
  encoder.finish();
  while (encoder.takeFrame(out, n)) frames.emplace_back(out, n);
  size_t total = 0;
  for (const auto& f : frames) total += f.second;
  if (total != size) std::abort();
  pel::fuzz::decodeAndCompare(lzxDecoderOps(), uint16_t(3 | (o.windowExponent << 8)), frames, data,
                              size);
  return 0;
}
