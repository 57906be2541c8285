// Conversions between code page 932 (Shift-JIS as Windows defines it, where
// byte 0x5C is the backslash) and UTF-8. Texts stay CP932 bytes inside the
// core; these are used at the edges only (display, file-system names, keys
// typed by the user).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pel::platform {

// CP932 bytes to UTF-8; bytes that do not decode become U+FFFD.
std::string cp932ToUtf8(std::string_view cp932);

// A CP932 text with CRLF line breaks (an archive's information text) as
// UTF-8 with LF; a CR not followed by LF stays.
std::string cp932LinesToUtf8(std::string_view cp932);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isUtf8(std::string_view text);

// Bytes in the character set `charset` (a name iconv knows: "CP437",
// "ISO-8859-1", "CP932" ...) to UTF-8; bytes that do not decode become
// U+FFFD. nullopt when the character set is unknown.
std::optional<std::string> charsetToUtf8(std::string_view text, const std::string& charset);

// UTF-8 to CP932; nullopt when the input is not valid UTF-8 or holds a
// character that CP932 cannot represent. Never substitutes silently.
std::optional<std::string> utf8ToCp932(std::string_view utf8);

}  // namespace pel::platform
