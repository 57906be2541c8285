/*
 * Checks TempFile, which makes an empty, uniquely named file in the folder named by TMPDIR. The
 * file is deleted when its owner is destroyed, assigned over or told to remove it. The fixture
 * points TMPDIR at a scratch folder so each test can count what is left behind, then restores the
 * old value, or unsets it, afterwards. Ownership moves with the object, and folder() reports the
 * location used.
 */
#include "platform/temp_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "platform_test_support.h"

namespace pel::platform {
namespace {

namespace fs = std::filesystem;

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old;
    // A separate flag is needed because an empty saved_ cannot tell an unset TMPDIR from one set
    // to an empty string.
    hadOld_ = old != nullptr;
    ::setenv("TMPDIR", scratch_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_)
      ::setenv("TMPDIR", saved_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  size_t filesInScratch() const {
    return size_t(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator{}));
  }

  // The scratch folder is built with the fixture, before SetUp points TMPDIR at it, and is removed
  // with everything in it after the test.
  testing::ScratchFolder scratch_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(TempFileTest, MadeInTmpdirWithPrefixAndDeletedByDestructor) {
  std::string path;
  {
    auto temp = TempFile::create();
    ASSERT_TRUE(temp.has_value());
    path = temp->path();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(scratch_.path()));
    EXPECT_EQ(fs::path(path).filename().string().rfind("PEL", 0), 0u);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(filesInScratch(), 0u);
}

TEST_F(TempFileTest, NamesAreUnique) {
  std::vector<TempFile> files;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto temp = TempFile::create();
    ASSERT_TRUE(temp.has_value());
    names.insert(temp->path());
    files.push_back(std::move(*temp));
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(filesInScratch(), 20u);
  files.clear();
  EXPECT_EQ(filesInScratch(), 0u);
}

TEST_F(TempFileTest, MoveTransfersOwnershipAndRemoveIsIdempotent) {
  auto temp = TempFile::create();
  ASSERT_TRUE(temp.has_value());
  const std::string path = temp->path();
  TempFile moved = std::move(*temp);
  EXPECT_TRUE(temp->path().empty());
  temp.reset();  // the moved-from object deletes nothing
  EXPECT_TRUE(fs::exists(path));
  // Assigning over an owner deletes the file it held.
  auto other = TempFile::create();
  ASSERT_TRUE(other.has_value());
  const std::string otherPath = other->path();
  moved = std::move(*other);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(moved.path(), otherPath);
  EXPECT_TRUE(moved.remove());
  EXPECT_FALSE(fs::exists(otherPath));
  // Calling remove on an already removed file still returns true, so remove may be called
  // repeatedly.
  EXPECT_TRUE(moved.remove());
}

TEST_F(TempFileTest, RemoveToleratesAVanishedFile) {
  auto temp = TempFile::create();
  ASSERT_TRUE(temp.has_value());
  fs::remove(temp->path());
  EXPECT_TRUE(temp->remove());
}

TEST_F(TempFileTest, FolderFallsBackWhenTmpdirIsEmptyOrUnset) {
  ::setenv("TMPDIR", "", 1);
  // An empty TMPDIR is treated like an unset one, and both fall back to "/tmp".
  EXPECT_EQ(TempFile::folder(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(TempFile::folder(), "/tmp");
  ::setenv("TMPDIR", (scratch_.path() + "//").c_str(), 1);
  // Trailing slashes are stripped, so the scratch path plus "//" yields the scratch path itself.
  EXPECT_EQ(TempFile::folder(), scratch_.path());
}

TEST_F(TempFileTest, CreationFailsCleanlyInAMissingFolder) {
  ::setenv("TMPDIR", (scratch_.path() + "/missing").c_str(), 1);
  // A missing folder is not created; create reports the failure with an empty optional.
  EXPECT_FALSE(TempFile::create().has_value());
}

}  // namespace
}  // namespace pel::platform
