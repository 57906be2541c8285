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
// Seeds: with PEL_QUANTUM_SEED_DIR set, the target writes into that folder,
// in this layout, frames made by the test encoder from generated text and
// binary data (windows of 2^10, 2^12, 2^15 and 2^21 bytes, one to three frames,
// one seed with a reset between two folders) and the first one, two and three
// frames of the Quantum folders of the shared cabinet fixtures, then exits.
// `quantum_bench --fuzz-seeds DIR CABINET...` writes the same from any
// plain Quantum cabinet.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cab/decoder.h"
#include "cab/quantum.h"
#include "common/bytes.h"
#include "support/quantum_test_encoder.h"
#include "support/raw_cabinet_reader.h"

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
  int rc = ops.createDecoder(cb, outSize, typeWord, &d);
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

// One frame in the input layout: uncompressed size, compressed size, bytes.
void appendFrame(std::string& seed, uint32_t uncompressed, const uint8_t* data, size_t size) {
  uint8_t h[4];
  pel::storeLe16(h, uint16_t(uncompressed));
  pel::storeLe16(h + 2, uint16_t(size));
  seed.append(reinterpret_cast<const char*>(h), 4);
  seed.append(reinterpret_cast<const char*>(data), size);
}

void writeSeed(const std::string& path, const std::string& seed) {
  std::ofstream(path, std::ios::binary).write(seed.data(), std::streamsize(seed.size()));
}

// Text-like (a small alphabet, repeats) or binary (noise with runs) data.
std::vector<uint8_t> generated(bool text, size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    if (text) {
      out[i] = i >= 64 && (x >> 28) < 6 ? out[i - 16 - (x >> 24) % 48]
                                        : "etaoin shrdlu\n"[(x >> 16) % 14];
    } else {
      out[i] = (x >> 30) != 0 && i >= 8 ? out[i - 8] : uint8_t(x >> 16);
    }
  }
  return out;
}

void writeSeeds(const std::string& dir) {
  namespace qt = pel::cab::qtmtest;
  struct Generated {
    const char* name;
    unsigned exponent;
    bool text;
    size_t size;
  };
  const Generated made[] = {
      {"text-w10", 10, true, 3000},          {"binary-w12", 12, false, 20000},
      {"text-w15-3frames", 15, true, 80000}, {"binary-w15", 15, false, 40000},
      {"text-w21", 21, true, 70000},
  };
  for (const Generated& g : made) {
    const auto frames = qt::quantumCompress(generated(g.text, g.size, g.exponent), g.exponent);
    std::string seed(1, char(g.exponent - 10));
    for (const auto& f : frames) appendFrame(seed, f.uncompressed, f.data.data(), f.data.size());
    writeSeed(dir + "/" + g.name, seed);
  }
  {
    // Two folders: the second begins after a reset.
    const auto a = qt::quantumCompress(generated(true, 5000, 1), 15);
    const auto b = qt::quantumCompress(generated(false, 5000, 2), 15);
    std::string seed(1, char(15 - 10));
    appendFrame(seed, a[0].uncompressed, a[0].data.data(), a[0].data.size());
    appendFrame(seed, 0, nullptr, 0);
    appendFrame(seed, b[0].uncompressed, b[0].data.data(), b[0].data.size());
    writeSeed(dir + "/reset-w15", seed);
  }

  for (const auto& [stem, cabinet] :
       pel::cab::testing::readRawCabinetsIn(std::string(PEL_SHARED_FIXTURES) + "/cab")) {
    for (size_t f = 0; f < cabinet.folders.size(); ++f) {
      const auto& folder = cabinet.folders[f];
      const unsigned exponent = windowExponentOf(folder.typeWord);
      if (methodOf(folder.typeWord) != MethodQuantum || exponent < 10 || exponent > 21) continue;
      std::string seed(1, char(exponent - 10));
      for (size_t b = 0; b < folder.blocks.size() && b < 3; ++b) {
        const auto& block = folder.blocks[b];
        if (block.uncompressedSize == 0) break;  // a divided block
        appendFrame(seed, block.uncompressedSize,
                    reinterpret_cast<const uint8_t*>(block.data.data()), block.data.size());
        writeSeed(dir + "/" + stem + "-folder" + std::to_string(f) + "-" + std::to_string(b + 1),
                  seed);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("PEL_QUANTUM_SEED_DIR")) {
    writeSeeds(dir);
    std::exit(0);
  }
  return 0;
}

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
