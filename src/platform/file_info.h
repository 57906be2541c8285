// Sizes and kinds of files, by native path or by open handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/stdio_file.h"

namespace pel::platform {

// Size in bytes of the file at `path` (symbolic links followed); nullopt when
// it does not exist or cannot be queried.
std::optional<uint64_t> fileSize(const std::string& path);
// Size in bytes of an open file; nullopt when the handle is closed or the
// query fails. Does not move the file position.
std::optional<uint64_t> fileSize(const StdioFile& file);

// True when something (file, folder, device) exists at `path`.
bool pathExists(const std::string& path);
// True when `path` names a folder (symbolic links followed).
bool isFolder(const std::string& path);

}  // namespace pel::platform
