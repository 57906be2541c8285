// Sequential, bounded reading of a volume file.
//
// Every read states how many bytes it needs; the reader compares that with
// what is left of the file before it reads or before a caller takes memory,
// so a length field from a hostile file can never make us allocate more than
// the file holds. A short read or a length past the end throws `ReadFailure`;
// the operations of `SelfArchive` catch it at their boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "archive/read_status.h"
#include "common/stdio_file.h"

namespace pel::archive {

class PayloadReader final {
 public:
  // `file` must be open for reading; `fileLength` is its size.
  PayloadReader(StdioFile& file, uint64_t fileLength) : file_(file), length_(fileLength) {}

  uint64_t position() const { return position_; }
  uint64_t length() const { return length_; }
  uint64_t remaining() const { return position_ <= length_ ? length_ - position_ : 0; }

  void seek(uint64_t offset);
  // Throws unless `count` more bytes are left in the file.
  void require(uint64_t count, const char* what) const;
  void read(void* buffer, size_t count, const char* what);
  uint8_t readU8(const char* what);
  uint16_t readU16(const char* what);
  uint32_t readU32(const char* what);
  StdioFile& file() { return file_; }

 private:
  StdioFile& file_;
  uint64_t length_;
  uint64_t position_ = 0;
};

}  // namespace pel::archive
