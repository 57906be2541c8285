// Deciphering the stream and unpacking every entry's cabinet from it.
//
// One `PayloadStream` runs through the data of all volumes; each entry's
// piece is handed to the cabinet engine as it is deciphered (stream_cabinet.h)
// and the member's bytes go straight to where the entry belongs: a new
// temporary file beside the entry's path, renamed onto it when the member is
// complete; or the job's sink; or nowhere, in a test. No cabinet is written,
// the member is written once, and its checksum is computed on the way, so the
// checksum pass need not read the file back. Entries that were not selected
// are read past.
//
// The lines are those of the job that writes each cabinet first: the entry's
// name when its piece is complete and unpacked, "ファイルエラー5" after it
// when the piece was no usable cabinet, the stream's failures
// ("ファイルエラー4", a short stream) before any name.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "crypto/file_checksum.h"
#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "decode/payload_stream.h"
#include "decode/stream_cabinet.h"
#include "decode/unpacking_member.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/fs_ops.h"

namespace pel::decode {
namespace {

// Counts, checks and forwards the member's bytes, never more than the list
// announces for the entry.
class EntryWriter : public MemberOutput {
 public:
  EntryWriter(uint64_t limit, ProgressObserver* progress, uint64_t& done)
      : limit_(limit), progress_(progress), done_(done) {}

  // Runs after every write with the bytes written so far.
  std::function<void(uint64_t)> onWritten;

  bool begin(uint64_t statedSize) final {
    // A member that says it is larger than the list announces fails the entry.
    if (statedSize > limit_) return false;
    if (!open(statedSize)) {
      writeFailed_ = true;
      return false;
    }
    return true;
  }
  bool write(const uint8_t* data, size_t size) final {
    if (size > limit_ - written_) return false;
    checksum_.update(data, size);
    written_ += size;
    done_ += size;
    if (progress_) progress_->advanced(done_);
    if (!put(data, size)) {
      writeFailed_ = true;
      return false;
    }
    if (onWritten) onWritten(written_);
    return true;
  }
  bool finish() final {
    if (!complete()) {
      writeFailed_ = true;
      return false;
    }
    return true;
  }

  uint16_t checksum() const { return checksum_.currentValue(); }
  // The output refused a write (full disk, size limit of the process, sink).
  bool writeFailed() const { return writeFailed_; }

 protected:
  virtual bool open(uint64_t) { return true; }
  virtual bool put(const uint8_t* data, size_t size) = 0;
  virtual bool complete() = 0;

 private:
  uint64_t limit_;
  ProgressObserver* progress_;
  uint64_t& done_;
  uint64_t written_ = 0;
  bool writeFailed_ = false;
  crypto::FileChecksum16 checksum_;
};

class DiscardWriter final : public EntryWriter {
 public:
  using EntryWriter::EntryWriter;

 private:
  bool put(const uint8_t*, size_t) override { return true; }
  bool complete() override { return true; }
};

class SinkWriter final : public EntryWriter {
 public:
  SinkWriter(EntrySink& sink, uint64_t limit, ProgressObserver* progress, uint64_t& done)
      : EntryWriter(limit, progress, done), sink_(sink) {}

 private:
  bool put(const uint8_t* data, size_t size) override { return sink_.write(data, size); }
  bool complete() override { return sink_.endEntry(); }
  EntrySink& sink_;
};

// The member staged in the entry's folder (decode/unpacking_member.h).
class FileWriter final : public EntryWriter {
 public:
  FileWriter(UnpackingMember& member, uint64_t limit, ProgressObserver* progress, uint64_t& done)
      : EntryWriter(limit, progress, done), member_(member) {}
  void abandon() override { member_.closeAbandoned(); }

 private:
  bool open(uint64_t statedSize) override {
    return member_.offer(UnpackingMemberName, statedSize) > 0;
  }
  bool put(const uint8_t* data, size_t size) override {
    return member_.write(data, uint32_t(size)) == int32_t(size);
  }
  bool complete() override { return member_.closeComplete(); }
  UnpackingMember& member_;
};

[[noreturn]] void failStream(ProgressLog& log, PayloadStream::Failure failure) {
  switch (failure) {
    case PayloadStream::Failure::FirstVolume:
      log.failJob(cp932Text(lines::PayloadFirstVolumeFailed));
    case PayloadStream::Failure::NextVolume:
      log.failJob(cp932Text(lines::PayloadNextVolumeFailed));
    default:
      // The volumes hold less than the stored lengths promise.
      log.failJob(cp932Text(lines::StreamShort));
  }
}

}  // namespace

void DecodeJob::startEntryProgress() {
  const archive::FileEntry& entry = archive_.files[curFile_];
  progress_.active = true;
  progress_.name = platform::cp932ToUtf8(entry.name);
  progress_.stored = archive_.storedLengths[curFile_];
  progress_.total = progress_.stored + entry.size;
  progress_.deciphered = progress_.unpacked = 0;
}

void DecodeJob::reportEntryProgress() {
  if (!progress_.active || progress_.total == 0) return;
  // The size comes from the file list; the entry is done only when its
  // member is in place, whatever the cabinet writes.
  const uint64_t done = std::min(progress_.deciphered + progress_.unpacked, progress_.total - 1);
  log_.entryProgress(progress_.name, done, progress_.total);
}

void DecodeJob::finishEntryProgress() {
  if (!progress_.active) return;
  progress_.active = false;
  log_.entryProgress(progress_.name, progress_.total, progress_.total);
}

void DecodeJob::decryptPayload() {
  curVolume_ = 0;
  curFile_ = 0;
  log_.addLine(cp932Text(lines::DecodeStart));
  const std::vector<archive::FileEntry>& files = archive_.files;
  if (files.empty()) return;
  if (archive_.storedLengths.size() != files.size()) log_.failJob(cp932Text(lines::ListError));

  checksumKnown_.assign(files.size(), false);
  wroteFile_.assign(files.size(), false);
  checksums_.assign(files.size(), 0);
  bytesTotal_ = bytesDone_ = 0;
  for (size_t i = 0; i < files.size(); ++i)
    if (isSelected(i)) bytesTotal_ += files[i].size;
  if (options_.progress) options_.progress->started(bytesTotal_);

  // Reading ahead on a second thread pays when there is a second core.
  const bool readAhead = std::thread::hardware_concurrency() > 1;
  PayloadStream stream(
      *archive_.engine, volumes_, [this] { log_.pumpMessages(); }, readAhead);
  if (!stream.open()) log_.failJob(cp932Text(lines::PayloadFirstVolumeFailed));
  bool first = true;
  for (curFile_ = 0; curFile_ < files.size(); ++curFile_) {
    decodeEntry(stream, first);
    if (isSelected(curFile_)) first = false;
  }
  stream.close();
  if (options_.progress) options_.progress->finished();
}

void DecodeJob::decodeEntry(PayloadStream& stream, bool first) {
  const archive::FileEntry& entry = archive_.files[curFile_];
  const uint64_t piece = archive_.storedLengths[curFile_];
  if (!isSelected(curFile_)) {
    if (!stream.skip(piece)) failStream(log_, stream.failure());
    return;
  }

  const std::string_view noOutputLine = first ? lines::FirstOutputOpenFailed : lines::EntryFailed;
  std::unique_ptr<EntryWriter> writer;
  std::optional<UnpackingMember> member;
  if (options_.testOnly) {
    writer = std::make_unique<DiscardWriter>(entry.size, options_.progress, bytesDone_);
  } else if (options_.sink) {
    if (!options_.sink->beginEntry(curFile_, entry)) log_.failJob(cp932Text(noOutputLine));
    writer =
        std::make_unique<SinkWriter>(*options_.sink, entry.size, options_.progress, bytesDone_);
  } else {
    if (!openEntryFolder()) log_.failJob(cp932Text(noOutputLine));
    member.emplace(entryFolder_, entry.size,
                   curFile_ < nameWasFree_.size() && nameWasFree_[curFile_]);
    writer = std::make_unique<FileWriter>(*member, entry.size, options_.progress, bytesDone_);
  }

  startEntryProgress();
  writer->onWritten = [this](uint64_t unpacked) {
    progress_.unpacked = unpacked;
    reportEntryProgress();
  };
  cab::CabError error;
  const StreamCabinetResult result = unpackStreamedCabinet(
      stream, piece, *writer,
      [this](uint64_t deciphered) {
        progress_.deciphered = deciphered;
        reportEntryProgress();
      },
      error);
  if (result != StreamCabinetResult::Unpacked && member) member->discard();
  switch (result) {
    case StreamCabinetResult::StreamFailed:
      failStream(log_, stream.failure());
    case StreamCabinetResult::CabinetFailed:
      if (writer->writeFailed()) log_.failJob(entry.name + cp932Text(lines::WriteFailedSuffix));
      log_.addLine(entry.name);
      log_.failJob(cp932Text(lines::EntryFailed));
    case StreamCabinetResult::Unpacked:
      break;
  }
  if (member) {
    // The name is checked again right before it is taken: a volume of this
    // archive that stands there now is never replaced.
    bool committed = false;
    switch (member->commitIfFree(entryLeaf_)) {
      case platform::StagedFile::CommitNew::Committed:
        committed = true;
        break;
      case platform::StagedFile::CommitNew::NameTaken:
        committed =
            !isOwnVolume(entryFolder_.fileIdentityOf(entryLeaf_)) && member->commit(entryLeaf_);
        break;
      case platform::StagedFile::CommitNew::Failed:
        break;
    }
    if (!committed) {
      member->discard();
      log_.addLine(entry.name);
      log_.failJob(cp932Text(lines::EntryFailed));
    }
    wroteFile_[curFile_] = true;
  }
  finishEntryProgress();
  checksums_[curFile_] = writer->checksum();
  checksumKnown_[curFile_] = true;
  log_.addLine(entry.name);
  log_.pumpMessages();
}

}  // namespace pel::decode
