// Test support for the Quantum decoder: engine callbacks over malloc and
// POSIX files (with a spill file for "*" and switches that refuse large
// allocations), a tiny cabinet reader that hands the raw data blocks of a
// folder to a decoder's operations, SHA-256 and the fixtures' digest lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cab/callbacks.h"
#include "cab/decoder.h"

namespace pel::cab::qtmtest {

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

// One folder of a cabinet: its compression type word and raw data blocks.
struct RawBlock {
  std::vector<uint8_t> data;
  uint32_t uncompressed = 0;
};
struct RawFolder {
  uint16_t typeWord = 0;
  std::vector<RawBlock> blocks;
};
struct RawMember {
  std::string name;
  uint32_t size = 0;
  uint32_t offset = 0;
  uint16_t folder = 0;
};
struct RawCabinet {
  std::vector<RawFolder> folders;
  std::vector<RawMember> members;
};
// Parses a single cabinet held in memory (no divided blocks); false on any
// inconsistency.
bool parseCabinet(const std::vector<uint8_t>& file, RawCabinet& out);

// Builds a single-folder cabinet around the given frames (compressed bytes
// and uncompressed size each) with one member covering the whole folder.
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
