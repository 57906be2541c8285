// Sizes and kinds of files, by native path or by open handle.
#pragma once

#include <compare>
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

// Opens `path` for reading when it is a regular file (links followed). A
// FIFO, device, socket or folder is refused, and the open never waits: a FIFO
// without a writer cannot stall the caller.
bool openRegularFile(StdioFile& file, const std::string& path);

// Which file a path or an open handle names: two paths name one file (hard
// links and symbolic links included) exactly when their identities are equal.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
// The identity of the file at `path` (links followed); nullopt when nothing is there.
std::optional<FileIdentity> fileIdentity(const std::string& path);
std::optional<FileIdentity> fileIdentity(const StdioFile& file);

// True when something (file, folder, device) exists at `path`.
bool pathExists(const std::string& path);
// True when `path` names a regular file (symbolic links followed).
bool isRegularFile(const std::string& path);
// True when `path` names a folder (symbolic links followed).
bool isFolder(const std::string& path);

}  // namespace pel::platform
