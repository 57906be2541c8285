// POSIX implementation of interrupt_cleanup.h.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/interrupt_cleanup.h"

namespace pel::platform {
namespace {

// With all 32 slots taken, registerTemporary returns -1.
constexpr int kSlots = 32;
constexpr size_t kNameCapacity = 4096;
// Negative markers that registerTemporary refuses as a folder descriptor, so a published slot
// never reads as free or filling.
constexpr int kFree = -2;     // nobody holds the slot
constexpr int kFilling = -3;  // taken, its name is being written

// The name is written only while folder holds kFilling, so the handler never reads a half-written
// name.
struct Slot {
  std::atomic<int> folder{kFree};  // the folder descriptor once published
  char name[kNameCapacity];
};
Slot slots[kSlots];

std::atomic<int> terminalFd{-1};
// Written before terminalFd is stored, so a handler that sees a descriptor also sees complete
// settings.
termios terminalSettings;

void onInterrupt(int signalNumber) {
  // errno is saved because unlinkat, tcsetattr and sigaction in the handler may change it under
  // the interrupted code.
  const int savedErrno = errno;
  removeRegisteredTemporaries();
  const int fd = terminalFd.load();
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &terminalSettings);
  // End by the same signal, with its default action.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigemptyset(&plain.sa_mask);
  ::sigaction(signalNumber, &plain, nullptr);
  // The signal is blocked while its handler runs; unblocking it lets raise deliver it at once with
  // the default action, ending the process.
  sigset_t unblock;
  ::sigemptyset(&unblock);
  ::sigaddset(&unblock, signalNumber);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signalNumber);
  errno = savedErrno;
}

}  // namespace

int registerTemporary(int folderFd, std::string_view name) {
  // A name must be shorter than the capacity to leave room for its terminator: 4095 bytes fit,
  // 4096 do not.
  if (name.empty() || name.size() >= kNameCapacity || folderFd == kFree || folderFd == kFilling) {
    return -1;
  }
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    // The compare-exchange claims a free slot atomically, so two threads never take the same one.
    if (!slots[i].folder.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slots[i].name, name.data(), name.size());
    slots[i].name[name.size()] = '\0';
    // The publishing store comes last; being sequentially consistent, it orders the name bytes
    // before it.
    slots[i].folder.store(folderFd);
    return i;
  }
  return -1;
}

int registerTemporaryPath(std::string_view path) {
  return registerTemporary(AT_FDCWD, path);
}

void unregisterTemporary(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].folder.store(kFree);
}

void rememberTerminalState(int fd, const void* savedTermios) {
  std::memcpy(&terminalSettings, savedTermios, sizeof terminalSettings);
  terminalFd.store(fd);
}

void forgetTerminalState() {
  terminalFd.store(-1);
}

void removeRegisteredTemporaries() {
  for (Slot& slot : slots) {
    // Slots still being filled are skipped; flag 0 to unlinkat removes files only, never folders.
    const int folder = slot.folder.load();
    if (folder == kFree || folder == kFilling) continue;
    ::unlinkat(folder, slot.name, 0);
  }
}

static_assert(sizeof(sigset_t) <= sizeof(unsigned char[128]), "the saved mask must fit");

// pthread_sigmask changes only the calling thread's mask; the previous mask goes into saved_ for
// the destructor.
InterruptsHeld::InterruptsHeld() {
  sigset_t held;
  ::sigemptyset(&held);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&held, s);
  ::pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
}

InterruptsHeld::~InterruptsHeld() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

void installInterruptCleanup() {
  // The handler's mask holds all three signals, so a second one cannot break into the cleanup
  // midway.
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  ::sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&action.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal the caller's parent chose to ignore stays ignored.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

}  // namespace pel::platform
