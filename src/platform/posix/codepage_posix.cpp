// Code page 932 <-> UTF-8 through iconv.
//
// iconv's "CP932" is the Windows flavour of Shift-JIS: byte 0x5C is the
// backslash and 0x7E the tilde, and the NEC and IBM extension rows are
// present. Decoding never fails as a whole: a byte sequence that does not
// decode becomes U+FFFD and decoding resumes one byte later. Encoding never
// substitutes: one character CP932 cannot hold makes the whole result nullopt.
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/codepage.h"

namespace pel::platform {
namespace {

class IconvHandle final {
 public:
  IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  ~IconvHandle() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool isUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t b = uint8_t(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      if (b == 0xE0) low = 0xA0;   // no overlong forms
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (text.size() - i < n) return false;
    const uint8_t second = uint8_t(text[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < n; ++k) {
      const uint8_t c = uint8_t(text[i + k]);
      if (c < 0x80 || c > 0xBF) return false;
    }
    i += n;
  }
  return true;
}

namespace {

// Decodes with `cd`, replacing every byte that does not decode by U+FFFD.
std::string decodeReplacing(iconv_t cd, std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2 + 4);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[512];
  while (inLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    out.append(buffer, size_t(dst - buffer));
    if (rc != size_t(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a lead byte without its trail at the end): replace
    // one byte and go on. Reset the converter's shift state to be safe.
    out += kReplacement;
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Whatever a stateful converter still holds.
  char tail[64];
  char* dst = tail;
  size_t dstLeft = sizeof tail;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(tail, size_t(dst - tail));
  return out;
}

}  // namespace

std::string cp932ToUtf8(std::string_view cp932) {
  // Plain ASCII maps to itself (0x5C is the backslash, 0x7E the tilde) and is
  // the common case for names.
  if (isAscii(cp932)) return std::string(cp932);

  IconvHandle cd("UTF-8", "CP932");
  if (!cd.ok()) {
    // Without a converter keep ASCII and mark everything else as undecodable.
    std::string out;
    for (unsigned char c : cp932) {
      if (c < 0x80)
        out.push_back(char(c));
      else
        out += kReplacement;
    }
    return out;
  }
  return decodeReplacing(cd.get(), cp932);
}

std::string cp932LinesToUtf8(std::string_view cp932) {
  const std::string utf8 = cp932ToUtf8(cp932);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out.push_back(utf8[i]);
  }
  return out;
}

std::optional<std::string> charsetToUtf8(std::string_view text, const std::string& charset) {
  IconvHandle cd("UTF-8", charset.c_str());
  if (!cd.ok()) return std::nullopt;
  return decodeReplacing(cd.get(), text);
}

std::optional<std::string> utf8ToCp932(std::string_view utf8) {
  // ASCII maps to itself in CP932 (0x5C stays the backslash).
  if (isAscii(utf8)) return std::string(utf8);

  IconvHandle cd("CP932", "UTF-8");
  if (!cd.ok()) return std::nullopt;
  std::string out;
  out.reserve(utf8.size());
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char buffer[512];
  while (inLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t rc = iconv(cd.get(), &in, &inLeft, &dst, &dstLeft);
    out.append(buffer, size_t(dst - buffer));
    if (rc == size_t(-1) && errno != E2BIG) return std::nullopt;
    // iconv counts irreversible conversions in rc; any such substitution means
    // the text cannot be held exactly.
    if (rc != size_t(-1) && rc > 0) return std::nullopt;
  }
  // Some converters fold characters silently (U+00A5 onto 0x5C); a text that
  // does not come back unchanged is not representable.
  if (cp932ToUtf8(out) != utf8) return std::nullopt;
  return out;
}

}  // namespace pel::platform
