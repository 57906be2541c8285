// libFuzzer target for the Quantum decoder.
//
// Input: byte 0 picks the window exponent (10 + (b & 15) % 12) and, in bit 4
// to 6, how many spill pages may be cached (3 + n); then frames, each as a
// u16 uncompressed size (1 to 32768 as they stand, larger ones folded into
// that range), a u16 compressed size
// (cut to what is left) and that many bytes. Every input is decoded twice,
// with the window in memory and, for windows of a page or more, in a spill
// file kept in memory; both runs must agree byte for byte and on every
// status. A zero-sized frame header resets the decoder as a new folder would.
//
// Seeds: `quantum_bench --fuzz-seeds DIR CABINET...` (bench/quantum_bench.cpp)
// writes the first frames of Quantum cabinets, such as the shared fixtures
// qtm_w10.cab, qtm_w15.cab and qtm_w21.cab, in this layout.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cab/decoder.h"
#include "cab/quantum.h"
#include "common/bytes.h"

namespace {

using namespace pel::cab;

uint32_t gRefuseSize = 0;
int gPageBudget = -1;
std::vector<uint8_t> gFile;
long gFilePos = 0;
bool gFileOpen = false;

void* fuzzAlloc(uint32_t size) {
  if (size == gRefuseSize) {
    gRefuseSize = 0;  // only the window itself
    return nullptr;
  }
  // Spill pages come with a small header: a little over 4096 bytes.
  if (size > 4096 && size <= 4096 + 64 && gPageBudget >= 0) {
    if (gPageBudget == 0) return nullptr;
    --gPageBudget;
  }
  return std::malloc(size);
}
void fuzzFree(void* p) {
  std::free(p);
}
int fuzzOpen(const char* path, int, int) {
  if (std::strcmp(path, kSpillFileName) != 0 || gFileOpen) return -1;
  gFile.assign(pel::loadLe32(reinterpret_cast<const uint8_t*>(path) + 2), 0);
  gFilePos = 0;
  gFileOpen = true;
  return 3;
}
int32_t fuzzRead(int, void* buf, uint32_t n) {
  if (gFilePos < 0 || size_t(gFilePos) + n > gFile.size()) return -1;
  std::memcpy(buf, gFile.data() + gFilePos, n);
  gFilePos += n;
  return int32_t(n);
}
int32_t fuzzWrite(int, const void* buf, uint32_t n) {
  if (gFilePos < 0 || size_t(gFilePos) + n > gFile.size()) return -1;
  std::memcpy(gFile.data() + gFilePos, buf, n);
  gFilePos += n;
  return int32_t(n);
}
int fuzzClose(int) {
  gFileOpen = false;
  return 0;
}
int32_t fuzzSeek(int, int32_t off, int origin) {
  if (origin != 0) return -1;
  gFilePos = off;
  return off;
}

struct Run {
  std::vector<int> statuses;
  std::vector<uint8_t> bytes;
};

Run decodeAll(const uint8_t* data, size_t size, uint16_t typeWord, bool spill, int budget) {
  Run run;
  const DecoderOps& ops = quantumDecoderOps();
  uint32_t outSize = 32768, inSize = 0;
  if (ops.querySizes(typeWord, outSize, inSize) != DecoderOk) std::abort();
  gRefuseSize = spill ? 1u << windowExponentOf(typeWord) : 0;
  gPageBudget = spill ? budget : -1;
  EngineCallbacks cb{fuzzAlloc, fuzzFree, fuzzOpen, fuzzRead, fuzzWrite, fuzzClose, fuzzSeek};
  DecoderHeader* d = nullptr;
  int rc = ops.createDecoder(cb, outSize, typeWord, 1, &d);
  run.statuses.push_back(rc);
  if (rc != DecoderOk) return run;
  if (quantumUsesSpillWindow(d) != spill) std::abort();
  std::vector<uint8_t> in(inSize), out(outSize);
  size_t at = 0;
  while (size - at >= 4) {
    const uint16_t rawCount = pel::loadLe16(data + at);
    uint32_t inCount = pel::loadLe16(data + at + 2);
    at += 4;
    if (rawCount == 0) {
      run.statuses.push_back(ops.resetDecoder(d));
      continue;
    }
    uint32_t count = ((rawCount - 1u) % 32768u) + 1;
    if (inCount > size - at) inCount = uint32_t(size - at);
    if (inCount > inSize) inCount = inSize;
    std::memcpy(in.data(), data + at, inCount);
    at += inCount;
    const uint32_t asked = count;
    rc = ops.decodeBlock(d, in.data(), inCount, out.data(), count);
    run.statuses.push_back(rc);
    if (rc == DecoderOk) {
      if (count != asked) std::abort();
      run.bytes.insert(run.bytes.end(), out.begin(), out.begin() + count);
    }
  }
  if (ops.destroyDecoder(d) != DecoderOk) std::abort();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned exponent = 10 + (data[0] & 15) % 12;
  const int budget = 3 + ((data[0] >> 4) & 7);
  const uint16_t typeWord = uint16_t(MethodQuantum | (exponent << 8));
  Run memory = decodeAll(data + 1, size - 1, typeWord, false, budget);
  if (exponent >= 12) {
    Run spilled = decodeAll(data + 1, size - 1, typeWord, true, budget);
    if (memory.statuses != spilled.statuses || memory.bytes != spilled.bytes) std::abort();
  }
  return 0;
}
