// A buffered standard-I/O file handle with the path it was opened with.
//
// Owners close it explicitly where the result matters (a failed close of an
// output file is a failed write); the destructor closes whatever is still open
// so that no handle leaks when a failure unwinds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pel {

class StdioFile final {
 public:
  StdioFile() = default;
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;
  ~StdioFile() { close(); }

  // Closes any file still open, then opens `path` for writing ("wb") or
  // reading ("rb"). Returns true on success.
  bool open(const std::string& path, bool forWrite);
  // Closes any file still open and takes over `fp`, opened elsewhere from
  // `path`; false when `fp` is null.
  bool adopt(std::FILE* fp, const std::string& path);
  // Closes an open file; returns the close result (0 when nothing was open).
  int close();

  bool isOpen() const { return fp_ != nullptr; }
  const std::string& path() const { return path_; }
  // Whether a read or write on the open file has failed.
  bool failed() const { return fp_ != nullptr && std::ferror(fp_) != 0; }

  // Reads up to `count` bytes; returns the number read (0 at the end or on error).
  size_t read(void* buffer, size_t count);
  // Writes all `count` bytes; false when fewer were written.
  bool write(const void* buffer, size_t count);
  // Absolute seek; false on failure or when the offset does not fit.
  bool seek(uint64_t offset);
  // Seek relative to the end (offset <= 0).
  bool seekFromEnd(int64_t offset);
  // Current position, or -1.
  int64_t tell() const;

  // The stream itself, for the platform layer's queries on the open file
  // (its size and identity through the descriptor, platform/file_info.h),
  // which standard I/O does not offer. Reads, writes, positions and the error
  // state go through the members above.
  std::FILE* handle() const { return fp_; }

 private:
  std::FILE* fp_ = nullptr;
  std::string path_;
};

}  // namespace pel
