// The checksum pass over the unpacked files, and the last step, which gives
// every file the times and the read-only attribute stored in the list.
//
// Times and attributes come last, after the checksum pass has read the files
// back: so the stored last-access time wins, and a read-only file was still
// writable while anything was done to it. Linux keeps no settable creation
// time, so the first of the three stored times is not applied.
#include "crypto/file_checksum.h"
#include "decode/decode_job.h"
#include "decode/job_lines.h"

namespace pel::decode {

AdvanceResult DecodeJob::advanceCheckFile() {
  inputFile_.close();
  const std::vector<archive::FileEntry>& files = archive_.files;
  do {
    ++curFile_;
  } while (curFile_ < files.size() && files[curFile_].name.empty());
  if (curFile_ >= files.size()) return AdvanceResult::NoMore;
  return inputFile_.open(outputPathOf(files[curFile_].name), false) ? AdvanceResult::Opened
                                                                    : AdvanceResult::Failed;
}

void DecodeJob::checkFiles() {
  const std::vector<archive::FileEntry>& files = archive_.files;
  allFilesOk_ = true;
  curFile_ = 0;
  log_.addLine(cp932Text(lines::CrcStart));
  while (curFile_ < files.size() && files[curFile_].name.empty()) ++curFile_;
  if (curFile_ >= files.size()) {
    log_.addLine(cp932Text(lines::CrcEnd));
    return;
  }
  crypto::FileChecksum16 checksum;
  if (!inputFile_.open(outputPathOf(files[curFile_].name), false)) {
    log_.failJob(cp932Text(lines::FileError6));
  }
  std::vector<uint8_t> buffer(ChunkSize);
  for (;;) {
    for (;;) {
      const size_t n = inputFile_.read(buffer.data(), ChunkSize);
      if (n == 0) break;
      checksum.update(buffer.data(), n);
    }
    const archive::FileEntry& entry = files[curFile_];
    // A read error ends the reading like the end of the file; the value
    // then differs from the stored one unless the data happened to match.
    const bool readFailed = std::ferror(inputFile_.handle()) != 0;
    if (!readFailed && checksum.currentValue() == entry.checksum) {
      log_.addLine(cp932Text(lines::MarkGood) + entry.name);
    } else {
      log_.addLine(cp932Text(lines::MarkBad) + entry.name);
      allFilesOk_ = false;
    }
    checksum.reset();
    const AdvanceResult next = advanceCheckFile();
    if (next == AdvanceResult::Failed) log_.failJob(cp932Text(lines::FileError7));
    log_.pumpMessages();
    if (next == AdvanceResult::NoMore) break;
  }
  log_.addLine(cp932Text(allFilesOk_ ? lines::AllFilesGood : lines::SomeFilesFailed));
}

void DecodeJob::restoreAttributes() {
  constexpr uint8_t kReadOnly = 0x01;
  for (const archive::FileEntry& entry : archive_.files) {
    const std::string path = outputPathOf(entry.name);
    // Only the files the job wrote; the destination folder itself (an empty
    // name) keeps its own times and permissions.
    if (platform::pathKind(path) != platform::PathKind::File) continue;
    platform::setFileTimes(path, entry.lastAccessTime, entry.lastWriteTime);
    platform::setReadOnly(path, (entry.attributes & kReadOnly) != 0);
  }
}

}  // namespace pel::decode
