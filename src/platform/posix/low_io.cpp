// POSIX implementation of the low-level file and memory calls handed to the
// cabinet engine.
#include "platform/low_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/fs_ops.h"
#include "platform/interrupt_cleanup.h"

namespace pel::platform {
namespace {

// Maps the cabinet engine's open, read, write, seek, close and memory calls onto POSIX. lowOpen
// translates the engine's flag and permission bits through posixFlags and posixMode, and sends the
// path "*" to lowOpenTemp for a scratch file with no name. It replaces links before any write and
// lets only regular files be opened for reading. lowRead and lowWrite loop over short transfers
// and EINTR, so one call moves as much as was asked. setDosFileTime unpacks a packed date and time
// into file times for a path.
constexpr int kWinWriteOnly = 0x0001;
constexpr int kWinReadWrite = 0x0002;
constexpr int kWinAppend = 0x0008;
constexpr int kWinCreate = 0x0100;
constexpr int kWinTruncate = 0x0200;
constexpr int kWinExclusive = 0x0400;
constexpr int kWinPermRead = 0x0100;
constexpr int kWinPermWrite = 0x0080;

// Exactly one access mode is chosen, and read-write wins over write-only. The other bits are added
// independently and every descriptor is close-on-exec. Example:
// kWinWriteOnly|kWinCreate|kWinTruncate gives O_CLOEXEC|O_WRONLY|O_CREAT|O_TRUNC.
int posixFlags(int flags) {
  int out = O_CLOEXEC;
  if (flags & kWinReadWrite)
    out |= O_RDWR;
  else if (flags & kWinWriteOnly)
    out |= O_WRONLY;
  else
    out |= O_RDONLY;
  if (flags & kWinAppend) out |= O_APPEND;
  if (flags & kWinCreate) out |= O_CREAT;
  if (flags & kWinTruncate) out |= O_TRUNC;
  if (flags & kWinExclusive) out |= O_EXCL;
  return out;
}

// Each bit grants its permission to user, group and others alike, so both bits give 0666 before
// the process umask narrows it.
mode_t posixMode(int mode) {
  mode_t out = 0;
  if (mode & kWinPermRead) out |= S_IRUSR | S_IRGRP | S_IROTH;
  if (mode & kWinPermWrite) out |= S_IWUSR | S_IWGRP | S_IWOTH;
  return out;
}

}  // namespace

void* lowAlloc(uint32_t size) {
  // A zero size asks malloc for one byte, so a successful call is never a zero-sized request.
  return std::malloc(size == 0 ? 1 : size);
}
void lowFree(void* p) {
  std::free(p);
}

// The file is unlinked right after mkstemp, so only the descriptor keeps it alive and it vanishes
// when closed. mkstemp replaces the six X characters in place, which is why the pattern is passed
// as writable data.
int lowOpenTemp() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = (dir && *dir) ? dir : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += "PELXXXXXX";
  // Named only between these two calls: an interrupt waits until it is gone.
  InterruptsHeld held;
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return -1;
  ::unlink(pattern.c_str());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

int lowOpen(const char* path, int flags, int mode) {
  if (path == nullptr) return -1;
  if (std::strcmp(path, "*") == 0) return lowOpenTemp();
  int pflags = posixFlags(flags);
  // O_CREAT or O_TRUNC alone also counts as writing, even with a read-only access mode.
  bool writes = (pflags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) != 0;
  if (writes) {
    struct stat st;
    // A link at the path is replaced, never followed.
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path) != 0) return -1;
    // O_NOFOLLOW makes the open fail rather than follow a link that appears at the path after the
    // check above.
    pflags |= O_NOFOLLOW;
  } else {
    // What is only read is a cabinet: it must be a regular file, and a FIFO
    // without a writer must not stall the open.
    pflags |= O_NONBLOCK;
  }
  int fd;
  do {
    fd = ::open(path, pflags, posixMode(mode));
  } while (fd < 0 && errno == EINTR);
  // Descriptors opened for writing are returned unchecked; the regular-file check below applies
  // only to reads.
  if (fd < 0 || writes) return fd;
  struct stat st;
  // O_NONBLOCK is cleared once the file is known to be regular, so later reads block normally.
  const int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int32_t lowRead(int handle, void* buffer, uint32_t count) {
  // The clamp keeps the total representable in the int32_t result. A read error returns -1 even
  // after some bytes arrived, and end of file ends the loop early.
  if (count > INT32_MAX) count = INT32_MAX;
  auto* p = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(handle, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += uint32_t(n);
  }
  return int32_t(done);
}

int32_t lowWrite(int handle, const void* buffer, uint32_t count) {
  if (count > INT32_MAX) count = INT32_MAX;
  auto* p = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(handle, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes reports the count written, so those bytes are not lost to the
      // caller.
      return done ? int32_t(done) : -1;
    }
    if (n == 0) break;
    done += uint32_t(n);
  }
  return int32_t(done);
}

int lowClose(int handle) {
  return ::close(handle) == 0 ? 0 : -1;
}

int32_t lowSeek(int handle, int32_t offset, int origin) {
  // Origins 0, 1 and 2 map to SEEK_SET, SEEK_CUR and SEEK_END; any other value fails without
  // seeking.
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  off_t pos = ::lseek(handle, off_t(offset), whence);
  // Positions above INT32_MAX do not fit the int32_t result and are reported as -1.
  if (pos < 0 || pos > INT32_MAX) return -1;
  return int32_t(pos);
}

bool lowRewind(int handle) {
  return ::lseek(handle, 0, SEEK_SET) == 0;
}

// Date bits: day in 0–4, month in 5–8, year offset in 9–15 (tm_year is that offset plus 80). Time
// bits: two-second count in 0–4, minute in 5–10, hour in 11–15.
bool setDosFileTime(const std::string& path, uint16_t date, uint16_t time) {
  struct tm t {};
  t.tm_year = ((date >> 9) & 0x7F) + 80;
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = (time >> 11) & 0x1F;
  t.tm_min = (time >> 5) & 0x3F;
  // Seconds are stored halved: a field of 29 gives 58, while 30 or 31 give 60 or 62, which the
  // check below refuses.
  t.tm_sec = (time & 0x1F) * 2;
  t.tm_isdst = -1;
  // A month field of 0 becomes tm_mon -1 and is refused, and a day field of 0 is refused as well.
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 ||
      t.tm_sec > 59)
    return false;
  time_t seconds = ::mktime(&t);
  if (seconds == time_t(-1)) return false;
  // The same file time is passed as both of setFileTimes' times.
  uint64_t ft = fileTimeFromUnix(int64_t(seconds), 0);
  return setFileTimes(path, ft, ft);
}

}  // namespace pel::platform
