// Writing below a folder the user chose, without ever leaving it and without
// leaving anything half-done behind.
//
// `OutputFolder` holds a folder open. Paths below it are walked one component
// at a time (openat with O_NOFOLLOW), so a symbolic link standing anywhere
// below the folder is never followed; the folder itself may be a link, since
// the user chose it. Missing folders are made on the way, iteratively, with
// memory linear in the path however many components it has.
//
// `StagedFile` is how every output file comes into being: a new file with a
// unique hidden name, created exclusively (O_EXCL) in the folder its final
// name belongs to, so two jobs writing into one folder never share a file and
// no existing file is ever opened or truncated. Only a complete file gets its
// name, by one atomic rename (`commit`); until then whatever stood under the
// name stays whole. A staged file that is not committed is removed: when it is
// discarded, when its owner dies, and when the process is interrupted (it is
// registered with the interrupt cleanup for as long as it exists).
//
// Where the file system allows it, a file meant for a name that nothing takes
// yet is staged without any name (`createUnnamed`): it is written unseen and
// gets its name by one link that never replaces anything (`commitIfFree`).
// Nothing of it can stay behind, whatever happens to the process, so it needs
// no cleanup, and making it costs the folder no entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace pel::platform {

enum class WalkResult {
  Ok,
  Link,        // a component is a symbolic link
  NotAFolder,  // a component is a file, a device, ...
  Failed,      // a folder could not be made or opened
};

class OutputFolder final {
 public:
  OutputFolder() = default;
  ~OutputFolder();
  OutputFolder(OutputFolder&& other) noexcept;
  OutputFolder& operator=(OutputFolder&& other) noexcept;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Opens the folder at `path`, links followed. False when it is no folder.
  bool open(const std::string& path);
  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

  // Opens the folder `relative` ("/"-separated; empty and "." components are
  // skipped, ".." is refused as Failed) below this one into `out`, making the
  // missing folders when `create` is set. Never follows a link.
  WalkResult openBelow(std::string_view relative, bool create, OutputFolder& out) const;

  // The identity of the regular file standing at `name` in this folder (no
  // link followed); nullopt when there is none.
  std::optional<FileIdentity> fileIdentityOf(std::string_view name) const;

 private:
  void close();
  int fd_ = -1;
};

class StagedFile final {
 public:
  // Hidden temporaries start with this prefix.
  static constexpr std::string_view kPrefix = ".pelmarine-";

  StagedFile() = default;
  ~StagedFile() { discard(); }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Discards what is staged, then creates a new empty file with a unique name
  // in `folder`, exclusively. False when none can be made.
  bool create(const OutputFolder& folder);
  // Like `create`, but the file has no name until it is committed, where the
  // file system allows that; elsewhere the same as `create`. The file then
  // works through `folder`'s descriptor, which must stay open until the file
  // is committed or discarded.
  bool createUnnamed(const OutputFolder& folder);
  bool isOpen() const { return fd_ >= 0; }
  // The write descriptor, for writers that write themselves.
  int descriptor() const { return fd_; }
  const std::string& name() const { return name_; }

  // Writes all bytes; false on any error (a full disk, a size limit).
  bool write(const void* data, size_t count);
  // Notes a failure of a write done through `descriptor`.
  void markFailed() { failed_ = true; }
  // Closes the file; false when a write or the close failed.
  bool finish();
  // Opens the staged file once more for reading, with its own position; -1
  // on failure. The caller closes it.
  int openForReading() const;

  // Gives the finished file the name `name` in its folder by an atomic rename,
  // replacing what stood there (a link is replaced, not followed). False when
  // the file is not finished or the rename fails; the temporary is removed
  // then.
  bool commit(std::string_view name);
  enum class CommitNew {
    Committed,  // the file has the name
    NameTaken,  // something may stand at the name: still staged, nothing done
    Failed,     // the file is not finished or could not be named; removed
  };
  // Gives the finished file the name `name` when nothing stands there (a
  // link is made, nothing is replaced). A file staged with a name does not
  // try and answers NameTaken; the caller decides on replacing by `commit`.
  CommitNew commitIfFree(std::string_view name);
  // Closes and removes the temporary; nothing when none is staged.
  void discard();

 private:
  void forget();
  // Gives the unnamed file a unique hidden name (registered like one made by
  // `create`); false when none can be given.
  bool nameUnnamed();
  int folderFd_ = -1;         // a duplicate of the folder's descriptor, or
  bool ownsFolderFd_ = true;  // the folder's own one (`createUnnamed`)
  int fd_ = -1;
  int unnamedFd_ = -1;    // the finished unnamed file, kept open until it has a name
  bool unnamed_ = false;  // the file being written has no name
  bool failed_ = false;
  bool finished_ = false;
  int slot_ = -1;
  std::string name_;
};

}  // namespace pel::platform
