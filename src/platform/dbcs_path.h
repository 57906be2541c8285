// Separator search in code page 932 byte strings.
//
// In CP932 the byte 0x5C is the backslash, but it is also a valid second byte
// of a double-byte character ("ソ" is 83 5C, "表" is 95 5C). A scan that wants
// the real separators must therefore step over whole characters from the
// start: a lead byte followed by a trail byte is one character, and neither of
// its bytes can be a separator. These helpers are pure byte functions; the
// key-making step uses them to find the file name in the path of a key file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pel::platform {

// First byte of a double-byte character: 0x81-0x9F and 0xE0-0xF5. Flipping
// bit 5 maps both ranges onto one run, 0xA1-0xD5.
constexpr bool isLeadByte(uint8_t b) {
  const uint8_t folded = uint8_t(b ^ 0x20);
  return folded >= 0xA1 && folded <= 0xD5;
}

// Second byte of a double-byte character: 0x40-0x7E and 0x80-0xFC.
constexpr bool isTrailByte(uint8_t b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Index of the last `ch` in `text` that is not the second byte of a
// double-byte character, or -1. The text ends at its first zero byte or at
// the end of the view, whichever comes first; a lead byte at the very end has
// no trail and counts as a single byte.
constexpr std::ptrdiff_t findLastChar(std::string_view text, char ch) {
  std::ptrdiff_t last = -1;
  size_t i = 0;
  while (i < text.size() && text[i] != '\0') {
    if (text[i] == ch) last = std::ptrdiff_t(i);
    const bool pair =
        i + 1 < text.size() && isLeadByte(uint8_t(text[i])) && isTrailByte(uint8_t(text[i + 1]));
    i += pair ? 2 : 1;
  }
  return last;
}

}  // namespace pel::platform
