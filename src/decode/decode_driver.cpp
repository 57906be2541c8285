// The decode driver: runs the steps in order, turns any failure into
// "処理を中断" and a Failed result, and asks the overwrite question.
#include <algorithm>
#include <new>

#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "decode/name_guard.h"
#include "platform/native_path.h"

namespace pel::decode {

DecodeJob::DecodeJob(archive::SelfArchive& archive, std::string destinationFolder)
    : archive_(archive), destination_(std::move(destinationFolder)) {
  if (!destination_.empty() && destination_.back() != '/') destination_ += '/';
}

DecodeJob::~DecodeJob() = default;

std::string DecodeJob::outputPathOf(const Bytes& cp932Name) const {
  return destination_ + entryRelativePath(cp932Name);
}

void DecodeJob::closeFiles() {
  inputFile_.close();
  // The piece of the entry being written is incomplete: it is no cabinet and
  // no content, so it does not stay.
  cabinet_.discard();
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
  for (const archive::FileEntry& entry : archive_.files) {
    const std::string path = outputPathOf(entry.name);
    // A link standing at the name is replaced, not followed: only a file that
    // is itself a volume is in danger.
    if (platform::pathKind(path) != platform::PathKind::File) continue;
    if (isOwnVolume(platform::fileIdentity(path))) {
      log_.failJob(cp932Text(lines::OwnVolumePrefix) + entry.name);
    }
  }
}

DecodeResult DecodeJob::runDecode(JobWindow* window) {
  log_.setWindow(window);
  allFilesOk_ = true;
  try {
    openCipher();
    checkEntryNames();
    if (!surveyOverwrites()) return DecodeResult::Declined;
    findVolumes();
    checkVolumes();
    if (!allFilesOk_) log_.failJob(cp932Text(lines::Incomplete));
    checkOwnVolumes();
    decryptPayload();
    const bool runChecksumPass = window ? window->askChecksumPass() : true;
    if (runChecksumPass) checkFiles();
    restoreAttributes();
    log_.addLine(cp932Text(lines::DecodeDone));
    if (window) window->flash();
    return DecodeResult::Finished;
  } catch (...) {
    // Any failure, the job's own or another (memory), ends the job alike.
    closeFiles();
    try {
      log_.addLine(cp932Text(lines::Interrupted));
    } catch (...) {
    }
    return DecodeResult::Failed;
  }
}

void DecodeJob::checkEntryNames() {
  for (const archive::FileEntry& entry : archive_.files) {
    // A control character cannot be part of a name on the archive's own
    // system: such a name is refused like one that leaves the destination.
    if (!isSafeEntryName(entry.name) || hasControlCharacter(entry.name)) {
      log_.failJob(cp932Text(lines::UnsafeNamePrefix) + entry.name);
    }
    // Every path the job uses must fit the system's path limit; a longer one
    // is refused here rather than failing half-way.
    if (outputPathOf(entry.name).size() >= platform::kMaxNativePath) {
      log_.failJob(cp932Text(lines::NameTooLongPrefix) + entry.name);
    }
  }
}

std::string overwriteQuestion(std::string_view destinationUtf8,
                              const std::vector<std::string>& existingUtf8, size_t count) {
  std::string text;
  text += lines::OverwriteHead;
  text += destinationUtf8;
  text += lines::OverwriteTail;
  for (size_t i = 0; i < existingUtf8.size() && i < 10; ++i) {
    text += existingUtf8[i];
    text += '\n';
  }
  if (count > 10) {
    text += lines::OthersHead;
    text += std::to_string(count - 10);
    text += lines::OthersTail;
  }
  return text;
}

bool DecodeJob::surveyOverwrites() {
  log_.addLine(cp932Text(lines::OverwriteSurvey));
  size_t count = 0;
  std::vector<std::string> listed;
  for (const archive::FileEntry& entry : archive_.files) {
    const std::string path = outputPathOf(entry.name);
    if (!platform::anythingAt(path)) continue;
    ++count;
    if (count <= 10) listed.push_back(path);
  }
  if (count == 0) return true;
  JobWindow* window = log_.window();
  if (!window) return false;
  return window->askOverwrite(overwriteQuestion(destination_, listed, count));
}

}  // namespace pel::decode
