// Shared helpers of the encoder tests: test data of several kinds and a
// frame-by-frame decode of an encoded folder with our own decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cab/decoder.h"
#include "common/bytes.h"

namespace pel::cab::enctest {

// Deterministic data: text-like (words, repeats), x86-like (0xE8 calls with
// near targets), random, runs, and a mix of these.
Bytes textData(size_t size, uint32_t seed);
Bytes callData(size_t size, uint32_t seed);
Bytes randomData(size_t size, uint32_t seed);
Bytes mixedData(size_t size, uint32_t seed);

// Encoded frames of one folder with the uncompressed size of each.
struct Folder {
  std::vector<Bytes> frames;
  std::vector<uint32_t> sizes;
};

// Decodes the folder with the decoder for typeWord; nullopt on any failure.
std::optional<Bytes> decodeFolder(const DecoderOps& ops, uint16_t typeWord, const Folder& folder);

}  // namespace pel::cab::enctest
