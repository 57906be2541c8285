#include "cli/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace pel::cli {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when the byte there does not
// start one (overlong forms, surrogates and values past U+10FFFF included).
size_t validSequenceAt(std::string_view s, size_t i) {
  const auto c = uint8_t(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  uint8_t low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  const auto second = uint8_t(s[i + 1]);
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

void appendEscape(std::string& out, const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

std::string forTerminal(std::string_view utf8, Layout layout) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto c = uint8_t(utf8[i]);
    const size_t n = validSequenceAt(utf8, i);
    if (n == 0) {
      appendEscape(out, "\\x%02x", c);
      ++i;
    } else if (n == 1 && (c < 0x20 || c == 0x7F)) {
      if (layout == Layout::KeepLines && (c == '\n' || c == '\t'))
        out += char(c);
      else
        appendEscape(out, "\\x%02x", c);
      ++i;
    } else if (n == 2 && c == 0xC2 && uint8_t(utf8[i + 1]) <= 0x9F) {
      appendEscape(out, "\\u%04x", uint8_t(utf8[i + 1]));
      i += 2;
    } else {
      out.append(utf8.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace pel::cli
