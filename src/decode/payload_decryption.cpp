// Making the cipher and proving the key, then deciphering the one CBC stream
// of all volumes into one cabinet per entry.
//
// The stream is the data ranges of the volumes in order; a volume's data range
// runs from its data offset to the start of its 16-byte tail. It is cut by the
// stored lengths into pieces, one per entry, each written at the entry's path
// and unpacked there as soon as it is complete. One ChunkSize buffer serves
// reading, deciphering in place and writing. When a read runs past the end of
// a piece, the bytes after it are given back by seeking, so the next piece
// starts exactly with them; when a read reaches the tail, the tail's bytes are
// cut off before anything is deciphered. Stored lengths and data ranges are
// whole numbers of 8-byte blocks, so each decrypt call ends on a block
// boundary and the chain stays in step across pieces and volumes.
#include <algorithm>
#include <new>
#include <span>

#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "decode/name_guard.h"
#include "platform/codepage.h"
#include "platform/file_info.h"
#include "platform/folders.h"
#include "platform/native_path.h"

namespace pel::decode {

void DecodeJob::openCipher() {
  try {
    archive_.engine = std::make_unique<crypto::Cast128Engine>();
  } catch (const std::bad_alloc&) {
    log_.failJob(cp932Text(lines::EngineOpenFailed));
  }
  log_.addLine(cp932Text(lines::MakingKey));
  crypto::CipherEngine& engine = *archive_.engine;
  const bool keyed = archive_.keySource == archive::KeySource::KeyFile
                         ? engine.setKeyFromFile(archive_.keyText, 0)
                         : engine.setKeyFromText(archive_.keyText, 0);
  if (!keyed) log_.failJob(cp932Text(lines::KeyFailed));
  if (!archive_.checkKey()) log_.failJob(cp932Text(lines::WrongKey));
  if (archive_.header.has(archive::flags::FileListEnciphered)) {
    if (!archive_.loadFileList().ok()) log_.failJob(cp932Text(lines::ListError));
  }
  log_.pumpMessages();
}

uint64_t DecodeJob::seekToData(std::string_view failLine) {
  const archive::VolumeInfo& info = volumes_[curVolume_].info;
  const auto length = platform::fileSize(inputFile_);
  if (!length || !info.hasDataRange(*length) || !inputFile_.seek(info.dataOffset())) {
    log_.failJob(cp932Text(failLine));
  }
  dataEnd_ = *length - TailSize;
  return info.dataOffset();
}

void DecodeJob::startEntryProgress() {
  const archive::FileEntry& entry = archive_.files[curFile_];
  progress_.active = true;
  progress_.name = platform::cp932ToUtf8(entry.name);
  progress_.stored = archive_.storedLengths[curFile_];
  progress_.total = progress_.stored + entry.size;
  progress_.unpacked = 0;
}

void DecodeJob::finishEntryProgress() {
  if (!progress_.active) return;
  progress_.active = false;
  log_.entryProgress(progress_.name, progress_.total, progress_.total);
}

void DecodeJob::noteUnpacked(uint64_t bytes) {
  if (!progress_.active || progress_.total == 0) return;
  progress_.unpacked += bytes;
  // The size comes from the file list; the entry is done only when its
  // member is in place, whatever the cabinet writes.
  const uint64_t done = std::min(progress_.stored + progress_.unpacked, progress_.total - 1);
  log_.entryProgress(progress_.name, done, progress_.total);
}

bool DecodeJob::openCurrentOutput() {
  startEntryProgress();
  const Bytes& name = archive_.files[curFile_].name;
  if (!destinationFolder_.isOpen() &&
      (!platform::ensureNativeFolder(destination_) || !destinationFolder_.open(destination_))) {
    return false;
  }
  const std::string native = entryRelativePath(name);
  const size_t k = native.rfind('/');
  const std::string_view parent =
      k == std::string::npos ? std::string_view() : std::string_view(native).substr(0, k);
  entryLeaf_ = k == std::string::npos ? native : native.substr(k + 1);
  if (entryLeaf_.empty() || entryLeaf_ == "." || entryLeaf_ == "..") return false;
  switch (destinationFolder_.openBelow(parent, true, entryFolder_)) {
    case platform::WalkResult::Ok:
      break;
    case platform::WalkResult::Link:
      log_.failJob(cp932Text(lines::LinkInPathPrefix) + name);
    default:
      return false;
  }
  return cabinet_.create(entryFolder_);
}

void DecodeJob::decryptPayload() {
  curVolume_ = 0;
  curFile_ = 0;
  log_.addLine(cp932Text(lines::DecodeStart));
  const std::vector<archive::FileEntry>& files = archive_.files;
  if (files.empty()) return;
  if (archive_.storedLengths.size() != files.size()) log_.failJob(cp932Text(lines::ListError));

  if (openVolumeAt(0) != AdvanceResult::Opened) log_.failJob(cp932Text(lines::FileError2));
  uint64_t position = seekToData(lines::FileError2);
  uint64_t expected = archive_.storedLengths[0];
  uint64_t written = 0;
  if (!openCurrentOutput()) log_.failJob(cp932Text(lines::FileError3));

  crypto::CipherEngine& engine = *archive_.engine;
  std::vector<uint8_t> buffer(ChunkSize);
  for (;;) {
    const size_t n = inputFile_.read(buffer.data(), ChunkSize);
    bool atVolumeEnd = false;
    uint64_t take = 0;
    if (n > 0) {
      if (position + n > dataEnd_) {
        atVolumeEnd = true;
        take = dataEnd_ - position;
      } else {
        take = n;
      }
      position += n;
    } else {
      atVolumeEnd = true;
    }

    bool fileDone = false;
    size_t length = 0;
    if (written + take >= expected) {
      // The piece ends inside this read: give back what follows it.
      length = size_t(expected - written);
      position -= n - length;
      if (n != length && !inputFile_.seek(position)) log_.failJob(cp932Text(lines::FileError4));
      fileDone = true;
    } else {
      written += take;
      length = size_t(take);
      if (atVolumeEnd) {
        log_.pumpMessages();
        switch (advanceVolume()) {
          case AdvanceResult::Opened:
            position = seekToData(lines::FileError4);
            break;
          case AdvanceResult::Failed:
            log_.failJob(cp932Text(lines::FileError4));
          case AdvanceResult::NoMore:
            // The volumes hold less than the stored lengths promise.
            log_.failJob(cp932Text(lines::StreamShort));
        }
      }
    }

    if (length > 0) {
      engine.decrypt(std::span<uint8_t>(buffer.data(), buffer.size()), length);
      if (!cabinet_.write(buffer.data(), length)) {
        log_.failJob(files[curFile_].name + cp932Text(lines::WriteFailedSuffix));
      }
    }
    if (!fileDone) log_.entryProgress(progress_.name, written, progress_.total);

    if (fileDone) {
      if (!cabinet_.finish()) {
        cabinet_.discard();
        log_.failJob(files[curFile_].name + cp932Text(lines::WriteFailedSuffix));
      }
      log_.addLine(files[curFile_].name);
      log_.pumpMessages();
      switch (advanceOutputFile()) {
        case AdvanceResult::Opened:
          written = 0;
          expected = archive_.storedLengths[curFile_];
          break;
        case AdvanceResult::NoMore:
          inputFile_.close();
          return;
        case AdvanceResult::Failed:
          log_.failJob(cp932Text(lines::FileError5));
      }
    }
  }
}

AdvanceResult DecodeJob::advanceOutputFile() {
  if (cabinet_.isOpen() && !cabinet_.finish()) {
    cabinet_.discard();
    return AdvanceResult::Failed;
  }
  if (!unpackEntry(archive_.files[curFile_])) return AdvanceResult::Failed;
  finishEntryProgress();
  ++curFile_;
  if (curFile_ >= archive_.files.size() || curFile_ >= archive_.storedLengths.size()) {
    return AdvanceResult::NoMore;
  }
  return openCurrentOutput() ? AdvanceResult::Opened : AdvanceResult::Failed;
}

}  // namespace pel::decode
