// Test support for the LZX decoder: a heap-backed set of engine callbacks,
// a runner that feeds a folder's data blocks (as read by readRawCabinet)
// straight to a decoder's operation set, independent of the cabinet engine,
// and SHA-256 of byte runs. The LZX encoder for edge cases is in
// lzx_test_encoder.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cab/callbacks.h"
#include "cab/decoder.h"
#include "support/raw_cabinet_reader.h"

namespace pel::cab::lzxtest {

using Bytes = std::vector<uint8_t>;
using testing::blockOf;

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

// Runs a folder's blocks through `ops` (reset first) and returns the decoded
// stream, or the decoder's failing status in `status`. With `inPlace` the
// blocks go through decodeBlockInPlace (which the operation set must have)
// and are taken from where it leaves them.
struct DecodeOutcome {
  Bytes data;
  int status = DecoderOk;
  size_t failedBlock = 0;
};
DecodeOutcome decodeFolder(const DecoderOps& ops, const RawFolder& folder, bool inPlace = false);

// Members of a .sha256 list: name, size, digest.
struct ExpectedMember {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
};
std::vector<ExpectedMember> readDigestList(const std::string& path);

}  // namespace pel::cab::lzxtest
