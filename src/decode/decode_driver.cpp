// The decode driver: runs the steps in order, turns any failure into
// "処理を中断" and a Failed result, and asks the overwrite question.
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
  if (outputFile_.isOpen()) {
    // The piece of the entry being written is incomplete: it is no cabinet
    // and no content, so it does not stay.
    const std::string partial = outputFile_.path();
    outputFile_.close();
    platform::removeFile(partial);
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
    if (!isSafeEntryName(entry.name)) {
      log_.failJob(cp932Text(lines::UnsafeNamePrefix) + entry.name);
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
