// What an interrupted process must still undo: its temporaries and the
// terminal.
//
// Files that exist only while a job runs (unique temporaries in the
// destination, spool files in the temporary folder) are registered here for
// as long as they exist. `installInterruptCleanup` sets up SIGINT, SIGTERM and
// SIGHUP so that the process removes every registered file, puts back a
// terminal whose echo it had turned off, and then ends by the same signal
// with the default action (a shell sees 128 + the signal's number).
//
// The handler runs only async-signal-safe calls: the registry is a fixed
// table of slots, each written completely before it is published by one
// atomic store, and cleared by one atomic store before its owner forgets it.
// A name that does not fit a slot is not registered; its owner still removes
// it on every ordinary path.
#pragma once

#include <string_view>

namespace pel::platform {

// Registers `name` in the folder open as `folderFd` (or AT_FDCWD for a
// path); the descriptor must stay open until `unregisterTemporary`. Returns
// the slot, or -1 when no slot is free or the name is too long.
int registerTemporary(int folderFd, std::string_view name);
// Registers a file by path (a relative one against the current folder, which
// this program never changes).
int registerTemporaryPath(std::string_view path);
// Forgets a slot (no-op for -1). The file itself is left alone.
void unregisterTemporary(int slot);

// Remembers the terminal state to restore on an interrupt: `fd` and the
// settings saved before echo was turned off. `forgetTerminalState` after the
// settings were restored normally.
void rememberTerminalState(int fd, const void* savedTermios);
void forgetTerminalState();

// Holds SIGINT, SIGTERM and SIGHUP back on the calling thread while it lives,
// so that a file can be made and registered as one step: an interrupt comes
// only before the file exists or after it is registered. A thread started
// while it lives inherits the held signals and keeps them.
class InterruptsHeld final {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  unsigned char saved_[128];  // the signal mask before
};

// Removes every registered temporary now (async-signal-safe).
void removeRegisteredTemporaries();

// Installs the handlers for SIGINT, SIGTERM and SIGHUP.
void installInterruptCleanup();

}  // namespace pel::platform
