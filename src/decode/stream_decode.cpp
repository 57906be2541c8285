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
#include <cerrno>
#include <cstring>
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
    if (statedSize > limit_) {
      oversize_ = statedSize;
      return false;
    }
    if (!open(statedSize)) return failed();
    return true;
  }
  bool write(const uint8_t* data, size_t size) final {
    if (size > limit_ - written_) {
      oversize_ = written_ + size;
      return false;
    }
    checksum_.update(data, size);
    written_ += size;
    done_ += size;
    if (progress_) progress_->advanced(done_);
    if (!put(data, size)) return failed();
    if (onWritten) onWritten(written_);
    return true;
  }
  bool finish() final {
    if (!complete()) return failed();
    return true;
  }

  uint16_t checksum() const { return checksum_.currentValue(); }
  // The output refused a write (full disk, size limit of the process, sink),
  // and the system's error then (0 when it gave none).
  bool writeFailed() const { return writeFailed_; }
  int writeError() const { return writeError_; }
  // The size the member claimed or reached past the list's size (0: none).
  uint64_t oversize() const { return oversize_; }
  uint64_t limit() const { return limit_; }

 protected:
  virtual bool open(uint64_t) { return true; }
  virtual bool put(const uint8_t* data, size_t size) = 0;
  virtual bool complete() = 0;

 private:
  uint64_t limit_;
  ProgressObserver* progress_;
  uint64_t& done_;
  bool failed() {
    writeFailed_ = true;
    writeError_ = errno;
    return false;
  }

  uint64_t written_ = 0;
  uint64_t oversize_ = 0;
  bool writeFailed_ = false;
  int writeError_ = 0;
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
    return member_.offer(kUnpackingMemberName, statedSize) > 0;
  }
  bool put(const uint8_t* data, size_t size) override {
    return member_.write(data, uint32_t(size)) == int32_t(size);
  }
  bool complete() override { return member_.closeComplete(); }
  UnpackingMember& member_;
};

}  // namespace

void DecodeJob::failStream(const PayloadStream& stream) {
  switch (stream.failure()) {
    case PayloadStream::Failure::FirstVolume:
      if (!volumes_.empty()) {
        FailureDetail detail = volumeFailure(volumes_[0], "data");
        detail.reason = "cannot be read";
        noteFailure(std::move(detail));
      }
      log_.failJob(cp932Text(lines::kPayloadFirstVolumeFailed));
    case PayloadStream::Failure::NextVolume: {
      FailureDetail detail;
      detail.field = "data";
      detail.reason = "a later volume cannot be read";
      noteFailure(std::move(detail));
      log_.failJob(cp932Text(lines::kPayloadNextVolumeFailed));
    }
    default: {
      // The volumes hold less than the stored lengths promise.
      FailureDetail detail = entryFailure(curFile_, "stored length");
      detail.reason = "the volumes' data ends at byte " + std::to_string(stream.position()) +
                      " of the stream, inside this entry";
      noteFailure(std::move(detail));
      log_.failJob(cp932Text(lines::kStreamShort));
    }
  }
}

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
  log_.addLine(cp932Text(lines::kDecodeStart));
  const std::vector<archive::FileEntry>& files = archive_.files;
  if (files.empty()) return;
  if (archive_.storedLengths.size() != files.size()) {
    FailureDetail detail;
    detail.field = "file list";
    detail.reason = std::to_string(archive_.storedLengths.size()) + " stored lengths for " +
                    std::to_string(files.size()) + " entries";
    noteFailure(std::move(detail));
    log_.failJob(cp932Text(lines::kListError));
  }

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
  if (!stream.open()) failStream(stream);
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
    if (!stream.skip(piece)) failStream(stream);
    return;
  }

  const std::string_view noOutputLine = first ? lines::kFirstOutputOpenFailed : lines::kEntryFailed;
  std::unique_ptr<EntryWriter> writer;
  std::optional<UnpackingMember> member;
  if (options_.testOnly) {
    writer = std::make_unique<DiscardWriter>(entry.size, options_.progress, bytesDone_);
  } else if (options_.sink) {
    if (!options_.sink->beginEntry(curFile_, entry)) {
      noteFailure(entryFailure(curFile_, "output refused"));
      log_.failJob(cp932Text(noOutputLine));
    }
    writer =
        std::make_unique<SinkWriter>(*options_.sink, entry.size, options_.progress, bytesDone_);
  } else {
    if (!openEntryFolder()) {
      const int error = errno;
      FailureDetail detail = entryFailure(curFile_, "cannot make or open its folder");
      if (error != 0) detail.reason = std::strerror(error);
      noteFailure(std::move(detail));
      log_.failJob(cp932Text(noOutputLine));
    }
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
      failStream(stream);
    case StreamCabinetResult::CabinetFailed: {
      if (writer->writeFailed()) {
        FailureDetail detail = entryFailure(curFile_, "write failed");
        if (writer->writeError() != 0) detail.reason = std::strerror(writer->writeError());
        noteFailure(std::move(detail));
        log_.failJob(entry.name + cp932Text(lines::kWriteFailedSuffix));
      }
      FailureDetail detail = entryFailure(curFile_, "");
      if (writer->oversize() != 0) {
        detail.field = "member size";
        detail.found = std::to_string(writer->oversize());
        detail.expected = "at most " + std::to_string(writer->limit());
      } else if (error.present && error.field != nullptr) {
        detail.field = "cabinet";
        detail.reason = cab::describeCabError(error);
      } else if (error.present) {
        detail.field = "cabinet";
        detail.reason = cab::cabErrorName(error.code);
      } else {
        detail.field = "cabinet";
        detail.reason = "holds no member to unpack";
      }
      noteFailure(std::move(detail));
      log_.addLine(entry.name);
      log_.failJob(cp932Text(lines::kEntryFailed));
    }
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
      const int commitError = errno;
      FailureDetail detail = entryFailure(curFile_, "");
      if (!member->complete()) {
        detail.field = "write failed";
      } else {
        detail.field = "putting the file in place failed";
        if (commitError != 0) detail.reason = std::strerror(commitError);
      }
      noteFailure(std::move(detail));
      member->discard();
      log_.addLine(entry.name);
      log_.failJob(cp932Text(lines::kEntryFailed));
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
