/*
 * Checks file size and existence queries, both by path and through an open StdioFile, plus lookup
 * of the running program's own path. A missing or closed file shows as an empty optional or as
 * false.
 */
#include "platform/file_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/program_path.h"
#include "platform_test_support.h"

namespace pel::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileInfo, SizesByPathAndByHandle) {
  testing::ScratchFolder scratch;
  const std::string path = scratch / "f.bin";
  std::ofstream(path, std::ios::binary) << std::string(12345, 'x');
  EXPECT_EQ(fileSize(path), 12345u);
  StdioFile file;
  ASSERT_TRUE(file.open(path, false));
  ASSERT_TRUE(file.seek(100));
  EXPECT_EQ(fileSize(file), 12345u);
  EXPECT_EQ(file.tell(), 100);  // the query does not move the position
  file.close();
  EXPECT_FALSE(fileSize(file).has_value());
  EXPECT_FALSE(fileSize(scratch / "missing").has_value());
  EXPECT_TRUE(pathExists(path));
  EXPECT_FALSE(pathExists(scratch / "missing"));
  EXPECT_TRUE(isFolder(scratch.path()));
  EXPECT_FALSE(isFolder(path));
}

TEST(ProgramPath, IsThisTestProgram) {
  auto self = ownExecutablePath();
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->front(), '/');
  // /proc/self/exe is the Linux link to the running program, so equivalence proves the returned
  // absolute path names this test binary.
  EXPECT_TRUE(fs::equivalent(*self, "/proc/self/exe"));
}

}  // namespace
}  // namespace pel::platform
