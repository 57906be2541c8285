/*
 * Checks the byte classification used to walk code page 932 text. It also checks findLastChar,
 * which finds the last single-byte occurrence of a character without matching the second byte of a
 * two-byte pair.
 */
#include "platform/dbcs_path.h"

#include <gtest/gtest.h>

#include <string>

namespace pel::platform {
namespace {

TEST(DbcsPath, LeadAndTrailByteRanges) {
  for (int b = 0; b < 256; ++b) {
    // Lead bytes stop at 0xF5, so 0xF6 to 0xFC count as single bytes, as the 0xF6 and 0xFC cases
    // below rely on.
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xF5);
    const bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
    EXPECT_EQ(isLeadByte(uint8_t(b)), lead) << b;
    EXPECT_EQ(isTrailByte(uint8_t(b)), trail) << b;
  }
}

// Example: in "C:\" 83 5C "\x", bytes 3 and 4 form one pair, so the 5C at index 4 is skipped and
// the separator at 5 is returned. The result is -1 when nothing matches, and scanning stops at a
// zero byte.
TEST(DbcsPath, FindLastChar) {
  const struct {
    const char* name;
    std::string text;
    char ch;
    std::ptrdiff_t expected;
  } cases[] = {
      {"empty text", "", '\\', -1},
      {"no separator", "abc", '\\', -1},
      {"plain path", "C:\\a\\b.txt", '\\', 4},
      {"folder ending in so (83 5C)", "C:\\\x83\x5C\\x", '\\', 5},
      {"name ending in so, no real separator after", "dir\\\x83\x5C", '\\', 3},
      {"only a so", "\x83\x5C", '\\', -1},
      {"hyou (95 5C) then separator", "\x95\x5C\\f", '\\', 2},
      {"lone lead byte at the end", "a\\\x83", '\\', 1},
      {"lead byte before a non-trail byte: both single", "\x81\x20\\", '\\', 2},
      {"lead byte 0xF6 is no lead byte", "\xF6\x5C", '\\', 1},
      {"lead 0xFC is no lead byte either", "\xFC\x5C", '\\', 1},
      {"stops at an embedded zero", std::string("a\\b\0\\c", 6), '\\', 1},
      {"half-width katakana is single byte", "\xB1\\", '\\', 1},
      {"other character", "a.b.c", '.', 3},
      {"double-byte lead then trail 0x2E is not a pair", "\x83.", '.', 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findLastChar(c.text, c.ch), c.expected);
  }
}

}  // namespace
}  // namespace pel::platform
