// `pelmarine create` then `pelmarine decode` over generated trees gives the
// same files, with their times and read-only attribute; names CP932 cannot
// hold are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "decode_cli_support.h"

namespace fs = std::filesystem;

namespace pel::testing {
namespace {

// Fills `size` bytes from a 32-bit state started at seed times a fixed odd multiplier plus 7,
// taking the top byte after each round of three shift-and-xor steps; the same size and seed always
// give the same bytes, so a failing tree is rebuilt exactly on every run.
std::string pseudoRandom(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x >> 24);
  }
  return out;
}

// One generated source tree: a label for SCOPED_TRACE, a function that writes files below the root
// it is given, and the options that go between the key and the source folder on the create command
// line.
struct Tree {
  const char* name;
  std::function<void(const std::string& root)> make;
  std::vector<std::string> createArgs;
};

TEST(CreateRoundTrip, GeneratedTreesComeBackIdentical) {
  const std::vector<Tree> trees = {
      {"empty and one-byte files",
       [](const std::string& r) {
         // Two empty files, one of them in a subfolder and with a space in its name, beside a
         // one-byte file.
         spit(r + "/empty", "");
         spit(r + "/one", "1");
         spit(r + "/sub/empty too", "");
       },
       {}},
      {"multi-MiB file in several volumes",
       [](const std::string& r) {
         // 3 * 1024 * 1024 + 5 is 3,145,733 bytes, more than three times the 1,000,000-byte volume
         // size, so the archive cannot fit in one volume of that size.
         spit(r + "/big.bin", pseudoRandom(3 * 1024 * 1024 + 5, 1));
         spit(r + "/after.txt", "after the big one");
       },
       {"--volume-size", "1000000"}},
      {"stored method, volumes, enciphered list",
       [](const std::string& r) {
         spit(r + "/a.bin", pseudoRandom(200000, 2));
         spit(r + "/b.txt", std::string(100000, 'b'));
       },
       {"--method", "stored", "--volume-size", "65536", "--encipher-list"}},
      {"deep folders with a long path",
       [](const std::string& r) {
         // Ten segments of 33 characters (i 0 to 9) and two of 34 (i 10 and 11) add 398 characters
         // below the root before /leaf.txt.
         std::string p = r;
         for (int i = 0; i < 12; ++i)
           p += "/folder-number-" + std::to_string(i) + "-with-a-long-name";
         spit(p + "/leaf.txt", "deep leaf");
         spit(r + "/top.txt", "top");
       },
       {}},
      {"many files",
       [](const std::string& r) {
         // File i goes into folder d(i % 7) and holds i * 37 bytes, so f0 is empty and f299 holds
         // 11,063 bytes; three hundred files are spread over seven folders against a 30,000-byte
         // volume size.
         for (int i = 0; i < 300; ++i) {
           spit(r + "/d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                pseudoRandom(size_t(i * 37), uint32_t(i)));
         }
       },
       {"--volume-size", "30000"}},
      {"LZX, window 16, near-optimal parse",
       [](const std::string& r) {
         spit(r + "/a.bin", pseudoRandom(100000, 3));
         // A 300,000-byte run of one letter followed by 1,000 pseudo-random bytes gives the
         // compressor both long repeats and data without them, and c/empty adds an empty file in a
         // subfolder.
         spit(r + "/b.txt", std::string(300000, 'b') + pseudoRandom(1000, 4));
         spit(r + "/c/empty", "");
       },
       {"--method", "lzx:16", "--lzx-level", "3", "--volume-size", "65536"}},
      {"Quantum level 5, window 12",
       [](const std::string& r) {
         spit(r + "/a.bin", pseudoRandom(100000, 5));
         spit(r + "/b.txt", std::string(300000, 'q') + pseudoRandom(1000, 6));
       },
       {"--method", "quantum:5:12"}},
      {"Japanese names",
       [](const std::string& r) {
         spit(r + "/ソフト/表.txt", "表");
         spit(r + "/日本語フォルダ/ファイル名.txt", "内容");
         spit(r + "/ｶﾀｶﾅ.txt", "half-width");
       },
       {"--hint", "ヒント"}},
  };
  for (const Tree& t : trees) {
    SCOPED_TRACE(t.name);
    CliScratch s;
    t.make(s / "src");
    // The command reads create, -o and the archive, the key, the tree's own options, and last the
    // source folder.
    std::vector<std::string> args = {"create", "-o", s / "arc/archive.bin", "--key", "round trip"};
    args.insert(args.end(), t.createArgs.begin(), t.createArgs.end());
    args.push_back(s / "src");
    fs::create_directories(s / "arc");
    const CliResult made = s.run(args);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const CliResult decoded =
        s.run({"decode", s / "arc/archive.bin", "-o", s / "out", "--key", "round trip"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    // Only regular files and their bytes are compared here; times and the read-only attribute are
    // checked in TimesAndReadOnlyAttributeSurvive.
    EXPECT_EQ(treeContents(s / "out"), treeContents(s / "src"));
    // The decode must print the line that DecodeCli's progress test shows after the checksum lines
    // of a clean run.
    EXPECT_NE(decoded.err.find("全ファイル正常"), std::string::npos);
    // Neither command may leave anything behind in the TMPDIR it was given.
    EXPECT_TRUE(s.tmpEmpty());
  }
}

TEST(CreateRoundTrip, VolumesAreNamedAfterTheArchive) {
  CliScratch s;
  spit(s / "src/big.bin", pseudoRandom(100000, 3));
  ASSERT_EQ(s.run({"create", "-o", s / "v.bin", "--key", "k", "--method", "stored", "--volume-size",
                   "40000", s / "src"})
                .exitCode,
            0);
  // 100,000 stored bytes in 40,000-byte volumes need continuation volumes, named by adding .001
  // and .002 to the archive's name.
  EXPECT_TRUE(fs::exists(s / "v.bin.001"));
  EXPECT_TRUE(fs::exists(s / "v.bin.002"));
  EXPECT_LE(fs::file_size(s / "v.bin.001"), 40000u);
  // (4 + 16) % 8 is 4, so the size of the first continuation volume must leave a remainder of 4
  // when divided by 8.
  EXPECT_EQ(fs::file_size(s / "v.bin.001") % 8, (4u + 16u) % 8);
  // Without its first continuation volume the archive is not complete.
  fs::remove(s / "v.bin.001");
  // Decode is given only the base name and has to look for the continuation volumes beside it.
  const CliResult r = s.run({"decode", s / "v.bin", "-o", s / "out", "--key", "k"});
  EXPECT_EQ(r.exitCode, 1);
  // Stderr names the missing volume after its mark, then reports the archive as incomplete and
  // aborts; exit code 1 and the absent big.bin show nothing was extracted.
  EXPECT_NE(r.err.find("×v.bin.001\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ファイルが完全ではありません\n処理を中断\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(s / "out/big.bin"));
}

TEST(CreateRoundTrip, StubComesFirst) {
  CliScratch s;
  spit(s / "stub.exe", "MZ pretend executable\n");
  spit(s / "src/a.txt", "a");
  ASSERT_EQ(s.run({"create", "-o", s / "a.bin", "--stub", s / "stub.exe", "--key", "k", s / "src"})
                .exitCode,
            0);
  // "MZ pretend executable\n" is 22 bytes, so the archive must begin with the whole stub, and the
  // decode below must still find the archive after it.
  EXPECT_EQ(slurp(s / "a.bin").substr(0, 22), "MZ pretend executable\n");
  ASSERT_EQ(s.run({"decode", s / "a.bin", "-o", s / "out", "--key", "k"}).exitCode, 0);
  EXPECT_EQ(slurp(s / "out/a.txt"), "a");
}

TEST(CreateRoundTrip, TimesAndReadOnlyAttributeSurvive) {
  CliScratch s;
  spit(s / "src/ro.txt", "read only");
  spit(s / "src/rw.txt", "read write");
  // utimensat takes the access time first and the modification time second, so ro.txt gets atime
  // 1,000,000,000 and mtime 1,234,567,890.
  struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (s / "src/ro.txt").c_str(), times, 0), 0);
  ::chmod((s / "src/ro.txt").c_str(), 0444);
  ASSERT_EQ(s.run({"create", "-o", s / "a.bin", "--key", "k", s / "src"}).exitCode, 0);
  ASSERT_EQ(s.run({"decode", s / "a.bin", "-o", s / "out", "--key", "k"}).exitCode, 0);
  struct stat st {};
  ASSERT_EQ(::stat((s / "out/ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  // The decoded read-only file has no write bit for anyone, while rw.txt keeps its owner write
  // bit.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(::stat((s / "out/rw.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST(CreateRoundTrip, RefusesWhatCannotBeStored) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> extra;
    int exitCode;
    const char* message;
  };
  // A name that cannot be stored fails with 1, while a bad key or option is a usage error with 64;
  // each case also names the text stderr must hold.
  const std::vector<Case> cases = {
      {"name outside code page 932", "emoji\xF0\x9F\x98\x80.txt", {}, 1, "code page 932"},
      {"name with a backslash", "back\\slash.txt", {}, 1, "backslash"},
      {"key outside code page 932",
       "plain.txt",
       {"--key", "\xF0\x9F\x98\x80"},
       64,
       "code page 932"},
      {"unknown method", "plain.txt", {"--method", "zip"}, 64, "--method"},
      {"LZX window out of range", "plain.txt", {"--method", "lzx:22"}, 64, "15 to 21"},
      {"Quantum level out of range", "plain.txt", {"--method", "quantum:8"}, 64, "1 to 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliScratch s;
    // The case's file name is placed under src with one byte of content.
    spit(s / ("src/" + c.file), "x");
    std::vector<std::string> args = {"create", "-o", s / "a.bin"};
    // A default key is added unless the case brings its own, so the key case never passes two key
    // options, which DecodeCli shows to be a usage error for decode.
    if (c.extra.empty() || c.extra[0] != "--key") args.insert(args.end(), {"--key", "k"});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(s / "src");
    const CliResult r = s.run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refused create leaves neither an archive nor a temporary file.
    EXPECT_FALSE(fs::exists(s / "a.bin"));
    EXPECT_TRUE(s.tmpEmpty());
  }
}

}  // namespace
}  // namespace pel::testing
