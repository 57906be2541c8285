/*
 * Checks archive names before the job uses them as paths. entryRelativePath turns a CP932 name
 * into a native path and drops one leading separator. isSafeEntryName splits that result at "/"
 * and refuses anything that could lead out of the destination. isSafeMemberName asks for a single
 * plain component, and hasControlCharacter scans the raw CP932 bytes.
 */
#include "decode/name_guard.h"

#include <string>

#include "platform/native_path.h"

namespace pel::decode {

std::string entryRelativePath(std::string_view cp932Name) {
  std::string native = platform::nativePathFromArchiveName(cp932Name);
  if (!native.empty() && native[0] == '/') native.erase(0, 1);
  return native;
}

bool isSafeEntryName(std::string_view cp932Name) {
  const std::string native = entryRelativePath(cp932Name);
  if (!native.empty() && native[0] == '/') return false;     // a network path ("\\server\share")
  if (native.size() >= 2 && native[1] == ':') return false;  // a drive, as Windows reads it
  size_t start = 0;
  // The loop runs until start passes the end, so the last component is checked too: "a/.." gives
  // "a" and then "..".
  while (start <= native.size()) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    if (std::string_view(native).substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool isSafeMemberName(std::string_view cp932Name) {
  const std::string native = platform::nativePathFromArchiveName(cp932Name);
  if (native.empty() || native == "." || native == "..") return false;
  return native.find('/') == std::string::npos;
}

bool hasControlCharacter(std::string_view cp932Name) {
  for (const char c : cp932Name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x01 && byte <= 0x1F) || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace pel::decode
