// libFuzzer target: Quantum encoder round trip (see encoder_roundtrip.h).
// Settings: byte 0 the window exponent (10 + b % 12), byte 1 the level
// (1 + b % 7), byte 3 the frame-size pattern. A frame the encoder refuses
// as too large (documented for data made against the models) ends the run.
#include "cabwriter/quantum_encoder.h"
#include "encoder_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pel::cab;
  if (size < 4) return 0;
  QuantumEncoderOptions o;
  o.windowExponent = 10 + data[0] % 12;
  o.level = 1 + data[1] % 7;
  const uint8_t pattern = data[3];
  data += 4;
  size -= 4;
  QuantumEncoder encoder(o);
  encoder.reset();
  pel::fuzz::Frames frames;
  size_t pos = 0;
  for (size_t k = 0; pos < size; ++k) {
    uint32_t want = pel::fuzz::frameSize(pattern, k);
    if (want > size - pos) want = uint32_t(size - pos);
    pel::Bytes out;
    if (!encoder.encodeFrame(data + pos, want, out)) break;
    frames.emplace_back(out, want);
    pos += want;
  }
  pel::fuzz::decodeAndCompare(quantumDecoderOps(),
                              uint16_t(2 | (o.level << 4) | (o.windowExponent << 8)), frames, data,
                              size);
  return 0;
}
