#include <sys/stat.h>

#include <cerrno>

#include "platform/folders.h"
#include "platform/native_path.h"

namespace pel::platform {
namespace {

// One attempt at making the folder. A folder that appeared meanwhile (made by
// someone else between our look and our attempt) counts as made.
bool makeFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ensureNativeFolder(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (makeFolder(folder)) return true;
  if (folder.find('/') == std::string::npos) return false;
  // The ancestors, from the top down, in one copy of the path: memory stays
  // linear in the path whatever its depth. Their own results do not matter;
  // the last attempt tells.
  std::string prefix;
  prefix.reserve(folder.size());
  for (size_t k = folder.find('/', 1); k != std::string::npos; k = folder.find('/', k + 1)) {
    prefix.assign(folder, 0, k);
    if (::stat(prefix.c_str(), &st) != 0) makeFolder(prefix);
  }
  return makeFolder(folder);
}

bool ensureNativeParentFolder(const std::string& path) {
  const size_t k = path.rfind('/');
  if (k == std::string::npos) return false;
  // "/x" lives in the root, which always exists.
  if (k == 0) return true;
  return ensureNativeFolder(path.substr(0, k));
}

bool ensureFolder(std::string_view cp932Folder) {
  return ensureNativeFolder(nativePathFromArchiveName(cp932Folder));
}

bool ensureParentFolder(std::string_view cp932Path) {
  return ensureNativeParentFolder(nativePathFromArchiveName(cp932Path));
}

}  // namespace pel::platform
