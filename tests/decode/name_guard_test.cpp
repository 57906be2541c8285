#include "decode/name_guard.h"

#include <gtest/gtest.h>

#include "common/bytes.h"

namespace pel::decode {
namespace {

TEST(NameGuard, EntryNames) {
  const struct {
    Bytes name;
    bool safe;
  } cases[] = {
      {"a.txt", true},
      {"sub\\deeper\\a.txt", true},
      {"\x83\x5C\\x", true},  // ソ: 0x5C is a trail byte, then a real separator
      {"..a\\b..", true},     // dots inside names are fine
      {"", true},             // the destination itself; fails later when opened
      {"..", false},
      {"..\\a", false},
      {"a\\..\\..\\b", false},
      {"a/../b", false},
      {"\\a", true},  // one leading separator: inside the destination
      {"/a", true},
      {"\\sub\\a.txt", true},
      {"\\", true},  // the destination itself, as ""
      {"C:a", false},
      {"c:\\a", false},
      {"\\C:a", false},
      {"/c:\\a", false},
      {"\\..\\a", false},
      {"\\a\\..\\..\\b", false},
      {"\\\\server\\share\\a", false},
      {"//server/share/a", false},
      {"\\/a", false},
      {"\\\\?\\C:\\a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeEntryName(c.name), c.safe) << c.name;
}

TEST(NameGuard, EntryRelativePathDropsOneLeadingSeparator) {
  const struct {
    Bytes name;
    std::string path;
  } cases[] = {
      {"a.txt", "a.txt"},
      {"\\readme.txt", "readme.txt"},
      {"/sub\\a.txt", "sub/a.txt"},
      {"\\\\server\\a", "/server/a"},  // refused by isSafeEntryName
  };
  for (const auto& c : cases) EXPECT_EQ(entryRelativePath(c.name), c.path) << c.name;
}

TEST(NameGuard, MemberNames) {
  const struct {
    Bytes name;
    bool safe;
  } cases[] = {
      {"Pelmarine_Press_Temp.tmp", true},
      {"\x83\x5C.tmp", true},  // the 0x5C of ソ is no separator
      {"", false},
      {".", false},
      {"..", false},
      {"a\\b", false},
      {"a/b", false},
      {"..\\b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeMemberName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace pel::decode
