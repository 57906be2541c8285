// What an entry's cabinet may put on disk.
//
// The archive's author chooses the key, so every entry's cabinet is as hostile
// as the rest of the archive. Of its members exactly one is ever written: the
// first one named "Pelmarine_Press_Temp.tmp", the unpacking member; every
// other member is skipped. It is written into a staged file in the entry's
// folder, never grows beyond the size the file list announces for the entry
// (a member that says it is larger, or a write past that size, fails the
// entry), and gets the entry's name only when it is complete (`commit`).
// Whatever pipeline feeds the cabinet engine, these rules hold as long as the
// engine's notifications and writes for an entry go through one of these.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/output_folder.h"

namespace pel::decode {

// The one member of every entry's cabinet that is unpacked.
inline constexpr std::string_view kUnpackingMemberName = "Pelmarine_Press_Temp.tmp";

class UnpackingMember final {
 public:
  // `nameWasFree`: nothing stood under the entry's name when the job looked,
  // so the member is staged without a name where the file system allows it.
  UnpackingMember(const platform::OutputFolder& folder, uint64_t announcedSize,
                  bool nameWasFree = false)
      : folder_(folder), limit_(announcedSize), unnamed_(nameWasFree) {}
  UnpackingMember(const UnpackingMember&) = delete;
  UnpackingMember& operator=(const UnpackingMember&) = delete;

  // The cabinet offers a member: the handle to write the unpacking member to,
  // 0 (skip) for any other member, -1 when the member is larger than
  // announced or its staged file cannot be made.
  int offer(std::string_view storedName, uint64_t memberSize);
  // Whether `handle` is the member's (and the writes to it must come here).
  bool owns(int handle) const { return handle >= 0 && handle == file_.descriptor(); }
  // Writes through the member's handle; -1 when the bytes would pass the
  // announced size or the write fails.
  int32_t write(const void* data, uint32_t count);
  // Closes the member's file after the engine announced it complete; false
  // when a write or the close failed.
  bool closeComplete();
  // Closes the member's file when the engine gives up on it: never complete.
  bool closeAbandoned();
  // True when the unpacking member was offered, written and closed cleanly.
  bool complete() const { return complete_; }
  // Gives the complete member the entry's name in its folder (atomic rename).
  bool commit(std::string_view entryName);
  // Gives the complete member the entry's name when nothing stands there;
  // NameTaken leaves it staged for `commit` (see platform::StagedFile).
  platform::StagedFile::CommitNew commitIfFree(std::string_view entryName);
  // Removes what was staged.
  void discard() { file_.discard(); }

 private:
  const platform::OutputFolder& folder_;
  const uint64_t limit_;
  const bool unnamed_;
  uint64_t written_ = 0;
  bool offered_ = false;
  bool complete_ = false;
  platform::StagedFile file_;
};

}  // namespace pel::decode
