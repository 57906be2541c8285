// Making the cipher and proving the key, and finding the folder an entry is
// written to. Deciphering the stream is in stream_decode.cpp.
#include <algorithm>
#include <span>

#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "decode/name_guard.h"
#include "platform/codepage.h"
#include "platform/file_info.h"
#include "platform/folders.h"
#include "platform/native_path.h"

namespace pel::decode {

// Every unlock result except Unlocked becomes a failure detail and its own progress line. Unlocked
// leaves field null, so nothing is noted and only the pump runs.
void DecodeJob::openCipher() {
  log_.addLine(cp932Text(lines::kMakingKey));
  const char* field = nullptr;
  const char* reason = nullptr;
  std::string_view line;
  switch (archive_.unlock(key_)) {
    case archive::UnlockResult::Unlocked:
      break;
    case archive::UnlockResult::NoEngine:
      field = "cipher engine", reason = "cannot be opened", line = lines::kEngineOpenFailed;
      break;
    case archive::UnlockResult::KeyNotMade:
      field = "key", reason = "cannot be made", line = lines::kKeyFailed;
      break;
    case archive::UnlockResult::WrongKey:
      field = "key check", reason = "wrong key", line = lines::kWrongKey;
      break;
    case archive::UnlockResult::ListFailed:
      field = "file list", reason = "cannot be read with this key", line = lines::kListError;
      break;
  }
  if (field) {
    FailureDetail detail;
    detail.field = field;
    detail.reason = reason;
    noteFailure(std::move(detail));
    log_.failJob(cp932Text(line));
  }
  log_.pumpMessages();
}

// Opens the destination folder once, making it first if needed, then splits the entry's relative
// path at its last "/". For example, "docs\a.txt" gives parent "docs" and leaf "a.txt", and
// "\readme.txt" gives parent "" and leaf "readme.txt". The leaf is kept in entryLeaf_.
bool DecodeJob::openEntryFolder() {
  const Bytes& name = archive_.files[curFile_].name;
  if (!destinationFolder_.isOpen() &&
      (!platform::ensureNativeFolder(destination_) || !destinationFolder_.open(destination_))) {
    return false;
  }
  const std::string native = entryRelativePath(name);
  const size_t k = native.rfind('/');
  const std::string parent = k == std::string::npos ? std::string() : native.substr(0, k);
  entryLeaf_ = k == std::string::npos ? native : native.substr(k + 1);
  // A name ending in a separator leaves an empty leaf, and "." or ".." would name a folder, so no
  // file is made for them.
  if (entryLeaf_.empty() || entryLeaf_ == "." || entryLeaf_ == "..") return false;
  // Entries of one folder follow each other: the folder stays open between
  // them, so it is walked once.
  if (entryFolderOpen_ && parent == entryFolderPath_) return true;
  // This is cleared before the walk, so a failed walk leaves no cached folder that a later entry
  // with the same parent would trust.
  entryFolderOpen_ = false;
  switch (destinationFolder_.openBelow(parent, true, entryFolder_)) {
    case platform::WalkResult::Ok:
      break;
    // Only a link gets its own detail and line. This case then runs into default and returns
    // false, as every other walk result does without a line.
    case platform::WalkResult::Link: {
      FailureDetail detail = entryFailure(curFile_, "folder");
      detail.reason = "passes through a symbolic link";
      noteFailure(std::move(detail));
      log_.failJob(cp932Text(lines::kLinkInPathPrefix) + name);
    }
    default:
      return false;
  }
  entryFolderPath_ = parent;
  entryFolderOpen_ = true;
  return true;
}

}  // namespace pel::decode
