/*
 * Chooses the archive to open from the arguments after the program name: none gives the running
 * executable's own path (an empty string when that path is unknown), one gives that argument, and
 * more give nullopt.
 */
#include "app/startup.h"

#include "platform/program_path.h"

namespace pel::app {

std::optional<std::string> archivePathFor(std::span<const char* const> arguments) {
  if (arguments.empty()) return platform::ownExecutablePath().value_or(std::string());
  if (arguments.size() == 1) return std::string(arguments.front());
  return std::nullopt;
}

}  // namespace pel::app
