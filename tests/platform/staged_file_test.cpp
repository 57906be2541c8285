#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/output_folder.h"
#include "platform_test_support.h"

namespace pel::platform {
namespace {

namespace fs = std::filesystem;
using CommitNew = StagedFile::CommitNew;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class StagedFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.open(scratch_.path())); }
  // Staged the way the parameter says: without a name, or with a hidden one.
  bool stage(StagedFile& f) { return GetParam() ? f.createUnnamed(folder_) : f.create(folder_); }

  testing::ScratchFolder scratch_;
  OutputFolder folder_;
};

// Written, finished and named where nothing stood: the name holds the bytes,
// nothing else is left in the folder.
TEST_P(StagedFileTest, CommitIfFreeNamesTheFileWhereNothingStands) {
  StagedFile f;
  ASSERT_TRUE(stage(f));
  ASSERT_TRUE(f.write("new bytes", 9));
  ASSERT_TRUE(f.finish());
  if (!GetParam()) {
    // A file staged with a name leaves the decision to the caller.
    EXPECT_EQ(f.commitIfFree("a.txt"), CommitNew::NameTaken);
    ASSERT_TRUE(f.commit("a.txt"));
  } else {
    ASSERT_EQ(f.commitIfFree("a.txt"), CommitNew::Committed);
  }
  EXPECT_EQ(slurp(scratch_ / "a.txt"), "new bytes");
  EXPECT_EQ(namesIn(scratch_.path()), std::vector<std::string>{"a.txt"});
  // The mode is that of any new file.
  struct stat st {};
  ASSERT_EQ(::stat((scratch_ / "a.txt").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Something stands at the name (a file, a link, a folder): nothing is
// replaced by commitIfFree; `commit` then replaces a file or a link, never
// follows the link, and fails on a folder, leaving no temporary.
TEST_P(StagedFileTest, TakenNameIsReplacedOnlyByCommit) {
  spit(scratch_ / "target.txt", "kept");
  spit(scratch_ / "old.txt", "old");
  fs::create_symlink(scratch_ / "target.txt", scratch_ / "link.txt");
  fs::create_directory(scratch_ / "dir");
  struct Case {
    const char* name;
    bool replaced;
  };
  for (const Case& c : {Case{"old.txt", true}, Case{"link.txt", true}, Case{"dir", false}}) {
    SCOPED_TRACE(c.name);
    StagedFile f;
    ASSERT_TRUE(stage(f));
    ASSERT_TRUE(f.write("fresh", 5));
    ASSERT_TRUE(f.finish());
    ASSERT_EQ(f.commitIfFree(c.name), CommitNew::NameTaken);
    EXPECT_EQ(f.commit(c.name), c.replaced);
    if (c.replaced) {
      EXPECT_FALSE(fs::is_symlink(scratch_ / c.name));
      EXPECT_EQ(slurp(scratch_ / c.name), "fresh");
    }
  }
  EXPECT_EQ(slurp(scratch_ / "target.txt"), "kept");
  EXPECT_TRUE(fs::is_directory(scratch_ / "dir"));
  EXPECT_EQ(namesIn(scratch_.path()),
            (std::vector<std::string>{"dir", "link.txt", "old.txt", "target.txt"}));
}

// A file that was not finished, or whose write failed, never gets a name,
// and a discarded one leaves nothing behind.
TEST_P(StagedFileTest, UnfinishedFailedOrDiscardedFilesGetNoName) {
  {
    StagedFile f;
    ASSERT_TRUE(stage(f));
    ASSERT_TRUE(f.write("part", 4));
    EXPECT_EQ(f.commitIfFree("unfinished.txt"), CommitNew::Failed);
  }
  {
    StagedFile f;
    ASSERT_TRUE(stage(f));
    f.markFailed();
    EXPECT_FALSE(f.finish());
    EXPECT_EQ(f.commitIfFree("failed.txt"), CommitNew::Failed);
  }
  {
    StagedFile f;
    ASSERT_TRUE(stage(f));
    ASSERT_TRUE(f.write("x", 1));
    ASSERT_TRUE(f.finish());
    f.discard();
    EXPECT_EQ(f.commitIfFree("discarded.txt"), CommitNew::Failed);
  }
  {
    StagedFile f;
    ASSERT_TRUE(stage(f));
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f.commitIfFree("../escape.txt"), CommitNew::Failed);
  }
  EXPECT_TRUE(namesIn(scratch_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, StagedFileTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Unnamed" : "Named";
                         });

}  // namespace
}  // namespace pel::platform
