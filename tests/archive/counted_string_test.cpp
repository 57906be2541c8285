/*
 * Tests the counted-string coding. The length prefix is one byte below 0xFF, the byte 0xFF
 * followed by a u16 below 0xFFFF, and otherwise 0xFF, 0xFFFF and a u32, always followed by the
 * bytes. Decoding from memory reports the bytes used and cuts the value at the first zero byte.
 * Encoding picks the shortest form, or a requested one, and throws length_error when the length
 * does not fit it. readCountedString on a file reader throws ReadFailure with Truncated when the
 * announced length runs past the bound.
 */
#include "archive/counted_string.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/payload_reader.h"
#include "archive_test_support.h"

namespace pel::archive {
namespace {

using testing::ByteVec;

std::string repeat(size_t n, char c = 'a') {
  return std::string(n, c);
}

// Builds an expected encoding by hand: the given prefix bytes followed by the body.
ByteVec prefixThen(std::initializer_list<uint8_t> prefix, const std::string& body) {
  ByteVec v(prefix);
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

// Encodings written out by hand for every form and boundary.
TEST(CountedString, DecodesEveryLengthForm) {
  const struct {
    const char* name;
    ByteVec encoded;
    std::string value;
  } cases[] = {
      {"empty", {0x00}, ""},
      {"one byte", prefixThen({0x01}, "x"), "x"},
      {"254 in the short form", prefixThen({0xFE}, repeat(254)), repeat(254)},
      {"255 needs the u16 form", prefixThen({0xFF, 0xFF, 0x00}, repeat(255)), repeat(255)},
      {"300 as FF 2C 01", prefixThen({0xFF, 0x2C, 0x01}, repeat(300)), repeat(300)},
      {"0xFFFE in the u16 form", prefixThen({0xFF, 0xFE, 0xFF}, repeat(0xFFFE)), repeat(0xFFFE)},
      {"0xFFFF as FF FF FF FF FF 00 00",
       prefixThen({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, repeat(0xFFFF)), repeat(0xFFFF)},
      {"short length in the u16 form", prefixThen({0xFF, 0x03, 0x00}, "abc"), "abc"},
      {"short length in the u32 form", prefixThen({0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0}, "ab"), "ab"},
      {"zero byte inside: value stops there", prefixThen({0x05}, std::string("ab\0cd", 5)), "ab"},
      {"zero byte first", prefixThen({0x03}, std::string("\0xy", 3)), ""},
      {"shift-jis with 0x5C trail byte", prefixThen({0x04}, "\x83\x5C\\a"), "\x83\x5C\\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVec withTail = c.encoded;
    withTail.push_back(0x77);  // a following byte must not be consumed
    // The value starts out non-empty to show that the decoder replaces it, even with an empty
    // string in the "zero byte first" case.
    Bytes value = "stale";
    auto used = decodeCountedString(withTail, value);
    ASSERT_TRUE(used.has_value());
    // The count covers the prefix and the whole announced body, even past a zero byte. For
    // example, 05 "ab\0cd" uses 6 bytes but yields "ab", and the trailing 0x77 is left alone.
    EXPECT_EQ(*used, c.encoded.size());
    EXPECT_EQ(value, c.value);
  }
}

TEST(CountedString, EncodesTheShortestFormAndEachRequestedForm) {
  const struct {
    size_t length;
    ByteVec prefix;
  } shortest[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {300, {0xFF, 0x2C, 0x01}},
      {0xFFFE, {0xFF, 0xFE, 0xFF}},
      {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {0x10000, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}},
  };
  // Each length must choose the shortest prefix. For instance, 300 is 0x012C, so the prefix is FF
  // 2C 01. 0x10000 needs the u32 form: FF FF FF 00 00 01 00.
  for (const auto& c : shortest) {
    SCOPED_TRACE(c.length);
    const Bytes encoded = encodeCountedString(repeat(c.length));
    ASSERT_EQ(encoded.size(), c.prefix.size() + c.length);
    // Only the prefix is compared; the body is assumed to be the repeated characters.
    EXPECT_EQ(ByteVec(encoded.begin(), encoded.begin() + ptrdiff_t(c.prefix.size())), c.prefix);
  }
  // Forcing the Word form on a 2-byte string gives FF 02 00 "ab". The explicit length of 5 keeps
  // the embedded zero byte.
  EXPECT_EQ(encodeCountedString("ab", CountedForm::Word), std::string("\xFF\x02\x00"
                                                                      "ab",
                                                                      5));
  EXPECT_EQ(encodeCountedString("ab", CountedForm::Long), std::string("\xFF\xFF\xFF\x02\x00\x00\x00"
                                                                      "ab",
                                                                      9));
  // 255 cannot use the short form because 0xFF is its escape byte, and 0xFFFF cannot use the Word
  // form because FF FF announces the u32 form.
  EXPECT_THROW(encodeCountedString(repeat(255), CountedForm::Short), std::length_error);
  EXPECT_THROW(encodeCountedString(repeat(0xFFFF), CountedForm::Word), std::length_error);
}

TEST(CountedString, TruncatedEncodingsAreRefused) {
  // Each case ends before the prefix or the announced body is complete. An empty input fails too.
  const ByteVec cases[] = {
      {},
      {0x01},
      {0xFF},
      {0xFF, 0x2C},
      {0xFF, 0x2C, 0x01, 'a'},
      {0xFF, 0xFF, 0xFF, 0x00},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // 4 GiB announced, nothing follows
  };
  for (const auto& c : cases) {
    Bytes value;
    // Streams the case's size so a failure shows which case it was.
    EXPECT_FALSE(decodeCountedString(c, value).has_value()) << c.size();
  }
}

// The file reader checks the announced length against the file's size.
TEST(CountedString, ReadFromAFileIsBoundedByItsSize) {
  testing::ScratchFolder scratch;
  const struct {
    const char* name;
    ByteVec bytes;
    bool ok;
    std::string value;
  } cases[] = {
      {"fits exactly", prefixThen({0xFF, 0x2C, 0x01}, repeat(300)), true, repeat(300)},
      {"one byte short", prefixThen({0xFF, 0x2C, 0x01}, repeat(299)), false, ""},
      {"four gigabytes announced", {0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 'a'}, false, ""},
      {"zero inside", prefixThen({0x03}, std::string("a\0b", 3)), true, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is reused, and writeFile truncates it for each case.
    const std::string path = scratch / "cs.bin";
    testing::writeFile(path, c.bytes);
    StdioFile file;
    ASSERT_TRUE(file.open(path, false));
    // The reader is bounded by the file's size, which readCountedString checks the announced
    // length against.
    PayloadReader in(file, c.bytes.size());
    Bytes value;
    if (c.ok) {
      readCountedString(in, value);
      EXPECT_EQ(value, c.value);
      // The reader ends at the end of the file even when the value stops early, as with "a\0b",
      // whose "b" is still consumed.
      EXPECT_EQ(in.position(), c.bytes.size());
    } else {
      try {
        readCountedString(in, value);
        // Reached only when no ReadFailure was thrown.
        ADD_FAILURE() << "no failure";
      } catch (const ReadFailure& f) {
        EXPECT_EQ(f.error(), ReadError::Truncated);
      }
    }
  }
}

}  // namespace
}  // namespace pel::archive
