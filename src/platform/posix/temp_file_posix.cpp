// Temporary files through mkstemp: the kernel creates the file exclusively,
// so the name is unique and nobody else's file is ever reused.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/interrupt_cleanup.h"
#include "platform/temp_file.h"

namespace pel::platform {

std::string TempFile::folder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

TempFile::TempFile(std::string path) : path_(std::move(path)) {
  slot_ = registerTemporaryPath(path_);
}

std::optional<TempFile> TempFile::create() {
  std::string pattern = folder();
  pattern += '/';
  pattern += kPrefix;
  pattern += "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  InterruptsHeld held;  // made and registered as one step
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  TempFile file{std::string(name.data())};
  if (::close(fd) != 0) return std::nullopt;  // the destructor deletes it
  return file;
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), slot_(other.slot_) {
  other.path_.clear();
  other.slot_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    slot_ = other.slot_;
    other.path_.clear();
    other.slot_ = -1;
  }
  return *this;
}

TempFile::~TempFile() {
  remove();
}

bool TempFile::remove() {
  unregisterTemporary(slot_);
  slot_ = -1;
  if (path_.empty()) return true;
  const bool gone = ::unlink(path_.c_str()) == 0 || errno == ENOENT;
  path_.clear();
  return gone;
}

}  // namespace pel::platform
