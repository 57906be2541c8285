// Finding the continuation volumes beside the primary one and checking every
// volume's 16-bit checksum against its trailer.
//
// The checksum of a volume covers the bytes from its start up to its 16-byte
// tail; the tail itself (filler and trailer) never counts. A missing, unreadable
// or damaged volume only clears `allFilesOk` here; the driver then stops the
// job before anything is written. Only regular files are volumes: anything
// else (a FIFO, a device, a folder) counts as missing, and no open waits.
//
// A header may name one file many times (the archive itself, say, thousands
// of times). Each volume's trailer is read without the header behind it, and
// each distinct file is read for its checksum once: the step stays linear in
// the number of names and the size of the files.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "crypto/file_checksum.h"
#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "platform/codepage.h"
#include "platform/file_info.h"
#include "platform/native_path.h"

namespace pel::decode {

void DecodeJob::findVolumes() {
  log_.addLine(cp932Text(lines::kGettingInfo));
  // Volume names are relative to the primary volume's folder, whatever the
  // current folder of the process.
  struct Found {
    Bytes name;
    std::string path;
    size_t number;
  };
  std::vector<Found> found;
  const std::vector<Bytes>& names = archive_.volumeNames;
  for (size_t i = 0; i < names.size(); ++i) {
    const Bytes& name = names[i];
    const std::string path = archive_.volumePath(name);
    // An empty name names no file (the folder it would resolve to is none),
    // and only a regular file is a volume.
    if (name.empty() || !platform::isRegularFile(path)) {
      JobVolume missing{platform::cp932ToUtf8(name), path, {}, i + 1};
      FailureDetail detail = volumeFailure(missing, "missing");
      if (!name.empty() && platform::anythingAt(path)) detail.reason = "not a regular file";
      noteFailure(std::move(detail));
      log_.addLine(cp932Text(lines::kMarkMissing) + name);
      allFilesOk_ = false;
      continue;
    }
    found.push_back({name, path, i + 1});
  }
  if (found.empty()) return;
  for (const Found& volume : found) {
    // Read through an object of its own, so that a volume that is a primary
    // one after all cannot replace this archive's header.
    archive::SelfArchive probe(volume.path);
    archive::VolumeInfo info;
    const archive::ReadStatus status = probe.openVolume(info, volume.path, false);
    JobVolume kept{platform::cp932ToUtf8(volume.name), volume.path, info, volume.number};
    if (status.ok()) {
      volumes_.push_back(std::move(kept));
    } else {
      FailureDetail detail = volumeFailure(kept, "trailer");
      detail.reason = "not a volume";
      noteFailure(std::move(detail));
      log_.addLine(cp932Text(lines::kMarkBad) + volume.name);
      allFilesOk_ = false;
    }
  }
  log_.pumpMessages();
}

AdvanceResult DecodeJob::openVolumeAt(size_t index) {
  inputFile_.close();
  curVolume_ = index;
  if (curVolume_ >= volumes_.size()) return AdvanceResult::NoMore;
  return platform::openRegularFile(inputFile_, volumes_[curVolume_].path) ? AdvanceResult::Opened
                                                                          : AdvanceResult::Failed;
}

AdvanceResult DecodeJob::advanceVolume() {
  return openVolumeAt(curVolume_ + 1);
}

void DecodeJob::checkVolumes() {
  const std::string& modulePath = archive_.modulePath;
  volumes_.push_back({platform::fileNameOf(modulePath), modulePath, archive_.ownVolume,
                      archive_.volumeNames.size() + 1});
  log_.addLine(cp932Text(lines::kOwnFileCheck));

  crypto::FileChecksum16 checksum;
  if (openVolumeAt(0) != AdvanceResult::Opened) {
    FailureDetail detail = volumeFailure(volumes_[0], "open");
    detail.reason = std::strerror(errno);
    noteFailure(std::move(detail));
    log_.addUtf8Line(volumes_[0].displayName + std::string(lines::kCannotOpenSuffix));
    throw JobFailure{};
  }
  std::vector<uint8_t> buffer(kChunkSize);
  std::vector<bool> damaged(volumes_.size(), false);
  // The checksum of each distinct file read so far, and whether it was read whole.
  std::map<std::pair<platform::FileIdentity, uint64_t>, std::pair<uint16_t, bool>> known;
  for (;;) {
    const size_t index = curVolume_;
    const uint64_t length = platform::fileSize(inputFile_).value_or(0);
    const auto identity = platform::fileIdentity(inputFile_);
    uint64_t left = length >= kTailSize ? length - kTailSize : 0;
    uint16_t value = 0;
    const auto seen = identity ? known.find({*identity, length}) : known.end();
    if (seen != known.end()) {
      value = seen->second.first;
      left = seen->second.second ? 0 : 1;
    } else {
      while (left > 0) {
        const size_t n =
            inputFile_.read(buffer.data(), size_t(std::min<uint64_t>(kChunkSize, left)));
        if (n == 0) break;  // shorter than it said: the value will not match
        checksum.update(buffer.data(), n);
        left -= n;
      }
      value = checksum.currentValue();
      checksum.reset();
      if (identity) known[{*identity, length}] = {value, left == 0};
    }
    const AdvanceResult next = advanceVolume();
    if (next == AdvanceResult::Failed) {
      FailureDetail detail = volumeFailure(volumes_[curVolume_], "open");
      detail.reason = std::strerror(errno);
      noteFailure(std::move(detail));
      log_.failJob(cp932Text(lines::kVolumeCheckNextOpenFailed));
    }
    const JobVolume& kept = volumes_[index];
    if (left == 0 && value == kept.info.volumeChecksum) {
      log_.addUtf8Line(std::string(lines::kMarkGood) + kept.displayName);
    } else {
      FailureDetail detail = volumeFailure(kept, "checksum");
      if (left == 0) {
        detail.found = hexValue(value);
        detail.expected = hexValue(kept.info.volumeChecksum);
      } else {
        detail.reason = "the file ends before the length it had when opened";
      }
      noteFailure(std::move(detail));
      log_.addUtf8Line(std::string(lines::kMarkBad) + kept.displayName);
      damaged[index] = true;
      allFilesOk_ = false;
    }
    log_.pumpMessages();
    if (next == AdvanceResult::NoMore) break;
  }
  std::vector<JobVolume> good;
  for (size_t i = 0; i < volumes_.size(); ++i) {
    if (!damaged[i]) good.push_back(std::move(volumes_[i]));
  }
  volumes_ = std::move(good);
}

}  // namespace pel::decode
