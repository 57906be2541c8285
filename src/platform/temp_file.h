// Temporary files with the prefix "PEL" in the system's temporary folder.
//
// `TempFile::create` makes an empty file with a unique name (the system picks
// the characters after the prefix); the object owns the name and deletes the
// file when it dies, on every path, unless `remove` already did; an interrupt
// of the process removes it too (platform/interrupt_cleanup.h). Objects move
// but do not copy, so exactly one owner deletes each file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pel::platform {

class TempFile final {
 public:
  static constexpr std::string_view kPrefix = "PEL";

  // The temporary folder: $TMPDIR when set and not empty, else the system's
  // default (/tmp on POSIX). No trailing separator.
  static std::string folder();
  // A new, empty file "PEL..." in `folder()`; nullopt when it cannot be made.
  static std::optional<TempFile> create();

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // Native path of the file; empty after `remove` or a move.
  const std::string& path() const { return path_; }
  // Deletes the file now. True when it is gone (also when it had vanished).
  bool remove();

 private:
  explicit TempFile(std::string path);
  std::string path_;
  int slot_ = -1;  // its registration with the interrupt cleanup
};

}  // namespace pel::platform
