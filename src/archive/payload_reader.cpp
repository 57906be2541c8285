/*
 * Implements PayloadReader's bounded reads. Each read first checks its byte count against
 * remaining(), then reads from the file, and advances position_ only on success. Every shortfall,
 * and every seek outside the file, throws ReadFailure with error Truncated. The message names the
 * field, the offset and the file length.
 */
#include "archive/payload_reader.h"

#include <string>

#include "common/bytes.h"

namespace pel::archive {
namespace {

[[noreturn]] void truncated(const char* what, uint64_t need, uint64_t position, uint64_t length) {
  throw ReadFailure(ReadError::Truncated, std::string(what) + ": needs " + std::to_string(need) +
                                              " bytes at offset " + std::to_string(position) +
                                              ", file ends at " + std::to_string(length));
}

}  // namespace

void PayloadReader::seek(uint64_t offset) {
  // Seeking to exactly the file length is allowed and leaves nothing to read.
  if (offset > length_ || !file_.seek(offset)) {
    throw ReadFailure(ReadError::Truncated, "seek to " + std::to_string(offset) +
                                                " outside the file of " + std::to_string(length_));
  }
  position_ = offset;
}

void PayloadReader::require(uint64_t count, const char* what) const {
  if (count > remaining()) truncated(what, count, position_, length_);
}

void PayloadReader::read(void* buffer, size_t count, const char* what) {
  require(count, what);
  // A short read from the file counts as truncation even after require has passed.
  if (file_.read(buffer, count) != count) truncated(what, count, position_, length_);
  // position_ moves only after a full read, so an error message reports the offset where the
  // failed read began.
  position_ += count;
}

uint8_t PayloadReader::readU8(const char* what) {
  uint8_t b = 0;
  read(&b, 1, what);
  return b;
}

uint16_t PayloadReader::readU16(const char* what) {
  uint8_t b[2];
  read(b, 2, what);
  return loadLe16(b);
}

uint32_t PayloadReader::readU32(const char* what) {
  uint8_t b[4];
  read(b, 4, what);
  return loadLe32(b);
}

}  // namespace pel::archive
