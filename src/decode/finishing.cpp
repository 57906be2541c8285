// The checksum pass over the unpacked files, and the last step, which gives
// every file the times and the read-only attribute stored in the list.
//
// Times and attributes come last, after the checksum pass has read the files
// back: so the stored last-access time wins, and a read-only file was still
// writable while anything was done to it. Linux keeps no settable creation
// time, so the first of the three stored times is not applied.
#include <cerrno>
#include <cstring>

#include "crypto/file_checksum.h"
#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "platform/fs_ops.h"

namespace pel::decode {

AdvanceResult DecodeJob::advanceCheckFile() {
  inputFile_.close();
  const std::vector<archive::FileEntry>& files = archive_.files;
  do {
    ++curFile_;
  } while (curFile_ < files.size() && (files[curFile_].name.empty() || !isSelected(curFile_)));
  if (curFile_ >= files.size()) return AdvanceResult::NoMore;
  return AdvanceResult::Opened;
}

bool DecodeJob::checksumHolds(size_t index, bool& opened, uint16_t& found) {
  const archive::FileEntry& entry = archive_.files[index];
  const bool known = index < checksumKnown_.size() && checksumKnown_[index];
  if (known) found = checksums_[index];
  if (known && !writesFiles()) {
    opened = true;
    return checksums_[index] == entry.checksum;
  }
  const std::string path = outputPathOf(entry.name);
  if (known) {
    // Computed while the file was written: it only has to be there still.
    opened = platform::pathKind(path) == platform::PathKind::File;
    return opened && checksums_[index] == entry.checksum;
  }
  opened = inputFile_.open(path, false);
  if (!opened) return false;
  crypto::FileChecksum16 checksum;
  std::vector<uint8_t> buffer(kChunkSize);
  for (;;) {
    const size_t n = inputFile_.read(buffer.data(), kChunkSize);
    if (n == 0) break;
    checksum.update(buffer.data(), n);
  }
  // A read error ends the reading like the end of the file; the value
  // then differs from the stored one unless the data happened to match.
  const bool readFailed = inputFile_.failed();
  inputFile_.close();
  found = checksum.currentValue();
  return !readFailed && checksum.currentValue() == entry.checksum;
}

void DecodeJob::checkFiles() {
  const std::vector<archive::FileEntry>& files = archive_.files;
  allFilesOk_ = true;
  curFile_ = 0;
  log_.addLine(cp932Text(lines::kCrcStart));
  while (curFile_ < files.size() && (files[curFile_].name.empty() || !isSelected(curFile_)))
    ++curFile_;
  if (curFile_ >= files.size()) {
    log_.addLine(cp932Text(lines::kCrcEnd));
    return;
  }
  bool first = true;
  for (;;) {
    bool opened = false;
    uint16_t found = 0;
    const bool holds = checksumHolds(curFile_, opened, found);
    if (!opened) {
      FailureDetail detail = entryFailure(curFile_, "open for the checksum check");
      detail.reason = std::strerror(errno);
      noteFailure(std::move(detail));
      log_.failJob(
          cp932Text(first ? lines::kFileCheckFirstOpenFailed : lines::kFileCheckNextOpenFailed));
    }
    first = false;
    const archive::FileEntry& entry = files[curFile_];
    if (holds) {
      log_.addLine(cp932Text(lines::kMarkGood) + entry.name);
    } else {
      FailureDetail detail = entryFailure(curFile_, "checksum");
      detail.found = hexValue(found);
      detail.expected = hexValue(entry.checksum);
      noteFailure(std::move(detail));
      log_.addLine(cp932Text(lines::kMarkBad) + entry.name);
      allFilesOk_ = false;
    }
    const AdvanceResult next = advanceCheckFile();
    log_.pumpMessages();
    if (next == AdvanceResult::NoMore) break;
  }
  log_.addLine(cp932Text(allFilesOk_ ? lines::kAllFilesGood : lines::kSomeFilesFailed));
}

void DecodeJob::restoreAttributes() {
  constexpr uint8_t kReadOnly = 0x01;
  if (!writesFiles()) return;
  for (size_t i = 0; i < archive_.files.size(); ++i) {
    const archive::FileEntry& entry = archive_.files[i];
    if (!isSelected(i)) continue;
    const std::string path = outputPathOf(entry.name);
    const bool readOnly = (entry.attributes & kReadOnly) != 0;
    // Only the files the job wrote; the destination folder itself (an empty
    // name) keeps its own times and permissions. A file this job made new is
    // writable by its owner already.
    const bool madeNew = i < wroteFile_.size() && wroteFile_[i];
    if (!madeNew && platform::pathKind(path) != platform::PathKind::File) continue;
    platform::setFileTimes(path, entry.lastAccessTime, entry.lastWriteTime);
    if (readOnly || !madeNew) platform::setReadOnly(path, readOnly);
  }
}

}  // namespace pel::decode
