// LZX extraction speed, for side-by-side runs with cabextract (see
// lzx_bench.sh, which times both on the same cabinet and reports the ratio).
//
//   lzx_bench --write-cabinet OUT FILE...  packs the files into one LZX folder
//       (window 2^21, E8 translation on, real data-block checksums) with the
//       test encoder: greedy matches, Huffman-coded verbatim blocks.
//   lzx_bench --test CAB  walks CAB with the cabinet engine and decodes every
//       member, writing nothing: what `pelmarine cab test` does.
//   lzx_bench [benchmark flags]  Google Benchmark runs of the engine walk and
//       of the decoder alone, on the cabinet named by $PEL_LZX_BENCH_CAB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cab/decoder.h"
#include "cab/engine.h"
#include "platform/low_io.h"
#include "support/lzx_test_encoder.h"
#include "support/lzx_test_support.h"
#include "support/raw_cabinet.h"

namespace {

using namespace pel::cab;
using namespace pel::cab::lzxtest;

constexpr int kSinkHandle = 0x7FFF0001;
uint64_t gBytesOut = 0;

int32_t sinkWrite(int handle, const void* buffer, uint32_t count) {
  if (handle == kSinkHandle) {
    benchmark::DoNotOptimize(buffer);
    gBytesOut += count;
    return static_cast<int32_t>(count);
  }
  return pel::platform::lowWrite(handle, buffer, count);
}

int testNotify(NoticeKind kind, CabNotice&) {
  switch (kind) {
    case NoticeKind::FileStart:
      return kSinkHandle;
    case NoticeKind::FileComplete:
      return 1;
    case NoticeKind::CabinetRequest:
      return -1;
    default:
      return 0;
  }
}

// Walks the cabinet with the engine; false (with a message) on failure.
bool engineTest(const std::string& path) {
  EngineCallbacks cb{pel::platform::lowAlloc,
                     pel::platform::lowFree,
                     pel::platform::lowOpen,
                     pel::platform::lowRead,
                     sinkWrite,
                     pel::platform::lowClose,
                     pel::platform::lowSeek};
  CabError error;
  CabEngine* engine = createEngine(cb, &error);
  if (!engine) return false;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int ok = processCabinet(engine, name.c_str(), dir.c_str(), 0, testNotify, nullptr, nullptr);
  destroyEngine(engine);
  if (!ok) std::fprintf(stderr, "%s: %s\n", path.c_str(), cabErrorName(error.code));
  return ok == 1;
}

int writeCabinet(const char* out, int count, char** files) {
  Bytes all;
  RawCabinet cabinet;
  uint32_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const auto data = readFile(files[i]);
    if (!data) {
      std::fprintf(stderr, "cannot read %s\n", files[i]);
      return 1;
    }
    std::string name = files[i];
    name = name.substr(name.rfind('/') + 1);
    RawFile file;
    file.name = name;
    file.size = static_cast<uint32_t>(data->size());
    file.offset = offset;
    offset += file.size;
    cabinet.files.push_back(std::move(file));
    all.insert(all.end(), data->begin(), data->end());
  }
  EncodeOptions options;
  options.windowExponent = 21;
  options.e8Size = 12000000;
  const auto frames = compress(all, options, 1u << 20, BlockKind::Verbatim);
  RawFolder folder;
  folder.typeWord = (21 << 8) | MethodLzx;
  folder.blocks = frames;
  cabinet.folders.push_back(std::move(folder));
  const pel::Bytes cab = buildRawCabinet(cabinet);
  FILE* f = std::fopen(out, "wb");
  if (!f || std::fwrite(cab.data(), 1, cab.size(), f) != cab.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  std::printf("%s: %zu bytes in, %zu bytes packed, %zu frames\n", out, all.size(), cab.size(),
              frames.size());
  return 0;
}

const char* benchCabinet() {
  return std::getenv("PEL_LZX_BENCH_CAB");
}

void BM_EngineTest(benchmark::State& state) {
  const char* path = benchCabinet();
  if (!path) {
    state.SkipWithError("set PEL_LZX_BENCH_CAB to an LZX cabinet");
    return;
  }
  gBytesOut = 0;
  for (auto _ : state) {
    if (!engineTest(path)) {
      state.SkipWithError("engine walk failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(gBytesOut));
}
BENCHMARK(BM_EngineTest)->Unit(benchmark::kMillisecond);

void BM_DecoderFrames(benchmark::State& state) {
  const char* path = benchCabinet();
  const auto bytes = path ? readFile(path) : std::nullopt;
  const auto cab = bytes ? testing::readRawCabinet(*bytes) : std::nullopt;
  if (!cab || cab->folders.empty()) {
    state.SkipWithError("set PEL_LZX_BENCH_CAB to an LZX cabinet");
    return;
  }
  uint64_t produced = 0;
  for (auto _ : state) {
    const DecodeOutcome r = decodeFolder(lzxDecoderOps(), cab->folders[0]);
    if (r.status != DecoderOk) {
      state.SkipWithError("decode failed");
      return;
    }
    produced += r.data.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(produced));
}
BENCHMARK(BM_DecoderFrames)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--write-cabinet") == 0)
    return writeCabinet(argv[2], argc - 3, argv + 3);
  if (argc == 3 && std::strcmp(argv[1], "--test") == 0) return engineTest(argv[2]) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
