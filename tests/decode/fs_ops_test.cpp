// The file-system operations the decode job adds to the platform layer.
#include "platform/fs_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "archive_builder.h"

namespace fs = std::filesystem;

namespace pel::platform {
namespace {

// FILETIME counts 100 ns ticks from its 1601 origin, which lies 11,644,473,600 s before the Unix
// epoch: 11644473600 × 10^7 = 116444736000000000. In the last case, −1 s + 999,999,900 ns is −100
// ns, one tick below that.
TEST(FsOps, FileTimeConversions) {
  const struct {
    int64_t seconds;
    uint32_t nanoseconds;
    uint64_t fileTime;
  } cases[] = {
      {0, 0, 116444736000000000ULL},                   // 1970-01-01
      {1234567890, 500000000, 128790414905000000ULL},  // 2009-02-13 23:31:30.5
      {-11644473600, 0, 0},                            // 1601-01-01, the FILETIME origin
      {-1, 999999900, 116444735999999999ULL},          // just before 1970
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileTimeFromUnix(c.seconds, c.nanoseconds), c.fileTime) << c.seconds;
    // The round trip must give back the same pair, so nanoseconds stay in [0, 10^9) even for times
    // before 1970, and every case uses a whole number of ticks.
    const UnixTime back = unixFromFileTime(c.fileTime);
    EXPECT_EQ(back.seconds, c.seconds);
    EXPECT_EQ(back.nanoseconds, c.nanoseconds);
  }
}

// Opening a path that is a symlink replaces the link with a new regular file instead of writing
// through it, so the target keeps "keep".
TEST(FsOps, OutputFilesReplaceLinksAndReportFailures) {
  testing::ScratchFolder s;
  const std::string target = s / "target";
  testing::writeFile(target, "keep");
  fs::create_symlink(target, s / "link");
  OutputFile out;
  ASSERT_TRUE(out.open(s / "link"));
  EXPECT_TRUE(out.write("new", 3));
  EXPECT_TRUE(out.close());
  EXPECT_EQ(testing::readFile(target), "keep");
  EXPECT_FALSE(fs::is_symlink(s / "link"));
  EXPECT_EQ(testing::readFile(s / "link"), "new");
  EXPECT_EQ(pathKind(s / "link"), PathKind::File);
  // Writing after close, or into a folder, fails.
  EXPECT_FALSE(out.write("x", 1));
  // A folder cannot be opened as an output file.
  EXPECT_FALSE(out.open(s.path()));
  // anythingAt looks at the link itself: a dangling link counts as something even though its
  // target is missing.
  EXPECT_FALSE(anythingAt(s / "missing"));
  fs::create_symlink(s / "missing", s / "dangling");
  EXPECT_TRUE(anythingAt(s / "dangling"));
}

TEST(FsOps, TimesAndReadOnly) {
  testing::ScratchFolder s;
  const std::string f = s / "f";
  testing::writeFile(f, "x");
  // A write time of 0 leaves the modification time as it was, so st_mtim stays recent while only
  // the access time is set.
  ASSERT_TRUE(setFileTimes(f, fileTimeFromUnix(1000000000, 0), 0));  // write time untouched
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_GT(st.st_mtim.tv_sec, 1600000000);
  ASSERT_TRUE(setReadOnly(f, true));
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // Read-only clears all three write bits; clearing it restores at least the owner's write bit.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_TRUE(setReadOnly(f, false));
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  auto facts = fileFacts(f);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->size, 1u);
  EXPECT_FALSE(facts->readOnly);
  EXPECT_EQ(facts->lastAccessTime, fileTimeFromUnix(1000000000, 0));
}

}  // namespace
}  // namespace pel::platform
