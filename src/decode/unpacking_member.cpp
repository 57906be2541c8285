/*
 * Guards the one cabinet member that reaches disk: offer makes its staged file, write caps it at
 * the announced size, and only a clean closeComplete lets commit or commitIfFree name it;
 * otherwise it is discarded.
 */
#include "decode/unpacking_member.h"

namespace pel::decode {

int UnpackingMember::offer(std::string_view storedName, uint64_t memberSize) {
  // offered_ is set before the size check, so a rejected member still blocks any later one of the
  // same name.
  if (storedName != kUnpackingMemberName || offered_) return 0;
  offered_ = true;
  if (memberSize > limit_ || !(unnamed_ ? file_.createUnnamed(folder_) : file_.create(folder_)))
    return -1;
  // Handle 0 would read as "skip" to the engine.
  if (file_.descriptor() == 0) {
    file_.discard();
    return -1;
  }
  return file_.descriptor();
}

int32_t UnpackingMember::write(const void* data, uint32_t count) {
  // With limit 100 and 90 written, a count of 11 fails here.
  if (!file_.isOpen() || count > limit_ - written_) {
    file_.markFailed();
    return -1;
  }
  if (!file_.write(data, count)) return -1;
  written_ += count;
  return int32_t(count);
}

bool UnpackingMember::closeComplete() {
  if (!file_.isOpen()) return false;
  complete_ = file_.finish();
  return complete_;
}

bool UnpackingMember::closeAbandoned() {
  // Cleared first, so a later commit discards the file even when this close succeeds.
  complete_ = false;
  return file_.isOpen() && file_.finish();
}

bool UnpackingMember::commit(std::string_view entryName) {
  if (!complete_) {
    file_.discard();
    return false;
  }
  return file_.commit(entryName);
}

}  // namespace pel::decode

namespace pel::decode {

platform::StagedFile::CommitNew UnpackingMember::commitIfFree(std::string_view entryName) {
  if (!complete_) {
    file_.discard();
    return platform::StagedFile::CommitNew::Failed;
  }
  return file_.commitIfFree(entryName);
}

}  // namespace pel::decode
