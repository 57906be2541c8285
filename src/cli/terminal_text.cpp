#include "cli/terminal_text.h"

#include "common/utf8.h"

#include <cstdint>
#include <cstdio>

namespace pel::cli {
namespace {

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
    const size_t n = utf8SequenceAt(utf8, i);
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
