// Quantum decoder throughput, and the maker of the benchmark cabinet.
//
//   quantum_bench [benchmark flags]
//       decodes Quantum folders through the decoder's operations: the folder
//       of $PEL_QTM_BENCH_CAB when set, and streams made here from synthetic
//       text and binary data; bytes per second are output bytes.
//   quantum_bench --make-cabinet OUT EXPONENT FILE...
//       compresses the files, in order, into one Quantum folder of a window of
//       2^EXPONENT bytes with the test encoder (hash-chain LZ77 and the
//       adaptive arithmetic coder) and writes a cabinet holding them.
//   quantum_bench --fuzz-seeds DIR CABINET...
//       writes seeds for fuzz/quantum_fuzz.cpp: for the Quantum folder of each
//       plain single-folder cabinet, its first one, two and three frames in
//       the fuzz target's input layout.
//
// bench/quantum_bench.sh uses the first two, and times `pelmarine cab test`
// against `cabextract -t` on the cabinet.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cab/quantum.h"
#include "common/bytes.h"
#include "support/quantum_test_encoder.h"

namespace {

using namespace pel::cab;
using namespace pel::cab::qtmtest;

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Folder {
  uint16_t typeWord = 0;
  std::vector<QuantumFrame> frames;
  uint64_t bytes = 0;
};

// One folder holding `files` in order; the cabinet's layout: header, one
// folder entry, the file entries, then the data blocks.
std::vector<uint8_t> makeCabinet(const std::vector<std::string>& names,
                                 const std::vector<std::vector<uint8_t>>& files,
                                 unsigned exponent) {
  std::vector<uint8_t> all;
  for (const auto& f : files) all.insert(all.end(), f.begin(), f.end());
  const std::vector<QuantumFrame> frames = quantumCompress(all, exponent);
  std::vector<uint8_t> entries;
  uint32_t offset = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    uint8_t e[16] = {};
    pel::storeLe32(e, uint32_t(files[i].size()));
    pel::storeLe32(e + 4, offset);
    pel::storeLe16(e + 10, 0x5870);
    pel::storeLe16(e + 12, 0x645C);
    pel::storeLe16(e + 14, 0x20);
    entries.insert(entries.end(), e, e + 16);
    entries.insert(entries.end(), names[i].begin(), names[i].end());
    entries.push_back(0);
    offset += uint32_t(files[i].size());
  }
  std::vector<uint8_t> cab(36 + 8, 0);
  std::memcpy(cab.data(), "MSCF", 4);
  pel::storeLe32(&cab[16], 36 + 8);
  pel::storeLe16(&cab[24], 0x0103);
  pel::storeLe16(&cab[26], 1);
  pel::storeLe16(&cab[28], uint16_t(files.size()));
  pel::storeLe32(&cab[36], uint32_t(36 + 8 + entries.size()));
  pel::storeLe16(&cab[40], uint16_t(frames.size()));
  pel::storeLe16(&cab[42], uint16_t(MethodQuantum | (exponent << 8)));
  cab.insert(cab.end(), entries.begin(), entries.end());
  for (const QuantumFrame& f : frames) {
    uint8_t h[8] = {};
    pel::storeLe16(h + 4, uint16_t(f.data.size()));
    pel::storeLe16(h + 6, uint16_t(f.uncompressed));
    cab.insert(cab.end(), h, h + 8);
    cab.insert(cab.end(), f.data.begin(), f.data.end());
  }
  pel::storeLe32(&cab[8], uint32_t(cab.size()));
  return cab;
}

int makeCabinetMain(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s --make-cabinet OUT EXPONENT FILE...\n", argv[0]);
    return 64;
  }
  const unsigned exponent = unsigned(std::atoi(argv[3]));
  if (exponent < 10 || exponent > 21) {
    std::fprintf(stderr, "window exponent must be 10..21\n");
    return 64;
  }
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> files;
  uint64_t total = 0;
  for (int i = 4; i < argc; ++i) {
    files.push_back(readAll(argv[i]));
    std::string name = argv[i];
    names.push_back(name.substr(name.find_last_of('/') + 1));
    total += files.back().size();
  }
  if (total == 0 || total > 0x7FFF0000u || files.size() > 0xFFFF) {
    std::fprintf(stderr, "inputs empty or too large for one folder\n");
    return 1;
  }
  const std::vector<uint8_t> cab = makeCabinet(names, files, exponent);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(cab.data()), std::streamsize(cab.size()));
  if (!out) return 1;
  std::printf("%s: %llu bytes in %zu files -> %zu bytes\n", argv[2],
              static_cast<unsigned long long>(total), files.size(), cab.size());
  return 0;
}

// The first Quantum folder of a cabinet file (no reserve fields, no set).
bool loadFolder(const std::string& path, Folder& folder) {
  const std::vector<uint8_t> f = readAll(path);
  if (f.size() < 44 || std::memcmp(f.data(), "MSCF", 4) != 0 || (pel::loadLe16(&f[30]) & 7) != 0)
    return false;
  uint32_t at = pel::loadLe32(&f[36]);
  const uint16_t blocks = pel::loadLe16(&f[40]);
  folder.typeWord = pel::loadLe16(&f[42]);
  if (methodOf(folder.typeWord) != MethodQuantum) return false;
  for (uint16_t b = 0; b < blocks; ++b) {
    if (size_t(at) + 8 > f.size()) return false;
    const uint16_t packed = pel::loadLe16(&f[at + 4]);
    const uint16_t unpacked = pel::loadLe16(&f[at + 6]);
    if (size_t(at) + 8 + packed > f.size()) return false;
    folder.frames.push_back(
        {std::vector<uint8_t>(f.begin() + at + 8, f.begin() + at + 8 + packed), unpacked});
    folder.bytes += unpacked;
    at += 8 + packed;
  }
  return true;
}

Folder synthetic(bool text, unsigned exponent, size_t size) {
  std::mt19937 rng(text ? 1 : 2);
  std::vector<uint8_t> d;
  d.reserve(size);
  static const char* words[] = {"the ",   "cabinet ", "window ", "frame ",  "of ",
                                "model ", "slot ",    "and ",    "coder\n", "a "};
  while (d.size() < size) {
    if (text) {
      for (const char* w = words[rng() % 10]; *w != 0; ++w) d.push_back(uint8_t(*w));
    } else {
      // Instruction-like bytes: opcodes from a small set, mixed immediates.
      static const uint8_t ops[] = {0x48, 0x89, 0x8B, 0xE8, 0x0F, 0x85, 0xC3, 0x90};
      d.push_back(ops[rng() % 8]);
      if (rng() % 3 == 0) d.push_back(uint8_t(rng()));
    }
  }
  d.resize(size);
  Folder f;
  f.typeWord = uint16_t(MethodQuantum | (exponent << 8));
  f.frames = quantumCompress(d, exponent);
  f.bytes = size;
  return f;
}

void decodeFolder(benchmark::State& state, const Folder& folder) {
  const DecoderOps& ops = quantumDecoderOps();
  EngineCallbacks cb;
  cb.alloc = [](uint32_t n) { return std::malloc(n); };
  cb.free = [](void* p) { std::free(p); };
  uint32_t outSize = 32768, inSize = 0;
  if (ops.querySizes(folder.typeWord, outSize, inSize) != DecoderOk) {
    state.SkipWithError("bad window");
    return;
  }
  DecoderHeader* d = nullptr;
  if (ops.createDecoder(cb, outSize, folder.typeWord, &d) != DecoderOk) {
    state.SkipWithError("no decoder");
    return;
  }
  std::vector<uint8_t> in(inSize), out(outSize);
  for (auto _ : state) {
    ops.resetDecoder(d);
    for (const QuantumFrame& f : folder.frames) {
      std::memcpy(in.data(), f.data.data(), f.data.size());
      uint32_t count = f.uncompressed;
      if (ops.decodeBlock(d, in.data(), uint32_t(f.data.size()), out.data(), count) != DecoderOk) {
        state.SkipWithError("decode failed");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(folder.bytes));
  ops.destroyDecoder(d);
}

// Seeds in the fuzz target's layout: the exponent byte, then per frame its
// uncompressed size, its compressed size (both u16) and its bytes.
int fuzzSeedsMain(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s --fuzz-seeds DIR CABINET...\n", argv[0]);
    return 64;
  }
  int written = 0;
  for (int i = 3; i < argc; ++i) {
    Folder folder;
    if (!loadFolder(argv[i], folder)) {
      std::fprintf(stderr, "%s: not a plain single-folder Quantum cabinet, skipped\n", argv[i]);
      continue;
    }
    std::string base = argv[i];
    base = base.substr(base.find_last_of('/') + 1);
    for (size_t frames = 1; frames <= 3 && frames <= folder.frames.size(); ++frames) {
      std::vector<uint8_t> seed{uint8_t(windowExponentOf(folder.typeWord) - 10)};
      for (size_t f = 0; f < frames; ++f) {
        uint8_t h[4];
        pel::storeLe16(h, uint16_t(folder.frames[f].uncompressed));
        pel::storeLe16(h + 2, uint16_t(folder.frames[f].data.size()));
        seed.insert(seed.end(), h, h + 4);
        seed.insert(seed.end(), folder.frames[f].data.begin(), folder.frames[f].data.end());
      }
      const std::string path = std::string(argv[2]) + "/" + base + "_" + std::to_string(frames);
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
      written += out ? 1 : 0;
    }
  }
  std::printf("%d seeds\n", written);
  return written > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--make-cabinet") == 0) return makeCabinetMain(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--fuzz-seeds") == 0) return fuzzSeedsMain(argc, argv);

  static Folder text21 = synthetic(true, 21, 4 << 20);
  static Folder binary21 = synthetic(false, 21, 4 << 20);
  static Folder text15 = synthetic(true, 15, 2 << 20);
  benchmark::RegisterBenchmark("QuantumDecode/text_w21", decodeFolder, text21);
  benchmark::RegisterBenchmark("QuantumDecode/binary_w21", decodeFolder, binary21);
  benchmark::RegisterBenchmark("QuantumDecode/text_w15", decodeFolder, text15);
  static Folder cabinet;
  if (const char* path = std::getenv("PEL_QTM_BENCH_CAB")) {
    if (loadFolder(path, cabinet)) {
      benchmark::RegisterBenchmark("QuantumDecode/bench_cabinet", decodeFolder, cabinet);
    } else {
      std::fprintf(stderr, "%s: not a plain single-folder Quantum cabinet\n", path);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
