/*
 * Answers questions about a file, by path or by an open stdio file, through stat and fstat: its
 * size, its identity as device and inode, whether anything stands there and of what kind, and it
 * opens a path for reading only when that path is a regular file. Every path query follows
 * symbolic links, so a link answers for its target. The open goes through a non-blocking
 * descriptor, checks the kind on that descriptor, then restores blocking reads before stdio and
 * the StdioFile take it over.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_info.h"

namespace pel::platform {

std::optional<uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  // A negative size counts as unknown rather than being cast to a huge unsigned value.
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return std::nullopt;
  return uint64_t(st.st_size);
}

std::optional<uint64_t> fileSize(const StdioFile& file) {
  if (!file.isOpen()) return std::nullopt;
  struct stat st {};
  if (::fstat(::fileno(file.handle()), &st) != 0 || st.st_size < 0) return std::nullopt;
  return uint64_t(st.st_size);
}

bool openRegularFile(StdioFile& file, const std::string& path) {
  // Whatever was open is closed first, so every failure below leaves the StdioFile closed.
  file.close();
  int fd;
  do {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; the kind is then checked
    // on the descriptor itself, not on the path again.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  // Blocking is restored so that later reads wait for data instead of failing with EAGAIN.
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  // Once fdopen succeeds the FILE owns the descriptor; only on its failure is the descriptor
  // closed here.
  std::FILE* fp = ::fdopen(fd, "rb");
  if (!fp) {
    ::close(fd);
    return false;
  }
  return file.adopt(fp, path);
}

// Two paths naming one file, through a hard link or a followed symbolic link, give equal
// identities.
std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

std::optional<FileIdentity> fileIdentity(const StdioFile& file) {
  struct stat st {};
  if (!file.isOpen() || ::fstat(::fileno(file.handle()), &st) != 0) return std::nullopt;
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace pel::platform
