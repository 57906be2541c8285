// `pelmarine cab create` read back by cabextract (an independent decoder,
// run as a black box: `cabextract -t` must pass and `cabextract -d` give the
// identical tree) and by our own `pelmarine cab extract`, for every method,
// every LZX window and level, every Quantum level and window, reserve areas,
// and a set split into several cabinets. Skipped with a message where
// cabextract is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "decode_cli_support.h"

namespace fs = std::filesystem;

namespace pel::testing {
namespace {

bool haveCabextract() {
  return std::system("command -v cabextract >/dev/null 2>&1") == 0;
}

std::string words(size_t size, uint32_t seed) {
  static const char* w[] = {"cabinet ", "folder ", "window ", "the ", "match\n", "of ", "data "};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    if (rng() % 11 == 0 && out.size() > 64) {
      // Repeats copy 8 to 47 bytes from 1 to 30000 bytes back and always run to their full length;
      // a copy longer than its distance rereads bytes it has just appended.
      const size_t from = out.size() - 1 - rng() % std::min<size_t>(out.size() - 1, 30000);
      const size_t len = 8 + rng() % 40;
      for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
    } else {
      out += w[rng() % 7];
    }
  }
  // The last word or copy may overshoot, so the result is cut to exactly size bytes.
  out.resize(size);
  return out;
}

std::string noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = char(rng());
  return out;
}

// x86-like code: many E8 calls with near targets.
std::string calls(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    if (rng() % 3 == 0) {
      out.push_back(char(0xE8));
      // One step in three is 0xE8 with a little-endian target of -4096..4095; the others append a
      // fixed 8-byte sequence and one random byte.
      const uint32_t t = uint32_t(int32_t(rng() % 8192) - 4096);
      for (int i = 0; i < 4; ++i) out.push_back(char(t >> (8 * i)));
    } else {
      out += "\x55\x48\x89\xe5\x8b\x45\xfc\xc3";
      out.push_back(char(rng()));
    }
  }
  out.resize(size);
  return out;
}

// The mixed tree: empty, tiny, over 32 KiB, MiB-sized, Japanese names,
// 0xE8-heavy data. `big` adds the several-MiB members.
void makeTree(const std::string& root, bool big) {
  // The two texts of 70000 and 40000 bytes exceed 32 KiB; big raises calls to 600000 and noise to
  // 300000 bytes and adds 2.5 MB of text and a 1.1 MB mix.
  spit(root + "/empty", "");
  spit(root + "/tiny.txt", "tiny");
  spit(root + "/text/over32k.txt", words(70000, 1));
  spit(root + "/日本語フォルダ/ファイル名.txt", words(40000, 2));
  spit(root + "/calls.bin", calls(big ? 600000 : 150000, 3));
  spit(root + "/noise.bin", noise(big ? 300000 : 50000, 4));
  if (big) {
    spit(root + "/large/words.txt", words(2500000, 5));
    spit(root + "/large/mixed.bin", words(500000, 6) + calls(500000, 7) + noise(100000, 8));
  }
}

// The compression type word of folder 0 of a cabinet without reserve areas.
int folderType(const std::string& cab) {
  const std::string b = slurp(cab);
  // The word at offset 42 is read little-endian; a file under 44 bytes gives -1, which no checked
  // type word equals.
  if (b.size() < 44) return -1;
  return uint8_t(b[42]) | (uint8_t(b[43]) << 8);
}

struct Check {
  std::string name;
  std::vector<std::string> args;
  int typeWord;  // -1: not checked
};

class CabCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp skips every test of the fixture when cabextract is absent.
    if (!haveCabextract()) GTEST_SKIP() << "cabextract is not installed: skipped";
  }

  // Creates OUT from src with the arguments, then checks it three ways.
  void makeAndCheck(CliScratch& s, const Check& c, const std::string& out) {
    // The source goes in as the relative src, so both extractors recreate it under src/; cx and
    // ours are wiped first because every check reuses the same names.
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"cab", "create", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("src");
    const CliResult made = s.run(args);
    // A failed create stops this check before any extraction.
    ASSERT_EQ(made.exitCode, 0) << made.err;
    if (c.typeWord >= 0) {
      EXPECT_EQ(folderType(s / out), c.typeWord);
    }
    const std::string q = quoted(s / out);
    // cabextract -t tests the cabinet without writing files; -d extracts into cx.
    EXPECT_EQ(std::system(("cabextract -q -t " + q + " >/dev/null 2>&1").c_str()), 0);
    const std::string cx = s / "cx";
    fs::remove_all(cx);
    EXPECT_EQ(
        std::system(("cabextract -q -d " + quoted(cx) + " " + q + " >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(treeContents(cx + "/src") == treeContents(s / "src"));
    const std::string ours = s / "ours";
    fs::remove_all(ours);
    const CliResult extracted = s.run({"cab", "extract", s / out, "-o", ours});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_TRUE(treeContents(ours + "/src") == treeContents(s / "src"));
  }
};

TEST_F(CabCreate, EveryMethodOnTheMixedTree) {
  CliScratch s;
  makeTree(s / "src", true);
  // Type words: 0 for none, 1 for MSZIP, 3|(window<<8) for LZX, so 0x1503 is window 21, and
  // 2|(level<<4)|(window<<8) for Quantum, so 0x1542 is level 4, window 21.
  const Check checks[] = {
      {"default (mszip)", {}, 1},
      {"none", {"-m", "none"}, 0},
      {"lzx default window 21", {"-m", "lzx"}, 0x1503},
      {"quantum default level and window", {"-m", "quantum"}, 0x1542},
  };
  for (const Check& c : checks) makeAndCheck(s, c, "all.cab");
}

TEST_F(CabCreate, EveryLzxWindowAndLevel) {
  CliScratch s;
  makeTree(s / "src", false);
  std::vector<Check> checks;
  for (int w = 15; w <= 21; ++w)
    checks.push_back(
        {"lzx:" + std::to_string(w), {"-m", "lzx:" + std::to_string(w)}, 3 | (w << 8)});
  // Levels 1..3 are tried at window 17 only; the type word does not carry the level.
  for (int level = 1; level <= 3; ++level)
    checks.push_back({"lzx:17 level " + std::to_string(level),
                      {"-m", "lzx:17", "--lzx-level", std::to_string(level)},
                      3 | (17 << 8)});
  for (const Check& c : checks) makeAndCheck(s, c, "lzx.cab");
}

TEST_F(CabCreate, EveryQuantumLevelAndWindow) {
  CliScratch s;
  makeTree(s / "src", false);
  std::vector<Check> checks;
  // quantum:5 must give 2 | 0x50 | 0x1500 = 0x1552, with the window defaulting to 21.
  for (int level = 1; level <= 7; ++level)
    checks.push_back({"quantum:" + std::to_string(level),
                      {"-m", "quantum:" + std::to_string(level)},
                      2 | (level << 4) | (21 << 8)});
  // Windows 10..20 at level 3; quantum:3:10, for example, gives 0x0A32.
  for (int w = 10; w <= 20; ++w)
    checks.push_back({"quantum:3:" + std::to_string(w),
                      {"-m", "quantum:3:" + std::to_string(w)},
                      2 | (3 << 4) | (w << 8)});
  for (const Check& c : checks) makeAndCheck(s, c, "q.cab");
}

TEST_F(CabCreate, ReserveAreas) {
  CliScratch s;
  makeTree(s / "src", false);
  // folderType assumes no reserve areas, so type words are not checked here.
  const Check checks[] = {
      {"lzx with reserve", {"-m", "lzx:16", "--reserve", "100,4,8"}, -1},
      {"quantum with reserve", {"-m", "quantum:5:16", "--reserve", "0,0,20"}, -1},
  };
  for (const Check& c : checks) makeAndCheck(s, c, "r.cab");
}

TEST_F(CabCreate, SetOfAtLeastThreeCabinets) {
  CliScratch s;
  makeTree(s / "src", false);
  struct SetCase {
    const char* method;
    const char* maxSize;
  };
  // Each case must make at least three cabinets, the later ones named disk2.cab and disk3.cab,
  // each at most 2000 bytes over the maximum.
  for (const SetCase& c :
       {SetCase{"lzx:21", "30000"}, SetCase{"quantum:4:18", "30000"}, SetCase{"mszip", "40000"}}) {
    SCOPED_TRACE(c.method);
    fs::remove_all(s / "set");
    fs::create_directories(s / "set");
    const CliResult made =
        s.run({"cab", "create", "set/disk.cab", "-m", c.method, "--max-size", c.maxSize, "src"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    size_t cabinets = 0;
    for (auto& e : fs::directory_iterator(s / "set")) {
      ++cabinets;
      EXPECT_LE(fs::file_size(e.path()), std::stoul(c.maxSize) + 2000u) << e.path();
    }
    EXPECT_GE(cabinets, 3u);
    EXPECT_TRUE(fs::exists(s / "set/disk2.cab"));
    EXPECT_TRUE(fs::exists(s / "set/disk3.cab"));
    const std::string first = quoted(s / "set/disk.cab");
    // Both extractors start from disk.cab and must find the later cabinets themselves.
    EXPECT_EQ(std::system(("cabextract -q -t " + first + " >/dev/null 2>&1").c_str()), 0);
    fs::remove_all(s / "cx");
    EXPECT_EQ(
        std::system(
            ("cabextract -q -d " + quoted(s / "cx") + " " + first + " >/dev/null 2>&1").c_str()),
        0);
    EXPECT_TRUE(treeContents(s / "cx/src") == treeContents(s / "src"));
    fs::remove_all(s / "ours");
    const CliResult extracted = s.run({"cab", "extract", "set/disk.cab", "-o", "ours"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_TRUE(treeContents(s / "ours/src") == treeContents(s / "src"));
  }
}

TEST(CabCreateUsage, BadOptionsAreRefused) {
  CliScratch s;
  spit(s / "src/a.txt", "a");
  // Each must exit 64 without creating x.cab: LZX windows 14 and 22, Quantum level 0 or 8, Quantum
  // windows 9 and 22, an unknown method, an empty window, two reserve values, a reserve value of
  // 256, LZX level 4, an LZX level without -m lzx, and a 10-byte maximum.
  const std::vector<std::vector<std::string>> bad = {
      {"-m", "lzx:14"},
      {"-m", "lzx:22"},
      {"-m", "quantum:0"},
      {"-m", "quantum:8"},
      {"-m", "quantum:4:9"},
      {"-m", "quantum:4:22"},
      {"-m", "zip"},
      {"-m", "lzx:"},
      {"--reserve", "1,2"},
      {"--reserve", "1,256,0"},
      {"--lzx-level", "4", "-m", "lzx"},
      {"--lzx-level", "2"},
      {"--max-size", "10"},
  };
  for (const auto& b : bad) {
    std::vector<std::string> args = {"cab", "create", "x.cab"};
    args.insert(args.end(), b.begin(), b.end());
    args.push_back("src");
    const CliResult r = s.run(args);
    EXPECT_EQ(r.exitCode, 64) << b[0] << " " << b[1] << ": " << r.err;
    EXPECT_FALSE(fs::exists(s / "x.cab"));
  }
  // A source path containing .. is refused with status 1 rather than 64, and the message quotes
  // the ..
  const CliResult up = s.run({"cab", "create", "y.cab", "src/../src"});
  EXPECT_EQ(up.exitCode, 1);
  EXPECT_NE(up.err.find(".."), std::string::npos);
}

}  // namespace
}  // namespace pel::testing
