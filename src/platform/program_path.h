// Where the running program lives.
#pragma once

#include <optional>
#include <string>

namespace pel::platform {

// Full native path of the running executable, or nullopt when the system does
// not tell.
std::optional<std::string> ownExecutablePath();

}  // namespace pel::platform
