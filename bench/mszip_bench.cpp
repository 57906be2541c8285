// MSZIP decoding side by side with zlib's inflate and libdeflate.
//
// Corpus: 64 MiB of mixed data made at start-up: text (generated prose-like
// words and the system's own text files), binaries (executables and shared
// libraries of this machine) and already-compressed data (zlib output and
// random bytes), cut into 32 KiB blocks as a cabinet folder holds them.
//
// Two block sets:
//   chained - every block primed with the previous 32 KiB (as MSZIP folders
//             are made): our decoder against zlib with inflateSetDictionary.
//   single  - blocks compressed on their own: our decoder against zlib and
//             libdeflate (which has no preset dictionary).
// Every decoder's output is checked against the corpus once before timing.
// `--alternate [N]` (see main) times our decoder and libdeflate in turn.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <zlib.h>
#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cab/decoder.h"
#include "cab/mszip.h"
#include "cabwriter/cab_writer.h"
#include "platform/low_io.h"

#ifdef PEL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

using pel::Bytes;
using namespace pel::cab;

constexpr size_t kCorpusSize = 64u << 20;
constexpr size_t kBlock = 32768;

void appendFiles(const char* dir, Bytes& out, size_t limit, bool wantText) {
  DIR* d = opendir(dir);
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (out.size() >= limit) break;
    if (n[0] == '.') continue;
    std::ifstream f(std::string(dir) + "/" + n, std::ios::binary);
    if (!f) continue;
    std::ostringstream s;
    s << f.rdbuf();
    Bytes b = s.str();
    if (b.empty() || b.size() > (8u << 20)) continue;
    bool isElf = b.size() > 4 && std::memcmp(b.data(),
                                             "\x7F"
                                             "ELF",
                                             4) == 0;
    if (wantText == isElf) continue;
    out += b.substr(0, limit - out.size());
  }
}

Bytes makeCorpus() {
  Bytes text, binary, packed;
  const size_t part = kCorpusSize / 3;
  appendFiles("/usr/share/common-licenses", text, part / 4, true);
  appendFiles("/usr/include", text, part / 2, true);
  static const char* words[] = {"the ",    "cabinet ", "folder ", "of ",    "data ",
                                "block\n", "window ",  "and ",    "match ", "stream ",
                                "copy ",   "length ",  "bits, ",  "table ", "entry.\n"};
  std::mt19937 rng(1);
  while (text.size() < part) text += words[rng() % 15];
  text.resize(part);
  appendFiles("/usr/bin", binary, part, false);
  appendFiles("/usr/lib/x86_64-linux-gnu", binary, part, false);
  while (binary.size() < part) binary += char(rng() & 0x0F);
  binary.resize(part);
  // Already compressed: zlib output of text, then random bytes.
  {
    uLongf n = compressBound(uLong(part));
    Bytes z(n, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(text.data()),
              uLong(text.size()), 9);
    z.resize(n);
    packed = z;
  }
  while (packed.size() < kCorpusSize - 2 * part) packed += char(rng());
  packed.resize(kCorpusSize - 2 * part);
  // Interleave in 1 MiB runs so every kind meets every other.
  Bytes corpus;
  const size_t run = 1 << 20;
  for (size_t at = 0; corpus.size() < kCorpusSize; at += run)
    for (const Bytes* s : {&text, &binary, &packed})
      if (at < s->size()) corpus += s->substr(at, run);
  corpus.resize(kCorpusSize);
  return corpus;
}

struct Corpus {
  Bytes data;
  std::vector<Bytes> chained;  // "CK" + deflate, primed with the previous block
  std::vector<Bytes> single;   // "CK" + deflate, on its own
  size_t compressed = 0;
};

const Corpus& corpus() {
  static Corpus c = [] {
    Corpus k;
    k.data = makeCorpus();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(k.data.data());
    for (size_t at = 0; at < k.data.size(); at += kBlock) {
      size_t n = std::min(kBlock, k.data.size() - at);
      size_t h = std::min(at, kBlock);
      k.chained.push_back(mszipCompressBlock(p + at, n, p + at - h, h, 6));
      k.single.push_back(mszipCompressBlock(p + at, n, nullptr, 0, 6));
      k.compressed += k.chained.back().size();
    }
    return k;
  }();
  return c;
}

// Decodes every block with our decoder through the engine's contract: in
// place where the decoder offers it, as the engine calls it.
bool pelDecodeAll(const std::vector<Bytes>& blocks, const Bytes* check) {
  EngineCallbacks cb{pel::platform::lowAlloc, pel::platform::lowFree};
  const DecoderOps& ops = mszipDecoderOps();
  DecoderHeader* d = nullptr;
  if (ops.createDecoder(cb, kBlock, 1, &d) != DecoderOk) return false;
  static std::vector<uint8_t> window(kBlock);
  bool ok = true;
  for (size_t i = 0; i < blocks.size() && ok; ++i) {
    uint32_t n = kBlock;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(blocks[i].data());
    const uint8_t* data = window.data();
    ok = (ops.decodeBlockInPlace
              ? ops.decodeBlockInPlace(d, in, uint32_t(blocks[i].size()), window.data(), n, data)
              : ops.decodeBlock(d, in, uint32_t(blocks[i].size()), window.data(), n)) == DecoderOk;
    if (check) ok = ok && std::memcmp(data, check->data() + i * kBlock, n) == 0;
    benchmark::DoNotOptimize(data);
  }
  ops.destroyDecoder(d);
  return ok;
}

bool zlibDecodeAll(const std::vector<Bytes>& blocks, bool chained, const Bytes* check) {
  static std::vector<uint8_t> out(kBlock), prev(kBlock);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  bool ok = true;
  size_t prevSize = 0;
  for (size_t i = 0; i < blocks.size() && ok; ++i) {
    inflateReset(&z);
    if (chained && prevSize) inflateSetDictionary(&z, prev.data(), uInt(prevSize));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blocks[i].data())) + 2;
    z.avail_in = uInt(blocks[i].size() - 2);
    z.next_out = out.data();
    z.avail_out = uInt(kBlock);
    int rc = inflate(&z, Z_FINISH);
    size_t n = kBlock - z.avail_out;
    ok = rc == Z_STREAM_END;
    if (check) ok = ok && std::memcmp(out.data(), check->data() + i * kBlock, n) == 0;
    if (chained) {
      std::memcpy(prev.data(), out.data(), n);
      prevSize = n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  return ok;
}

#ifdef PEL_HAVE_LIBDEFLATE
bool libdeflateDecodeAll(const std::vector<Bytes>& blocks, const Bytes* check) {
  static std::vector<uint8_t> out(kBlock);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  bool ok = true;
  for (size_t i = 0; i < blocks.size() && ok; ++i) {
    size_t n = 0;
    ok = libdeflate_deflate_decompress(d, blocks[i].data() + 2, blocks[i].size() - 2, out.data(),
                                       kBlock, &n) == LIBDEFLATE_SUCCESS;
    if (check) ok = ok && std::memcmp(out.data(), check->data() + i * kBlock, n) == 0;
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  return ok;
}
#endif

void report(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCorpusSize));
  state.counters["ratio%"] = 100.0 * double(corpus().compressed) / double(kCorpusSize);
}

void BM_Chained_Pel(benchmark::State& state) {
  if (!pelDecodeAll(corpus().chained, &corpus().data)) state.SkipWithError("wrong output");
  for (auto _ : state) pelDecodeAll(corpus().chained, nullptr);
  report(state);
}
void BM_Chained_Zlib(benchmark::State& state) {
  if (!zlibDecodeAll(corpus().chained, true, &corpus().data)) state.SkipWithError("wrong output");
  for (auto _ : state) zlibDecodeAll(corpus().chained, true, nullptr);
  report(state);
}
void BM_Single_Pel(benchmark::State& state) {
  if (!pelDecodeAll(corpus().single, &corpus().data)) state.SkipWithError("wrong output");
  for (auto _ : state) pelDecodeAll(corpus().single, nullptr);
  report(state);
}
void BM_Single_Zlib(benchmark::State& state) {
  if (!zlibDecodeAll(corpus().single, false, &corpus().data)) state.SkipWithError("wrong output");
  for (auto _ : state) zlibDecodeAll(corpus().single, false, nullptr);
  report(state);
}
#ifdef PEL_HAVE_LIBDEFLATE
void BM_Single_Libdeflate(benchmark::State& state) {
  if (!libdeflateDecodeAll(corpus().single, &corpus().data)) state.SkipWithError("wrong output");
  for (auto _ : state) libdeflateDecodeAll(corpus().single, nullptr);
  report(state);
}
BENCHMARK(BM_Single_Libdeflate)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Chained_Pel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chained_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Single_Pel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Single_Zlib)->Unit(benchmark::kMillisecond);

#ifdef PEL_HAVE_LIBDEFLATE
double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Independent blocks, our decoder and libdeflate in turn, `rounds` passes
// each over the whole corpus; the pass order turns around every round.
int alternate(int rounds) {
  const Corpus& c = corpus();
  if (!pelDecodeAll(c.single, &c.data) || !libdeflateDecodeAll(c.single, &c.data)) {
    std::fprintf(stderr, "wrong output\n");
    return 1;
  }
  std::vector<double> wall[2], cpu[2];
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const int which = (r & 1) ? 1 - k : k;
      const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
      which == 0 ? pelDecodeAll(c.single, nullptr) : libdeflateDecodeAll(c.single, nullptr);
      wall[which].push_back(seconds(CLOCK_MONOTONIC) - w0);
      cpu[which].push_back(seconds(CLOCK_THREAD_CPUTIME_ID) - c0);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("independent 32 KiB blocks, %zu MiB, %d alternating passes each (load %.2f)\n",
              kCorpusSize >> 20, rounds, load[0]);
  const char* names[2] = {"pelmarine", "libdeflate"};
  for (int i = 0; i < 2; ++i)
    std::printf("%-10s median wall %7.1f ms (%6.0f MiB/s), median cpu %7.1f ms\n", names[i],
                median(wall[i]) * 1e3, double(kCorpusSize >> 20) / median(wall[i]),
                median(cpu[i]) * 1e3);
  std::printf("ratio libdeflate / pelmarine: wall %.2fx, cpu %.2fx\n",
              median(wall[1]) / median(wall[0]), median(cpu[1]) / median(cpu[0]));
  return 0;
}
#endif

}  // namespace

// `mszip_bench --alternate [N]` times our decoder against libdeflate on the
// independent blocks, N alternating passes each (default 15), and prints the
// medians and their ratio; without it, the Google Benchmark runs.
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--alternate") == 0) {
#ifdef PEL_HAVE_LIBDEFLATE
    return alternate(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 15);
#else
    std::fprintf(stderr, "built without libdeflate\n");
    return 1;
#endif
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
