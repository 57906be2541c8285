// POSIX implementation of terminal.h.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/interrupt_cleanup.h"
#include "platform/terminal.h"

namespace pel::platform {

// Tells whether a descriptor is a terminal, and reads one line from /dev/tty after writing the
// prompt there. With echo off, the saved settings are registered with the interrupt cleanup before
// echo is turned off, and restored afterwards. ECHONL keeps the newline visible, and bytes are
// read one at a time up to the newline.
bool isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

std::optional<std::string> readTerminalLine(std::string_view prompt, bool echo) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios saved{};
  bool restore = false;
  if (!echo && ::tcgetattr(fd, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    // An interrupt while echo is off puts the terminal back before the end.
    rememberTerminalState(fd, &saved);
    restore = ::tcsetattr(fd, TCSANOW, &quiet) == 0;
    if (!restore) forgetTerminalState();
  }
  if (!prompt.empty()) (void)!::write(fd, prompt.data(), prompt.size());
  std::string line;
  bool ended = false;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (restore) {
    ::tcsetattr(fd, TCSANOW, &saved);
    forgetTerminalState();
  }
  ::close(fd);
  // Input that ends with nothing typed gives nullopt. A partial last line without a newline is
  // still returned, minus any trailing CR.
  if (ended && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace pel::platform
