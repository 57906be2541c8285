// Native paths on POSIX: UTF-8 bytes with "/" separators.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/native_path.h"

namespace pel::platform {

// Converts archive names and builds native paths. cp932ToUtf8 runs before backslashes become "/".
// The other helpers split paths, join them, and anchor them to the current folder.
std::string nativePathFromArchiveName(std::string_view cp932Name) {
  // Convert first: after conversion every byte 0x5C is a real backslash.
  std::string path = cp932ToUtf8(cp932Name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // getcwd is retried with a doubled buffer on ERANGE, from 4096 bytes up to a last try at 2
    // MiB; any other error gives an empty string.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return joinPath(buffer.data(), path);
}

std::string folderOf(std::string_view path) {
  const size_t k = path.rfind('/');
  if (k == std::string_view::npos) return "./";
  return std::string(path.substr(0, k + 1));
}

std::string fileNameOf(std::string_view path) {
  const size_t k = path.rfind('/');
  return std::string(k == std::string_view::npos ? path : path.substr(k + 1));
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  while (!name.empty() && name.front() == '/' && !out.empty()) name.remove_prefix(1);
  out.append(name);
  return out;
}

}  // namespace pel::platform
