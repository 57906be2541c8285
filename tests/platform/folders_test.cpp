/*
 * Checks folder creation and the path helpers. The "Native" functions take local paths with "/"
 * separators. ensureFolder and ensureParentFolder take code page 932 paths and convert them to
 * UTF-8 before splitting at backslashes, so a 0x5C trail byte stays inside its character. Creation
 * makes every missing ancestor and fails, leaving it untouched, when a file stands in the way.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/native_path.h"
#include "platform_test_support.h"

namespace pel::platform {
namespace {

namespace fs = std::filesystem;

TEST(Folders, CreatesMissingAncestors) {
  testing::ScratchFolder scratch;
  fs::create_directory(scratch / "A");
  EXPECT_TRUE(ensureNativeFolder(scratch / "A/B/C"));
  EXPECT_TRUE(fs::is_directory(scratch / "A/B"));
  EXPECT_TRUE(fs::is_directory(scratch / "A/B/C"));
}

TEST(Folders, ExistingFolderSucceedsAndFileInTheWayFails) {
  testing::ScratchFolder scratch;
  EXPECT_TRUE(ensureNativeFolder(scratch.path()));
  std::ofstream(scratch / "file") << "x";
  EXPECT_FALSE(ensureNativeFolder(scratch / "file"));
  EXPECT_FALSE(ensureNativeFolder(scratch / "file/sub"));
  EXPECT_FALSE(ensureNativeParentFolder(scratch / "file/sub/name"));
  EXPECT_TRUE(fs::is_regular_file(scratch / "file"));
}

TEST(Folders, ParentFolder) {
  testing::ScratchFolder scratch;
  EXPECT_TRUE(ensureNativeParentFolder(scratch / "x/y/file.txt"));
  EXPECT_TRUE(fs::is_directory(scratch / "x/y"));
  EXPECT_FALSE(fs::exists(scratch / "x/y/file.txt"));
  // A path with no separator has no parent folder to make, so both forms report failure.
  EXPECT_FALSE(ensureNativeParentFolder("no-separator"));
  EXPECT_FALSE(ensureParentFolder("no-separator"));
}

TEST(Folders, Cp932PathsConvertBeforeSplitting) {
  testing::ScratchFolder scratch;
  // "ソフト\データ\a.txt": the 5C of "ソ" must not split the folder name.
  const std::string base = scratch.path();
  const std::string cp932 = "\x83\x5C\x83\x74\x83\x67\\\x83\x66\x81\x5B\x83\x5E\\a.txt";
  // The scratch path is spliced into a code page 932 path, where any backslash in it would count
  // as a separator.
  ASSERT_EQ(base.find('\\'), std::string::npos);
  // Relative CP932 paths resolve against the current directory; use the
  // absolute scratch folder as a prefix (ASCII, so unchanged by conversion).
  EXPECT_TRUE(ensureParentFolder(base + "/" + cp932));
  EXPECT_TRUE(fs::is_directory(base + "/ソフト/データ"));
  // A folder named by the replacement character would show that the 0x83 lead byte had been split
  // from its 5C partner.
  EXPECT_FALSE(fs::exists(base + "/\xEF\xBF\xBD"));
  EXPECT_TRUE(ensureFolder(base + "/" + "\x83\x5C\\\x83\x5C"));
  EXPECT_TRUE(fs::is_directory(base + "/ソ/ソ"));
}

TEST(NativePath, ArchiveNamesAndPathParts) {
  EXPECT_EQ(nativePathFromArchiveName("a\\b\\c.txt"), "a/b/c.txt");
  EXPECT_EQ(nativePathFromArchiveName("\x83\x5C\\x"), "ソ/x");
  EXPECT_EQ(nativePathFromArchiveName("\x83"), "\xEF\xBF\xBD");
  EXPECT_EQ(folderOf("/a/b/x.exe"), "/a/b/");
  EXPECT_EQ(folderOf("/x"), "/");
  // folderOf keeps the trailing slash, and a bare name's folder is "./".
  EXPECT_EQ(folderOf("x"), "./");
  EXPECT_EQ(fileNameOf("/a/b/x.exe"), "x.exe");
  EXPECT_EQ(fileNameOf("x.exe"), "x.exe");
  EXPECT_EQ(joinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(joinPath("/a", "b"), "/a/b");
  EXPECT_EQ(absolutePath("/abs/p"), "/abs/p");
  const std::string rel = absolutePath("rel/p");
  EXPECT_EQ(rel, (fs::current_path() / "rel/p").string());
}

}  // namespace
}  // namespace pel::platform
