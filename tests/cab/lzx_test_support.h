// Test support for the LZX decoder: a heap-backed set of engine callbacks, a
// plain cabinet reader that feeds data blocks straight to a decoder's
// operation set (independent of the cabinet engine), SHA-256 of byte runs,
// and a small LZX encoder that makes streams for edge cases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cab/callbacks.h"
#include "cab/decoder.h"

namespace pel::cab::lzxtest {

using Bytes = std::vector<uint8_t>;

// alloc/free through malloc; the count of live blocks is kept so tests can
// check that everything was released. `refuseAbove` makes allocations larger
// than it fail.
EngineCallbacks heapCallbacks();
int liveAllocations();
void setAllocationLimit(uint32_t refuseAbove);  // 0: no limit

std::string sha256Hex(const uint8_t* data, size_t size);
inline std::string sha256Hex(const Bytes& b) {
  return sha256Hex(b.data(), b.size());
}

std::optional<Bytes> readFile(const std::string& path);

// One CFDATA block of a folder: compressed bytes and uncompressed size.
struct RawBlock {
  Bytes data;
  uint32_t uncompressed = 0;
};

struct RawFolder {
  uint16_t typeWord = 0;
  std::vector<RawBlock> blocks;
};

struct RawFile {
  std::string name;
  uint32_t size = 0;
  uint32_t offset = 0;
  uint16_t folder = 0;
};

struct RawCabinet {
  std::vector<RawFolder> folders;
  std::vector<RawFile> files;
};

// Parses a single cabinet (no continuation pieces); nullopt when malformed.
std::optional<RawCabinet> parseCabinet(const Bytes& cab);

// Runs a folder's blocks through `ops` (reset first) and returns the decoded
// stream, or the decoder's failing status in `status`.
struct DecodeOutcome {
  Bytes data;
  int status = DecoderOk;
  size_t failedBlock = 0;
};
DecodeOutcome decodeFolder(const DecoderOps& ops, const RawFolder& folder);

// Members of a .sha256 list: name, size, digest.
struct ExpectedMember {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
};
std::vector<ExpectedMember> readDigestList(const std::string& path);

// Builds a single-folder cabinet from frames (compressed bytes + sizes), with
// data-block checksums.
struct CabMember {
  std::string name;
  uint32_t size = 0;
};
Bytes buildCabinet(uint16_t typeWord, const std::vector<RawBlock>& blocks,
                   const std::vector<CabMember>& members);

}  // namespace pel::cab::lzxtest
