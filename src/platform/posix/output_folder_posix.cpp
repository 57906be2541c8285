// POSIX implementation of output_folder.h.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/interrupt_cleanup.h"
#include "platform/output_folder.h"

namespace pel::platform {
namespace {

// Keeps output inside one directory that is reached through descriptors, and stages each output
// file before it gets its final name. OutputFolder holds a directory descriptor. openBelow walks a
// relative path one component at a time with openat and O_NOFOLLOW, making missing folders when
// asked, so no link along the way is followed. StagedFile writes either into a file with a hidden
// random name registered with the interrupt cleanup, or into an unnamed O_TMPFILE file that /proc
// can name later. The calls go create or createUnnamed, then write, then finish, then commit or
// commitIfFree; discard undoes a stage, and forget drops the bookkeeping without deleting.
int openFolderAt(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Called after an open failed with an errno other than ENOENT. A link gives Link, because
// O_NOFOLLOW refused it, and another kind of non-folder gives NotAFolder. A real folder or a
// failed stat gives Failed.
WalkResult whyNotAFolder(int at, const char* name) {
  struct stat st {};
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return WalkResult::Failed;
  if (S_ISLNK(st.st_mode)) return WalkResult::Link;
  return S_ISDIR(st.st_mode) ? WalkResult::Failed : WalkResult::NotAFolder;
}

// Accepts a single name that stays in its folder: "a" passes, while "", ".", ".." and "a/b" do
// not.
bool plainComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

uint64_t randomWord() {
  uint64_t value = 0;
  // GRND_NONBLOCK avoids waiting for the entropy pool; a short or failed read falls through to the
  // mix below.
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == ssize_t(sizeof value)) return value;
  // Without entropy the names are only less varied; O_EXCL still keeps them apart.
  static std::atomic<uint64_t> counter{0};
  // XOR-mixes the process id in the high half, a per-process counter and the current time; the
  // counter differs on each call within one process.
  return (uint64_t(::getpid()) << 32) ^ ++counter ^ uint64_t(::time(nullptr));
}

// Whether a descriptor can be given a name by a link through /proc (which any
// user may do, unlike a link of the descriptor itself).
bool canNameDescriptors() {
  // Checked once per process, and the result is kept for all later calls.
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

bool linkDescriptor(int fd, int folderFd, const char* name) {
  char path[40];
  // "/proc/self/fd/" plus any int fits in 40 bytes.
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  // AT_SYMLINK_FOLLOW makes linkat link the file that the /proc entry points at, not the entry
  // itself; it fails with EEXIST when the name is taken.
  return ::linkat(AT_FDCWD, path, folderFd, name, AT_SYMLINK_FOLLOW) == 0;
}

std::string uniqueHiddenName() {
  char suffix[17];
  // 16 hex digits fill suffix; the 17th byte holds the terminator.
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(randomWord()));
  return std::string(StagedFile::kPrefix) + suffix;
}

}  // namespace

OutputFolder::~OutputFolder() {
  close();
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept : fd_(other.fd_) {
  // The source is left with -1, so only one object closes the descriptor.
  other.fd_ = -1;
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void OutputFolder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool OutputFolder::open(const std::string& path) {
  close();
  if (path.empty()) return false;
  // Unlike openBelow, the starting folder itself may be reached through links.
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0;
}

WalkResult OutputFolder::openBelow(std::string_view relative, bool create,
                                   OutputFolder& out) const {
  if (fd_ < 0) return WalkResult::Failed;
  // The walk works on a duplicate, so each step can close its own descriptor while fd_ stays open
  // for later calls.
  int current = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (current < 0) return WalkResult::Failed;
  std::string part;
  size_t start = 0;
  // Splits at "/": "a//b/." visits only "a" and "b", and an empty path yields a duplicate of this
  // folder. ".." anywhere fails, so the walk never climbs out.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    part.assign(relative.substr(start, end - start));
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      ::close(current);
      return WalkResult::Failed;
    }
    int next = openFolderAt(current, part.c_str());
    if (next < 0 && errno == ENOENT && create) {
      // Made by someone else meanwhile is as good as made by us.
      if (::mkdirat(current, part.c_str(), 0777) == 0 || errno == EEXIST) {
        next = openFolderAt(current, part.c_str());
      }
    }
    if (next < 0) {
      // Decided while current is still open, because whyNotAFolder looks the name up in it. ENOENT
      // here means the folder is missing and was not made.
      const WalkResult why =
          errno == ENOENT ? WalkResult::Failed : whyNotAFolder(current, part.c_str());
      ::close(current);
      return why;
    }
    ::close(current);
    current = next;
  }
  out.close();
  // out takes ownership of the last descriptor, and its earlier one is closed first.
  out.fd_ = current;
  return WalkResult::Ok;
}

std::optional<FileIdentity> OutputFolder::fileIdentityOf(std::string_view name) const {
  if (fd_ < 0 || !plainComponent(name)) return std::nullopt;
  const std::string plain(name);
  struct stat st {};
  // A link or anything but a regular file gives nullopt; otherwise the device and inode identify
  // the file that was found.
  if (::fstatat(fd_, plain.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

bool StagedFile::create(const OutputFolder& folder) {
  discard();
  if (!folder.isOpen()) return false;
  // A duplicate, so the staged file does not depend on folder staying open.
  folderFd_ = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (folderFd_ < 0) return false;
  // Only a name clash retries with a fresh name, up to 100 times; any other error stops at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = uniqueHiddenName();
    // Made and registered as one step: an interrupt never finds it
    // unregistered.
    InterruptsHeld held;
    int fd;
    do {
      fd = ::openat(folderFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      fd_ = fd;
      // registerTemporary records the folder and the name so the interrupt cleanup can remove the
      // file.
      slot_ = registerTemporary(folderFd_, name);
      name_ = std::move(name);
      failed_ = false;
      finished_ = false;
      return true;
    }
    if (errno != EEXIST) break;
  }
  forget();
  return false;
}

bool StagedFile::createUnnamed(const OutputFolder& folder) {
  discard();
  if (!folder.isOpen()) return false;
  // An O_TMPFILE file can get a name only later, through /proc. Without /proc the hidden-name
  // stage is used instead.
  if (canNameDescriptors()) {
    int fd;
    do {
      fd = ::openat(folder.descriptor(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    // An unnamed file is not registered for cleanup: it has no name to remove and disappears when
    // its descriptor closes.
    if (fd >= 0) {
      // The folder's own descriptor: the caller keeps the folder open.
      folderFd_ = folder.descriptor();
      ownsFolderFd_ = false;
      fd_ = fd;
      unnamed_ = true;
      return true;
    }
  }
  // No unnamed files here: a hidden name instead.
  return create(folder);
}

// Gives the unnamed file a hidden, registered name so that commit can rename it over an existing
// file; unnamedFd_ stays open.
bool StagedFile::nameUnnamed() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = uniqueHiddenName();
    InterruptsHeld held;
    if (linkDescriptor(unnamedFd_, folderFd_, name.c_str())) {
      slot_ = registerTemporary(folderFd_, name);
      name_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

bool StagedFile::write(const void* data, size_t count) {
  if (fd_ < 0 || failed_) return false;
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    // Loops over short writes. A zero or failed write sets failed_, after which every later write
    // and finish fails until the stage is discarded or recreated.
    const ssize_t n = ::write(fd_, p, count);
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

bool StagedFile::finish() {
  // A second call only repeats the first result.
  if (fd_ < 0) return finished_ && !failed_;
  if (unnamed_) {
    // Closed only once it has its name: closing would remove it.
    unnamedFd_ = fd_;
    // The descriptor moves to unnamedFd_, so write fails from here on.
    fd_ = -1;
    finished_ = !failed_;
    return finished_;
  }
  // A failed close can mean lost data, so it fails the stage.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!closed) failed_ = true;
  finished_ = !failed_;
  return finished_;
}

int StagedFile::openForReading() const {
  // Only a named stage can be reopened; an unnamed one has no name yet and gives -1.
  if (folderFd_ < 0 || name_.empty()) return -1;
  int fd;
  do {
    fd = ::openat(folderFd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

StagedFile::CommitNew StagedFile::commitIfFree(std::string_view name) {
  if (!unnamed_) {
    // A named stage is never linked here. A ready one reports NameTaken and stays as it is, so
    // commit can still rename it; one that is not ready is discarded.
    if (fd_ < 0 && finished_ && !failed_ && !name_.empty() && plainComponent(name))
      return CommitNew::NameTaken;
    discard();
    return CommitNew::Failed;
  }
  if (unnamedFd_ < 0 || !finished_ || failed_ || !plainComponent(name)) {
    discard();
    return CommitNew::Failed;
  }
  const std::string plain(name);
  if (!linkDescriptor(unnamedFd_, folderFd_, plain.c_str())) {
    // NameTaken leaves the stage intact, still unnamed and open.
    if (errno == EEXIST) return CommitNew::NameTaken;
    discard();
    return CommitNew::Failed;
  }
  // A close that fails (a write the file system could not keep) takes the
  // name away again: nothing stood there before.
  const bool closed = ::close(unnamedFd_) == 0;
  unnamedFd_ = -1;
  if (!closed) ::unlinkat(folderFd_, plain.c_str(), 0);
  forget();
  return closed ? CommitNew::Committed : CommitNew::Failed;
}

bool StagedFile::commit(std::string_view name) {
  if (unnamed_) {
    // Replacing goes by a rename, as for a file staged with a name.
    if (unnamedFd_ < 0 || !finished_ || failed_ || !plainComponent(name) || !nameUnnamed()) {
      discard();
      return false;
    }
    const bool closed = ::close(unnamedFd_) == 0;
    unnamedFd_ = -1;
    if (!closed) {
      discard();
      return false;
    }
  }
  // Both kinds reach this point; an unnamed stage has a hidden name and a closed descriptor by
  // now. renameat replaces any file already at name in one step.
  const bool ready = fd_ < 0 && finished_ && !failed_ && !name_.empty() && plainComponent(name);
  if (ready && ::renameat(folderFd_, name_.c_str(), folderFd_, std::string(name).c_str()) == 0) {
    forget();
    return true;
  }
  discard();
  return false;
}

// Removes the hidden name if one was made, then forgets; an unnamed file vanishes once its
// descriptor is closed.
void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (unnamedFd_ >= 0) ::close(unnamedFd_);
  unnamedFd_ = -1;
  if (folderFd_ >= 0 && !name_.empty()) ::unlinkat(folderFd_, name_.c_str(), 0);
  forget();
}

void StagedFile::forget() {
  // Unregisters without deleting, so a committed file stays in place. The folder descriptor is
  // closed only when this stage owns it.
  unregisterTemporary(slot_);
  slot_ = -1;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (unnamedFd_ >= 0) ::close(unnamedFd_);
  unnamedFd_ = -1;
  unnamed_ = false;
  if (folderFd_ >= 0 && ownsFolderFd_) ::close(folderFd_);
  folderFd_ = -1;
  ownsFolderFd_ = true;
  name_.clear();
  failed_ = false;
  finished_ = false;
}

}  // namespace pel::platform
