// Which archive the dialog program opens.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace pel::app {

// `arguments` are the command-line arguments after the program name (Qt's own
// options already taken out). None: the program's own executable, which holds
// the payload when the program is an archive's stub (empty when the system
// does not tell the path, which then reads as a damaged archive). One: that
// archive. More: nullopt, a usage error.
std::optional<std::string> archivePathFor(std::span<const char* const> arguments);

}  // namespace pel::app
