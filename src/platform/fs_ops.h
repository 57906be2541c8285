// File-system operations of the decode job and the writer, on native paths.
//
// Native paths are UTF-8 with '/' separators; archive names (CP932 with
// backslashes) are turned into them by `nativeRelativeName` before they reach
// any call here. Output files are opened so that a symbolic link standing at
// their path is replaced, never followed, and every write and close reports
// its result, so that a full disk is seen and never taken for success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pel::platform {

// What stands at a path, without following a final symbolic link.
enum class PathKind { Missing, File, Directory, Symlink, Other };
PathKind pathKind(const std::string& path);
// True when anything stands at the path, a dangling link included (the
// existence test of the overwrite survey).
bool anythingAt(const std::string& path);

// Removes a file or a symbolic link. True when it was removed or was not there.
bool removeFile(const std::string& path);
// Renames `from` to `to`, replacing a file (or link) at `to`. True on success.
bool moveFile(const std::string& from, const std::string& to);

// FILETIME values: 100-ns intervals since 1601-01-01 UTC. A zero value leaves
// that time unchanged. True when the times were set.
bool setFileTimes(const std::string& path, uint64_t lastAccess, uint64_t lastWrite);
// Read-only clears every write permission bit; otherwise the owner may write.
bool setReadOnly(const std::string& path, bool readOnly);

// FILETIME <-> seconds and nanoseconds since 1970.
uint64_t fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);
struct UnixTime {
  int64_t seconds;
  uint32_t nanoseconds;
};
UnixTime unixFromFileTime(uint64_t fileTime);

// Opens `path` for writing, created or truncated; a symbolic link at the path
// is removed first and the open refuses to follow one. Returns a descriptor
// usable with the cabinet engine's file callbacks, or -1.
int openOutputDescriptor(const std::string& path);

// An output file written in large pieces straight to its descriptor.
class OutputFile final {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  // Closes what is open, then opens `path` as `openOutputDescriptor` does.
  bool open(const std::string& path);
  // Writes all bytes; false on any error (a full disk, a size limit).
  bool write(const void* data, size_t count);
  // Closes; false when the close reports an error (or a write failed before).
  bool close();
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
  std::string path_;
};

// One entry of a folder listing, for the writer.
struct DirEntry {
  std::string name;  // the entry's own name, no folder
  PathKind kind;
};
// Lists a folder (without "." and ".."), sorted by name; nullopt on failure.
std::optional<std::vector<DirEntry>> listDirectory(const std::string& path);

// What the writer records of a file: size, read-only, times as FILETIMEs.
struct FileFacts {
  uint64_t size = 0;
  bool readOnly = false;
  bool isDirectory = false;
  uint64_t creationTime = 0;  // birth time when the file system has one, else last write
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
};
std::optional<FileFacts> fileFacts(const std::string& path);

// Makes a write beyond the process's file-size limit fail with an error
// instead of ending the process, so that it is reported like a full disk.
void reportFileSizeLimitAsError();

}  // namespace pel::platform
