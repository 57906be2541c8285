#include <sys/stat.h>

#include <cstdio>

#include "platform/file_info.h"

namespace pel::platform {

std::optional<uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return std::nullopt;
  return uint64_t(st.st_size);
}

std::optional<uint64_t> fileSize(const StdioFile& file) {
  if (!file.isOpen()) return std::nullopt;
  struct stat st {};
  if (::fstat(::fileno(file.handle()), &st) != 0 || st.st_size < 0) return std::nullopt;
  return uint64_t(st.st_size);
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace pel::platform
