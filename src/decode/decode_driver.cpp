// The decode driver: runs the steps in order, turns any failure into
// "処理を中断" and a Failed result, and asks the overwrite question.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "decode/name_guard.h"
#include "platform/codepage.h"
#include "platform/native_path.h"

namespace pel::decode {

DecodeJob::DecodeJob(archive::SelfArchive& archive, crypto::Key key, std::string destinationFolder,
                     JobOptions options)
    : archive_(archive),
      key_(std::move(key)),
      destination_(std::move(destinationFolder)),
      options_(options) {
  if (!destination_.empty() && destination_.back() != '/') destination_ += '/';
}

DecodeJob::~DecodeJob() = default;

std::string DecodeJob::outputPathOf(const Bytes& cp932Name) const {
  return destination_ + entryRelativePath(cp932Name);
}

void DecodeJob::closeFiles() {
  // A member being written is staged and removed by its owner on the way out.
  inputFile_.close();
}

void DecodeJob::noteFailure(FailureDetail detail) {
  if (failure_.empty()) failure_ = std::move(detail);
}

FailureDetail DecodeJob::volumeFailure(const JobVolume& volume, std::string field) {
  FailureDetail detail;
  detail.volume = volume.number;
  detail.volumeName = volume.displayName;
  detail.field = std::move(field);
  return detail;
}

FailureDetail DecodeJob::entryFailure(size_t index, std::string field) const {
  FailureDetail detail;
  detail.entry = index + 1;
  if (index < archive_.files.size())
    detail.entryName = platform::cp932ToUtf8(archive_.files[index].name);
  detail.field = std::move(field);
  return detail;
}

bool DecodeJob::isOwnVolume(const std::optional<platform::FileIdentity>& identity) const {
  return identity &&
         std::find(ownVolumes_.begin(), ownVolumes_.end(), *identity) != ownVolumes_.end();
}

void DecodeJob::checkOwnVolumes() {
  ownVolumes_.clear();
  for (const JobVolume& volume : volumes_) {
    if (auto identity = platform::fileIdentity(volume.path)) ownVolumes_.push_back(*identity);
  }
  if (auto identity = platform::fileIdentity(archive_.modulePath)) ownVolumes_.push_back(*identity);
  for (size_t i = 0; i < archive_.files.size(); ++i) {
    const archive::FileEntry& entry = archive_.files[i];
    if (!isSelected(i)) continue;
    // Nothing stood there in the survey: what comes meanwhile is checked
    // again before the name is taken.
    if (i < nameWasFree_.size() && nameWasFree_[i]) continue;
    const std::string path = outputPathOf(entry.name);
    // A link standing at the name is replaced, not followed: only a file that
    // is itself a volume is in danger.
    if (platform::pathKind(path) != platform::PathKind::File) continue;
    if (isOwnVolume(platform::fileIdentity(path))) {
      FailureDetail detail = entryFailure(i, "name refused");
      detail.reason = "it is one of the archive's own volumes";
      noteFailure(std::move(detail));
      log_.failJob(cp932Text(lines::kOwnVolumePrefix) + entry.name);
    }
  }
}

DecodeResult DecodeJob::runDecode(JobWindow* window) {
  log_.setWindow(window);
  allFilesOk_ = true;
  failure_ = {};
  try {
    openCipher();
    checkEntryNames();
    selectEntries();
    // Nothing is written to the destination with a sink or in a test.
    if (writesFiles() && !surveyOverwrites()) return DecodeResult::Declined;
    findVolumes();
    checkVolumes();
    if (!allFilesOk_) log_.failJob(cp932Text(lines::kIncomplete));
    if (writesFiles()) checkOwnVolumes();
    decryptPayload();
    const bool runChecksumPass = options_.testOnly ? true
                                 : window          ? window->askChecksumPass()
                                                   : true;
    if (runChecksumPass) checkFiles();
    restoreAttributes();
    log_.addLine(cp932Text(lines::kDecodeDone));
    if (window) window->flash();
    return DecodeResult::Finished;
  } catch (const std::bad_alloc&) {
    FailureDetail detail;
    detail.field = "memory";
    detail.reason = "out of memory";
    noteFailure(std::move(detail));
    closeFiles();
    try {
      log_.addLine(cp932Text(lines::kInterrupted));
    } catch (...) {
    }
    return DecodeResult::Failed;
  } catch (...) {
    // Any failure, the job's own or another, ends the job alike.
    closeFiles();
    try {
      log_.addLine(cp932Text(lines::kInterrupted));
    } catch (...) {
    }
    return DecodeResult::Failed;
  }
}

void DecodeJob::checkEntryNames() {
  for (size_t i = 0; i < archive_.files.size(); ++i) {
    const archive::FileEntry& entry = archive_.files[i];
    // A control character cannot be part of a name on the archive's own
    // system: such a name is refused like one that leaves the destination.
    const bool unsafe = !isSafeEntryName(entry.name);
    if (unsafe || hasControlCharacter(entry.name)) {
      FailureDetail detail = entryFailure(i, "name refused");
      detail.reason = unsafe ? "it leaves the destination folder" : "it holds a control character";
      noteFailure(std::move(detail));
      log_.failJob(cp932Text(lines::kUnsafeNamePrefix) + entry.name);
    }
    // Every path the job uses must fit the system's path limit; a longer one
    // is refused here rather than failing half-way.
    const size_t length = outputPathOf(entry.name).size();
    if (length >= platform::kMaxNativePath) {
      FailureDetail detail = entryFailure(i, "path length");
      detail.found = std::to_string(length);
      detail.expected = "below " + std::to_string(platform::kMaxNativePath);
      noteFailure(std::move(detail));
      log_.failJob(cp932Text(lines::kNameTooLongPrefix) + entry.name);
    }
  }
}

std::string overwriteQuestion(std::string_view destinationUtf8,
                              const std::vector<std::string>& existingUtf8, size_t count) {
  std::string text;
  text += lines::kOverwriteHead;
  text += destinationUtf8;
  text += lines::kOverwriteTail;
  for (size_t i = 0; i < existingUtf8.size() && i < 10; ++i) {
    text += existingUtf8[i];
    text += '\n';
  }
  if (count > 10) {
    text += lines::kOthersHead;
    text += std::to_string(count - 10);
    text += lines::kOthersTail;
  }
  return text;
}

void DecodeJob::selectEntries() {
  const std::vector<archive::FileEntry>& files = archive_.files;
  selected_.assign(files.size(), true);
  if (!options_.selector) return;
  for (size_t i = 0; i < files.size(); ++i) selected_[i] = options_.selector->selects(i, files[i]);
  // The front end says why; the job only ends, before anything is written.
  if (!options_.selector->accept()) throw JobFailure{};
}

bool DecodeJob::surveyOverwrites() {
  log_.addLine(cp932Text(lines::kOverwriteSurvey));
  size_t count = 0;
  std::vector<std::string> listed;
  nameWasFree_.assign(archive_.files.size(), false);
  for (size_t i = 0; i < archive_.files.size(); ++i) {
    const archive::FileEntry& entry = archive_.files[i];
    if (!isSelected(i)) continue;
    const std::string path = outputPathOf(entry.name);
    if (!platform::anythingAt(path)) {
      nameWasFree_[i] = true;
      continue;
    }
    ++count;
    if (count <= 10) listed.push_back(path);
  }
  if (count == 0) return true;
  JobWindow* window = log_.window();
  if (!window) return false;
  return window->askOverwrite(overwriteQuestion(destination_, listed, count));
}

}  // namespace pel::decode
