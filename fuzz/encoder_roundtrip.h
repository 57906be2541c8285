// Shared body of the encoder round-trip fuzz targets: the input's first four
// bytes choose the settings, the rest is the data; the data is compressed
// frame by frame, decoded with our own decoder through its operation set,
// and must come back byte for byte (else the target aborts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "cab/decoder.h"
#include "common/bytes.h"

namespace pel::fuzz {

inline void* fuzzAlloc(uint32_t size) {
  return std::malloc(size ? size : 1);
}
inline void fuzzFree(void* p) {
  std::free(p);
}

// Frame sizes: mostly whole frames, sometimes short ones, so that small
// inputs still cross many frames and reach back across them.
inline uint32_t frameSize(uint8_t pattern, size_t index) {
  static const uint32_t kSizes[] = {32768, 1, 7, 100, 4096, 32767, 255, 9, 12, 11, 10, 6};
  if ((pattern & 3) == 0) return 32768;
  return kSizes[(pattern + index * (pattern | 1)) % (sizeof kSizes / sizeof kSizes[0])];
}

// The encoded frames of a folder: payload and uncompressed size of each.
using Frames = std::vector<std::pair<Bytes, uint32_t>>;

// Decodes the frames with our decoder and aborts unless they give back
// data[0..size) exactly (a prefix of it when the encoder stopped early).
inline void decodeAndCompare(const cab::DecoderOps& ops, uint16_t typeWord, const Frames& frames,
                             const uint8_t* data, size_t size) {
  uint32_t outSize = 32768, inSize = 0;
  if (ops.querySizes(typeWord, outSize, inSize) != cab::DecoderOk) std::abort();
  cab::EngineCallbacks cb;
  cb.alloc = fuzzAlloc;
  cb.free = fuzzFree;
  cab::DecoderHeader* decoder = nullptr;
  if (ops.createDecoder(cb, outSize, typeWord, &decoder) != cab::DecoderOk) std::abort();
  std::vector<uint8_t> in(inSize), out(outSize);
  size_t pos = 0;
  for (const auto& [packed, n] : frames) {
    if (packed.size() > inSize || n > size - pos) std::abort();
    std::memcpy(in.data(), packed.data(), packed.size());
    uint32_t count = n;
    if (ops.decodeBlock(decoder, in.data(), uint32_t(packed.size()), out.data(), count) !=
            cab::DecoderOk ||
        count != n || std::memcmp(out.data(), data + pos, n) != 0)
      std::abort();
    pos += n;
  }
  ops.destroyDecoder(decoder);
}

}  // namespace pel::fuzz
