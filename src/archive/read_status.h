// Results of the payload reader.
//
// The reader's operations succeed or fail as a whole; a failure carries a kind
// and a short description of the object and the cause, for logs and tests.
// The front ends show their own fixed text for every kind.
#pragma once

#include <stdexcept>
#include <string>

namespace pel::archive {

enum class ReadError {
  None,
  CannotOpen,     // the file does not open or its size cannot be taken
  NotAVolume,     // too short for a trailer, payload offset outside, or unknown magic
  NotPrimary,     // a continuation volume where the header was expected
  Truncated,      // a field or length runs past the end of the file
  TempFile,       // the file-list block could not be kept in a temporary file
  NoFileList,     // no file-list block has been read (or it was used already)
  NoKey,          // an enciphered list without a keyed cipher engine
  BadListLength,  // an enciphered list whose plain length exceeds its cipher text
};

struct ReadStatus {
  ReadError error = ReadError::None;
  std::string detail;

  bool ok() const { return error == ReadError::None; }
  explicit operator bool() const { return ok(); }
};

// Thrown inside the reader, caught at the boundary of each operation.
class ReadFailure final : public std::runtime_error {
 public:
  ReadFailure(ReadError error, const std::string& detail)
      : std::runtime_error(detail), error_(error) {}
  ReadError error() const { return error_; }
  ReadStatus status() const { return {error_, what()}; }

 private:
  ReadError error_;
};

}  // namespace pel::archive
