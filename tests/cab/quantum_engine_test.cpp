// Quantum cabinets through the whole engine, with the platform's file
// callbacks writing real files: the shared fixtures extract to the members of
// their digest lists, with the window in memory and in a spill file; and, when
// cabextract is installed, every Quantum cabinet these tests have (the
// fixtures and cabinets made with the test encoder) extracts to the same bytes
// with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cab/engine.h"
#include "platform/low_io.h"
#include "support/quantum_test_encoder.h"
#include "support/quantum_test_support.h"

namespace pel::cab {
namespace {

namespace fs = std::filesystem;
using namespace qtmtest;

// Allocation through the platform, refusing one size when asked: the
// window's, to force the spill file (which the platform serves for "*").
// A window of 32768 bytes has the size of the engine's output buffer, which
// is taken just before the decoder: then the second allocation of that size
// is the window's.
uint32_t gRefuseSize = 0;
int gRefuseNth = 0;
int gSeenOfSize = 0;
int gSpillOpens = 0;
// Live and peak bytes taken through the callbacks.
std::map<void*, uint32_t> gSizes;
uint64_t gLiveBytes = 0;
uint64_t gPeakBytes = 0;
void* refusingAlloc(uint32_t size) {
  if (size == gRefuseSize && ++gSeenOfSize == gRefuseNth) return nullptr;
  void* p = platform::lowAlloc(size);
  if (p != nullptr) {
    gSizes[p] = size;
    gLiveBytes += size;
    gPeakBytes = std::max(gPeakBytes, gLiveBytes);
  }
  return p;
}
void countedFree(void* p) {
  auto it = gSizes.find(p);
  if (it != gSizes.end()) {
    gLiveBytes -= it->second;
    gSizes.erase(it);
  }
  platform::lowFree(p);
}
int countingOpen(const char* path, int flags, int mode) {
  if (std::string(path) == kSpillFileName) ++gSpillOpens;
  return platform::lowOpen(path, flags, mode);
}

struct ExtractContext {
  fs::path dir;
  std::map<std::string, fs::path> written;  // member name -> file
  std::string current;
};

fs::path memberPath(const fs::path& dir, const std::string& name) {
  std::string rel = name;
  for (char& c : rel)
    if (c == '\\') c = '/';
  return dir / rel;
}

int extractNotify(NoticeKind kind, CabNotice& n) {
  auto* ctx = static_cast<ExtractContext*>(n.user);
  switch (kind) {
    case NoticeKind::FileStart: {
      fs::path out = memberPath(ctx->dir, n.text1);
      fs::create_directories(out.parent_path());
      ctx->current = n.text1;
      ctx->written[n.text1] = out;
      return platform::lowOpen(out.c_str(), 0x8000 | 0x0100 | 0x0200 | 0x0002, 0x180);
    }
    case NoticeKind::FileComplete:
      return platform::lowClose(n.handle) == 0 ? 1 : 0;
    case NoticeKind::CabinetRequest:
      return -1;  // single cabinets only
    default:
      return 0;
  }
}

struct Extraction {
  bool ok = false;
  CabError error;
  std::map<std::string, fs::path> members;
};

Extraction extractWithEngine(const std::string& cabinet, const fs::path& dir, bool spill,
                             uint32_t window) {
  gRefuseSize = spill ? window : 0;
  gRefuseNth = window == 32768 ? 2 : 1;
  gSeenOfSize = 0;
  gSpillOpens = 0;
  gPeakBytes = gLiveBytes;
  EngineCallbacks cb{refusingAlloc,      countedFree,        countingOpen,     platform::lowRead,
                     platform::lowWrite, platform::lowClose, platform::lowSeek};
  Extraction x;
  ExtractContext ctx{dir, {}, {}};
  CabEngine* engine = createEngine(cb, &x.error);
  if (engine == nullptr) return x;
  const fs::path p(cabinet);
  const std::string folder = p.parent_path().string() + "/";
  x.ok = processCabinet(engine, p.filename().c_str(), folder.c_str(), 0, extractNotify, nullptr,
                        &ctx) == 1;
  destroyEngine(engine);
  gRefuseSize = 0;
  x.members = ctx.written;
  return x;
}

std::string fileDigest(const fs::path& p) {
  std::vector<uint8_t> bytes = readFile(p.string());
  return sha256Hex(bytes.data(), bytes.size());
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/PELqtmeXXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Largest Quantum window among the folders of a cabinet.
uint32_t quantumWindowOf(const std::string& cabinet) {
  const std::optional<RawCabinet> cab = readWholeBlockCabinet(readFile(cabinet));
  if (!cab) return 0;
  uint32_t w = 0;
  for (const RawFolder& f : cab->folders)
    if (methodOf(f.typeWord) == MethodQuantum) w = std::max(w, 1u << windowExponentOf(f.typeWord));
  return w;
}

bool onlyQuantum(const std::string& cabinet) {
  const std::optional<RawCabinet> cab = readWholeBlockCabinet(readFile(cabinet));
  if (!cab) return false;
  for (const RawFolder& f : cab->folders)
    if (methodOf(f.typeWord) != MethodQuantum) return false;
  return true;
}

const char* const kFixtureCabinets[] = {"qtm_w10.cab", "qtm_w15.cab", "qtm_w21.cab", "mixed.cab",
                                        "set3_3.cab"};

TEST(QuantumEngine, FixturesExtractToTheirDigestLists) {
  if (!fixturesPresent())
    GTEST_SKIP() << "shared cabinet fixtures not found under " << fixturePath("");
  for (const char* name : kFixtureCabinets) {
    const std::string cabinet = fixturePath(name);
    const uint32_t window = quantumWindowOf(cabinet);
    ASSERT_NE(window, 0u) << name;
    for (bool spill : {false, true}) {
      if (spill && window < 4096) continue;  // held in memory or not at all
      TempDir dir;
      Extraction x = extractWithEngine(cabinet, dir.path(), spill, window);
      const std::string what = std::string(name) + (spill ? " (spill)" : " (memory)");
      // set3_3 begins with the end of a file from an earlier cabinet, which
      // a walk from it alone reports but does not extract.
      ASSERT_TRUE(x.ok) << what << ": " << cabErrorName(x.error.code);
      EXPECT_EQ(gSpillOpens, spill ? 1 : 0) << what;
      // Memory: the window, the engine's 32768-byte output and 43008-byte
      // input buffers, and a few KiB of engine and decoder state.
      if (!spill && onlyQuantum(cabinet)) {
        EXPECT_LE(gPeakBytes, uint64_t(window) + 32768 + 43008 + 16384) << what;
      }
      EXPECT_EQ(gLiveBytes, 0u) << what;
      const std::vector<DigestLine> expected = readDigestList(cabinet + ".sha256");
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(x.members.size(), expected.size()) << what;
      for (const DigestLine& d : expected) {
        auto it = x.members.find(d.name);
        ASSERT_NE(it, x.members.end()) << what << ": " << d.name;
        EXPECT_EQ(fs::file_size(it->second), d.size) << what << ": " << d.name;
        EXPECT_EQ(fileDigest(it->second), d.sha256) << what << ": " << d.name;
      }
    }
  }
}

bool cabextractAvailable() {
  return std::system("cabextract --version >/dev/null 2>&1") == 0;
}

// Cabinets made here with the test encoder, one folder each.
struct MadeCabinet {
  const char* name;
  unsigned exponent;
  std::vector<uint8_t> data;
};

std::vector<MadeCabinet> madeCabinets() {
  std::mt19937 rng(21);
  auto text = [&](size_t n) {
    static const char* words[] = {"frame ", "window ", "slot ", "model ", "coder\n", "the "};
    std::vector<uint8_t> d;
    while (d.size() < n)
      for (const char* w = words[rng() % 6]; *w != 0 && d.size() < n; ++w) d.push_back(uint8_t(*w));
    return d;
  };
  auto binary = [&](size_t n) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = rng() % 3 == 0 ? uint8_t(rng()) : uint8_t(i % 61);
    return d;
  };
  std::vector<MadeCabinet> made;
  made.push_back({"made_w10.cab", 10, text(70000)});
  made.push_back({"made_w13.cab", 13, binary(100000)});
  std::vector<uint8_t> far = binary(5000);
  std::vector<uint8_t> gap = text(1900000);
  std::vector<uint8_t> farData = far;
  farData.insert(farData.end(), gap.begin(), gap.end());
  farData.insert(farData.end(), far.begin(), far.end());
  made.push_back({"made_w21.cab", 21, farData});
  return made;
}

void writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs cabextract over `cabinet` into `dir` and compares every member this
// engine extracted with its file.
void expectSameAsCabextract(const std::string& cabinet, const Extraction& mine,
                            const fs::path& dir) {
  const std::string cmd =
      "cabextract -q -d '" + dir.string() + "' '" + cabinet + "' >/dev/null 2>&1";
  // A set member alone makes it complain and exit non-zero; the files still
  // come, and the comparison below is what counts.
  [[maybe_unused]] const int status = std::system(cmd.c_str());
  ASSERT_FALSE(mine.members.empty()) << cabinet;
  for (const auto& [name, path] : mine.members) {
    const fs::path theirs = memberPath(dir, name);
    ASSERT_TRUE(fs::exists(theirs)) << cabinet << ": cabextract gave no " << name;
    EXPECT_TRUE(readFile(theirs.string()) == readFile(path.string()))
        << cabinet << ": " << name << " differs from cabextract's";
  }
}

TEST(QuantumEngine, SameBytesAsCabextract) {
  if (!cabextractAvailable()) GTEST_SKIP() << "cabextract is not installed";
  TempDir work;
  std::vector<std::string> cabinets;
  if (fixturesPresent()) {
    for (const char* name : kFixtureCabinets) cabinets.push_back(fixturePath(name));
  }
  for (const MadeCabinet& m : madeCabinets()) {
    std::vector<RawBlock> blocks;
    for (const QuantumFrame& f : quantumCompress(m.data, m.exponent))
      blocks.push_back(blockOf(f.data, f.uncompressed));
    const fs::path p = work.path() / m.name;
    writeBytes(p, buildCabinet(uint16_t(MethodQuantum | (m.exponent << 8)), blocks, "member.bin",
                               uint32_t(m.data.size())));
    cabinets.push_back(p.string());
    // The engine's own extraction of these is checked against the source.
    TempDir mineDir;
    Extraction x = extractWithEngine(p.string(), mineDir.path(), false, 1u << m.exponent);
    ASSERT_TRUE(x.ok) << m.name << ": " << cabErrorName(x.error.code);
    ASSERT_EQ(x.members.size(), 1u);
    EXPECT_TRUE(readFile(x.members.begin()->second.string()) == m.data) << m.name;
  }
  for (const std::string& cabinet : cabinets) {
    for (bool spill : {false, true}) {
      const uint32_t window = quantumWindowOf(cabinet);
      if (spill && window < 4096) continue;
      TempDir mineDir, theirDir;
      Extraction x = extractWithEngine(cabinet, mineDir.path(), spill, window);
      ASSERT_TRUE(x.ok) << cabinet << ": " << cabErrorName(x.error.code);
      expectSameAsCabextract(cabinet, x, theirDir.path());
    }
  }
}

}  // namespace
}  // namespace pel::cab
