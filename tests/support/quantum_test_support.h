// Test support for the Quantum decoder: engine callbacks over malloc and
// POSIX files (with a spill file for "*" and switches that refuse large
// allocations), a runner that hands the raw data blocks of a folder (as read
// by readRawCabinet) to a decoder's operations, SHA-256 and the fixtures'
// digest lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cab/callbacks.h"
#include "cab/decoder.h"
#include "support/raw_cabinet_reader.h"

namespace pel::cab::qtmtest {

using testing::blockOf;

// Callbacks that the tests hand to createDecoder. Allocation goes to malloc;
// open serves "*" with an unlinked temporary file and other names with the
// file system.
struct TestAllocPolicy {
  // Allocations of exactly this size fail (0: none fail), the first
  // `refusals` of them (-1: all).
  uint32_t refuseSize = 0;
  int refusals = -1;
  // Spill pages (allocations of a page and its small header) granted before
  // they start to fail (-1: no limit).
  int pageBudget = -1;
  bool refuseSpillOpen = false;
  // Reads and writes on the spill file fail.
  bool failSpillIo = false;
};
void setAllocPolicy(const TestAllocPolicy& policy);
EngineCallbacks testCallbacks();
// Outstanding malloc blocks and open handles handed out through testCallbacks().
long liveAllocations();
int openHandles();
// Spill files opened, and the window size each one announced.
const std::vector<uint32_t>& spillOpens();
void clearSpillOpens();

// Reads a single cabinet held in memory; nullopt on any inconsistency and
// on divided blocks (uncompressed size 0), which a decoder cannot take one by
// one.
std::optional<RawCabinet> readWholeBlockCabinet(const std::vector<uint8_t>& file);

// A single-folder cabinet around the given frames (no block checksums) with
// one member covering the whole folder.
std::vector<uint8_t> buildCabinet(uint16_t typeWord, const std::vector<RawBlock>& frames,
                                  const std::string& memberName, uint32_t memberSize);

// Decodes every block of a folder through the ops; false (with `status`) at
// the first failing operation.
struct DecodeOutcome {
  bool ok = false;
  int status = 0;
  size_t failedBlock = 0;
  std::vector<uint8_t> bytes;
  bool spilled = false;
};
DecodeOutcome decodeFolder(const DecoderOps& ops, const RawFolder& folder);

std::vector<uint8_t> readFile(const std::string& path);
std::string sha256Hex(const uint8_t* data, size_t size);

struct DigestLine {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
};
std::vector<DigestLine> readDigestList(const std::string& path);

std::string fixturePath(const std::string& name);  // under PEL_SHARED_FIXTURES/cab
bool fixturesPresent();

}  // namespace pel::cab::qtmtest
