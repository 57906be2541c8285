/*
 * Checks conversion between code page 932 and UTF-8 through table-driven cases, with SCOPED_TRACE
 * attaching each case's name to any failure. cp932ToUtf8 always returns text, putting the
 * replacement character wherever bytes cannot be decoded. utf8ToCp932 returns an empty optional
 * for anything that has no exact code page 932 form. cp932LinesToUtf8 also folds CRLF to LF, and
 * isUtf8 only judges whether text is well-formed.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace pel::platform {
namespace {

struct RoundTrip {
  const char* name;
  std::string cp932;
  std::string utf8;
};

// Each pair converts both ways exactly.
TEST(Codepage, ConvertsBothWays) {
  // Each pair is checked in both directions, so it must map losslessly; the "so" cases put 0x5C,
  // the backslash byte, in trail position.
  const RoundTrip cases[] = {
      {"empty", "", ""},
      {"ascii with backslash and tilde", "a\\b~c", "a\\b~c"},
      {"katakana so, trail byte 0x5C", "\x83\x5C", "ソ"},
      {"name with so and a separator", "\x83\x5C\x83\x74\x83\x67\\x.txt", "ソフト\\x.txt"},
      {"hiragana", "\x82\xA0\x82\xA2", "あい"},
      {"half-width katakana", "\xB1\xB2", "ｱｲ"},
      {"NEC row, circled one", "\x87\x40", "①"},
      {"fullwidth tilde", "\x81\x60", "～"},
      {"embedded zero", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp932ToUtf8(c.cp932), c.utf8);
    auto back = utf8ToCp932(c.utf8);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.cp932);
  }
}

// Only decoding is tested here: in the invalid-trail case 0x81 alone becomes the replacement
// character and 0x20 survives as a space.
TEST(Codepage, UndecodableBytesBecomeReplacementCharacter) {
  const struct {
    const char* name;
    std::string cp932;
    std::string utf8;
  } cases[] = {
      {"lone lead byte at the end", "a\x83", "a\xEF\xBF\xBD"},
      {"undefined single byte", "\xA0x", "\xEF\xBF\xBDx"},
      {"lead byte followed by an invalid trail", "\x81\x20z", "\xEF\xBF\xBD z"},
      {"0xFD", "\xFD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp932ToUtf8(c.cp932), c.utf8);
  }
}

// Information texts: CRLF becomes LF; a CR on its own, or at the very end,
// is part of the text and stays.
TEST(Codepage, TextLinesLoseTheirCarriageReturns) {
  // In "CR CR LF" only the CR right before the LF is dropped, so "a\r\r\nb" becomes "a\r\nb".
  const struct {
    const char* name;
    std::string cp932;
    std::string utf8;
  } cases[] = {
      {"two lines", "a\r\nb\r\n", "a\nb\n"},
      {"CR alone", "a\rb", "a\rb"},
      {"CR at the end", "a\r", "a\r"},
      {"CR CR LF", "a\r\r\nb", "a\r\nb"},
      {"double-byte text", "\x93\xfa\x96\x7b\r\n", "\xE6\x97\xA5\xE6\x9C\xAC\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp932LinesToUtf8(c.cp932), c.utf8);
  }
}

// Invalid or overlong UTF-8 is refused the same way as an unmappable character: an empty optional,
// never a partial result.
TEST(Codepage, RefusesWhatCp932CannotHold) {
  const struct {
    const char* name;
    std::string utf8;
  } cases[] = {
      {"emoji", "key\xF0\x9F\x98\x80"},
      {"yen sign would fold onto the backslash", "\xC2\xA5"},
      {"hangul", "한"},
      {"invalid UTF-8", "\xC3"},
      {"overlong encoding", "\xC0\xAF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(utf8ToCp932(c.utf8).has_value());
  }
}

TEST(Codepage, RecognisesWellFormedUtf8) {
  const struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"表.dat", true},
      {"\xF0\x9F\x94\x91", true},   // U+1F511
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\x95\x5C.dat", false},      // code page 932 bytes
      {"\x83\x5C\x81\x5B", false},  // ソー in code page 932
      {"\xE8\xA1", false},          // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"\xE8\xA1\xA8\x80", false},  // a stray continuation byte
  };
  // These cases have no names, so the text itself is printed on failure.
  for (const auto& c : cases) EXPECT_EQ(isUtf8(c.text), c.utf8) << c.text;
}

TEST(Codepage, LongTextsConvertWhole) {
  std::string cp932, utf8;
  // 5000 repetitions give 15000 input bytes and 20000 UTF-8 bytes, and both directions must
  // convert the whole text.
  for (int i = 0; i < 5000; ++i) {
    cp932 +=
        "\x83\x5C"
        "a";
    utf8 += "ソa";
  }
  EXPECT_EQ(cp932ToUtf8(cp932), utf8);
  auto back = utf8ToCp932(utf8);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, cp932);
}

}  // namespace
}  // namespace pel::platform
