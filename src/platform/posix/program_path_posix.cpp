// The running executable's path on Linux: the /proc/self/exe link.
#include <unistd.h>

#include <vector>

#include "platform/program_path.h"

namespace pel::platform {

std::optional<std::string> ownExecutablePath() {
  std::vector<char> buffer(1024);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // A result that fills the buffer may have been cut: try a larger one.
    if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
    if (buffer.size() >= (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace pel::platform
