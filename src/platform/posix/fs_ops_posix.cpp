// POSIX implementation of the file-system operations of fs_ops.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/fs_ops.h"

namespace pel::platform {
namespace {

// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;
// A FILETIME tick is 100 ns, so there are ten million per second.
constexpr uint64_t kTicksPerSecond = 10000000ULL;

// Symlink can come only from lstat results, since stat follows a final link.
PathKind kindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return PathKind::File;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  if (S_ISLNK(st.st_mode)) return PathKind::Symlink;
  return PathKind::Other;
}

// A zero FILETIME becomes UTIME_OMIT, which makes utimensat leave that time as it is.
timespec toTimespec(uint64_t fileTime) {
  timespec ts{};
  if (fileTime == 0) {
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  UnixTime u = unixFromFileTime(fileTime);
  ts.tv_sec = time_t(u.seconds);
  ts.tv_nsec = long(u.nanoseconds);
  return ts;
}

}  // namespace

PathKind pathKind(const std::string& path) {
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return PathKind::Missing;
  return kindOf(st);
}

bool anythingAt(const std::string& path) {
  return pathKind(path) != PathKind::Missing;
}

bool removeFile(const std::string& path) {
  if (path.empty()) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool moveFile(const std::string& from, const std::string& to) {
  return !from.empty() && !to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}

uint64_t fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  // Nanoseconds below 100 are dropped: 1 s and 250 ns give 10000002 ticks past the epoch value. A
  // result before 1601 is clamped to 0.
  int64_t ticks = seconds * int64_t(kTicksPerSecond) + int64_t(nanoseconds / 100);
  int64_t ft = int64_t(kUnixEpochFileTime) + ticks;
  return ft < 0 ? 0 : uint64_t(ft);
}

UnixTime unixFromFileTime(uint64_t fileTime) {
  // Signed arithmetic: times before 1970 give negative seconds.
  int64_t rel = int64_t(fileTime - kUnixEpochFileTime);
  int64_t sec = rel / int64_t(kTicksPerSecond);
  int64_t rem = rel % int64_t(kTicksPerSecond);
  // Division truncates toward zero, so a remainder can be negative: rel = -1 gives sec 0, rem -1,
  // corrected to sec -1, rem 9999999, that is 999999900 ns; nanoseconds thus stay in [0, 1e9).
  if (rem < 0) {
    rem += int64_t(kTicksPerSecond);
    sec -= 1;
  }
  return {sec, uint32_t(rem * 100)};
}

bool setFileTimes(const std::string& path, uint64_t lastAccess, uint64_t lastWrite) {
  timespec times[2] = {toTimespec(lastAccess), toTimespec(lastWrite)};
  // With AT_SYMLINK_NOFOLLOW a link at the path gets its own times; its target is untouched.
  return !path.empty() && ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool setReadOnly(const std::string& path, bool readOnly) {
  struct stat st;
  // A link is refused because chmod would follow it and change its target.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  // Read-only clears all three write bits; the other case adds only the owner's: 0444 becomes
  // 0644, 0555 becomes 0755.
  mode_t wanted = readOnly ? mode_t(mode & ~mode_t(0222)) : mode_t(mode | S_IWUSR);
  // No chmod when nothing changes, so an already fitting file succeeds even where chmod would be
  // refused.
  if (wanted == mode) return true;
  return ::chmod(path.c_str(), wanted) == 0;
}

int openOutputDescriptor(const std::string& path) {
  if (path.empty()) return -1;
  // The link is removed first; should a link reappear before the open, O_NOFOLLOW makes the open
  // fail instead of writing through it. The mode 0666 is reduced by the umask.
  if (pathKind(path) == PathKind::Symlink && ::unlink(path.c_str()) != 0) return -1;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool OutputFile::open(const std::string& path) {
  close();
  path_ = path;
  failed_ = false;
  fd_ = openOutputDescriptor(path);
  return fd_ >= 0;
}

bool OutputFile::write(const void* data, size_t count) {
  // After one failed write every later write refuses, and close then reports the failure.
  if (fd_ < 0 || failed_) return false;
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = ::write(fd_, p, count);
    // A short write just moves on to the rest; a write of zero bytes counts as failure, so the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    p += n;
    count -= size_t(n);
  }
  return true;
}

bool OutputFile::close() {
  // With nothing open the answer is the failure flag, which a close of an open file resets.
  if (fd_ < 0) return !failed_;
  bool ok = ::close(fd_) == 0 && !failed_;
  fd_ = -1;
  // Clearing the flag lets the object be opened again afresh.
  failed_ = false;
  return ok;
}

std::optional<std::vector<DirEntry>> listDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<DirEntry> out;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = path;
    // The full path is built so that lstat judges each entry itself, a link being reported as
    // Symlink.
    if (full.empty() || full.back() != '/') full += '/';
    full += name;
    out.push_back({std::move(name), pathKind(full)});
  }
  ::closedir(dir);
  // Names compare byte by byte, so the order is that of their UTF-8 bytes, independent of locale
  // and of readdir's order.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

std::optional<FileFacts> fileFacts(const std::string& path) {
  struct statx sx;
  // Flags 0 make statx follow a final link, so the facts are those of its target.
  if (path.empty() ||
      ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return std::nullopt;
  }
  FileFacts f;
  f.size = sx.stx_size;
  f.isDirectory = S_ISDIR(sx.stx_mode);
  // Read-only means no write bit for anyone, the same test setReadOnly(true) satisfies.
  f.readOnly = (sx.stx_mode & 0222) == 0;
  f.lastAccessTime = fileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  f.lastWriteTime = fileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  // stx_mask tells whether the file system supplied a birth time.
  f.creationTime = (sx.stx_mask & STATX_BTIME)
                       ? fileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                       : f.lastWriteTime;
  return f;
}

void reportFileSizeLimitAsError() {
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG, which OutputFile::write
  // records as a failed write.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace pel::platform
