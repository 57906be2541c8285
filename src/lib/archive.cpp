// pelmarine::Archive over the archive reader and the decode job.
#include <memory>
#include <mutex>
#include <optional>

#include "archive/self_archive.h"
#include "crypto/file_checksum.h"
#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "lib/key_access.h"
#include "platform/codepage.h"
#include "platform/fs_ops.h"
#include "platform/native_path.h"

namespace pelmarine {
namespace {

using pel::Bytes;

Entry toEntry(const pel::archive::FileEntry& e) {
  Entry entry;
  entry.path = pel::platform::cp932ToUtf8(e.name);
  for (char& c : entry.path) {
    if (c == '\\') c = '/';
  }
  entry.size = e.size;
  entry.checksum = e.checksum;
  entry.attributes = e.attributes;
  entry.creationTime = e.creationTime;
  entry.lastAccessTime = e.lastAccessTime;
  entry.lastWriteTime = e.lastWriteTime;
  return entry;
}

// The job's failure detail, as the end of a message: "; volume 2 (x.002):
// checksum 1A2B, expected 3C4D", or nothing.
std::string detailOf(const pel::decode::DecodeJob& job) {
  const pel::decode::FailureDetail& detail = job.failureDetail();
  return detail.empty() ? std::string() : "; " + detail.describe();
}

Result failed(std::string message) {
  return Result{Status::Failed, std::move(message)};
}

// The decode job's window: its lines and questions go to the caller's
// callbacks.
class CallbackWindow final : public pel::decode::JobWindow {
 public:
  explicit CallbackWindow(const DecodeCallbacks& callbacks) : callbacks_(callbacks) {}
  void addLine(std::string_view utf8Line) override {
    if (callbacks_.progress) callbacks_.progress(utf8Line);
    beforeLast_ = std::move(last_);
    last_ = utf8Line;
  }
  void pumpMessages() override {}
  bool askOverwrite(std::string_view utf8Question) override {
    return callbacks_.confirmOverwrite ? callbacks_.confirmOverwrite(utf8Question) : false;
  }
  bool askChecksumPass() override {
    return callbacks_.runChecksumPass ? callbacks_.runChecksumPass() : true;
  }
  void flash() override {}
  void entryProgress(std::string_view utf8Name, uint64_t done, uint64_t total) override {
    if (!callbacks_.entryProgress) return;
    std::string path(utf8Name);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    callbacks_.entryProgress(path, done, total);
  }
  // The line before the last: why a failed job stopped (its last line only
  // says that it did).
  const std::string& failureLine() const { return beforeLast_; }

 private:
  const DecodeCallbacks& callbacks_;
  std::string last_;
  std::string beforeLast_;
};

}  // namespace

struct Archive::Impl {
  explicit Impl(const std::string& path) : archive(path) {}
  pel::archive::SelfArchive archive;
  bool opened = false;
  bool unlocked = false;
  std::string error;
  std::string info;
  std::vector<Entry> entries;

  void takeEntries() {
    entries.clear();
    entries.reserve(archive.files.size());
    for (const pel::archive::FileEntry& e : archive.files) entries.push_back(toEntry(e));
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Archive Archive::open(const std::string& path) {
  auto impl = std::make_unique<Impl>(path);
  Bytes text;
  impl->opened = impl->archive.composeInfoText(text);
  impl->info = pel::platform::cp932LinesToUtf8(text);
  if (!impl->opened) {
    impl->error = path + ": not a readable archive (" + impl->archive.lastStatus().detail + ")";
  } else {
    impl->takeEntries();
  }
  return Archive(std::move(impl));
}

Archive::operator bool() const {
  return impl_ && impl_->opened;
}

const std::string& Archive::error() const {
  return impl_->error;
}

const std::string& Archive::infoText() const {
  return impl_->info;
}

bool Archive::listWithheld() const {
  return impl_->opened && !impl_->unlocked &&
         impl_->archive.header.has(pel::archive::flags::kFileListEnciphered);
}

const std::vector<Entry>& Archive::entries() const {
  return impl_->entries;
}

Result Archive::unlock(const Key& key) {
  if (!impl_->opened) return failed(impl_->error);
  std::string why;
  const auto made = KeyAccess::key(key, why);
  if (!made) return failed(why);
  // The check block is deciphered in place; prove the key on a fresh read of
  // the header so that a wrong key leaves this object as it was.
  pel::archive::SelfArchive probe(impl_->archive.modulePath);
  Bytes ignored;
  if (!probe.composeInfoText(ignored)) return failed(impl_->error);
  switch (probe.unlock(*made)) {
    case pel::archive::UnlockResult::Unlocked:
      break;
    case pel::archive::UnlockResult::NoEngine:
    case pel::archive::UnlockResult::KeyNotMade:
      return failed("the key could not be made");
    case pel::archive::UnlockResult::WrongKey:
      return failed("wrong key");
    case pel::archive::UnlockResult::ListFailed:
      return failed("the file list cannot be read: " + probe.lastStatus().detail);
  }
  impl_->archive.files = probe.files;
  impl_->unlocked = true;
  impl_->takeEntries();
  return {};
}

namespace {

// Entries named exactly by their library paths; a path that names no entry
// refuses the whole choice before anything is written.
class PathSelector final : public pel::decode::EntrySelector {
 public:
  explicit PathSelector(const std::vector<std::string>& paths)
      : paths_(paths), used_(paths.size(), false) {}
  bool selects(size_t, const pel::archive::FileEntry& e) override {
    const std::string path = toEntry(e).path;
    bool chosen = false;
    for (size_t i = 0; i < paths_.size(); ++i) {
      if (paths_[i] == path) chosen = used_[i] = true;
    }
    return chosen;
  }
  bool accept() override {
    refused_ = firstUnused().has_value();
    return !refused_;
  }
  // Whether the choice was refused for a path that named no entry.
  bool refused() const { return refused_; }
  // The first path that named no entry, once the job has asked (a wrong key
  // stops it before).
  std::optional<std::string> firstUnused() const {
    for (size_t i = 0; i < paths_.size(); ++i) {
      if (!used_[i]) return paths_[i];
    }
    return std::nullopt;
  }

 private:
  const std::vector<std::string>& paths_;
  std::vector<bool> used_;
  bool refused_ = false;
};

// Hands the job's bytes to the caller's sink as they are decoded, checking
// each entry's checksum on the way.
class SinkAdapter final : public pel::decode::EntrySink {
 public:
  explicit SinkAdapter(pelmarine::EntrySink& sink) : sink_(sink) {}
  bool beginEntry(size_t, const pel::archive::FileEntry& e) override {
    entry_ = toEntry(e);
    checksum_ = pel::crypto::FileChecksum16();
    return sink_.begin(entry_);
  }
  bool write(const uint8_t* data, size_t size) override {
    checksum_.update(data, size);
    return sink_.write(data, size);
  }
  bool endEntry() override {
    return sink_.end(entry_, checksum_.currentValue() == entry_.checksum);
  }

 private:
  pelmarine::EntrySink& sink_;
  Entry entry_;
  pel::crypto::FileChecksum16 checksum_;
};

// Runs the decode job on a fresh reading of the archive into `destination`
// (prepared, ending in '/'; empty with a sink or in a test). The job keeps
// its state in that object: it deciphers the key check in place.
Result runJob(const std::string& modulePath, const Key& key, const std::string& destination,
              CallbackWindow& window, const pel::decode::JobOptions& jobOptions = {},
              PathSelector* selector = nullptr) {
  std::string why;
  const auto made = KeyAccess::key(key, why);
  if (!made) return failed(why);
  pel::archive::SelfArchive archive(modulePath);
  Bytes ignored;
  if (!archive.composeInfoText(ignored)) {
    return failed(modulePath + ": not a readable archive (" + archive.lastStatus().detail + ")");
  }
  // Jobs take turns. The cabinet step keeps its context per thread, but two
  // jobs side by side in one process (sharing the registry of temporaries
  // that an interrupt removes, and the signal mask held while one is made)
  // are not tested, so they do not run at once.
  static std::mutex jobMutex;
  std::lock_guard<std::mutex> lock(jobMutex);
  pel::decode::DecodeJob job(archive, *made, destination, jobOptions);
  const pel::decode::DecodeResult result = job.runDecode(&window);
  switch (result) {
    case pel::decode::DecodeResult::Finished:
      if (!job.allFilesOk()) {
        return Result{Status::ChecksumFailed,
                      "some files failed the checksum pass" + detailOf(job)};
      }
      return {};
    case pel::decode::DecodeResult::Declined:
      return Result{Status::Declined, "existing files were not overwritten"};
    case pel::decode::DecodeResult::Failed:
      break;
  }
  if (selector && selector->refused()) {
    if (auto unused = selector->firstUnused()) return failed(*unused + ": no such entry");
  }
  return failed("the decode job failed: " + window.failureLine() + detailOf(job));
}

}  // namespace

EntrySink::~EntrySink() = default;

Result Archive::decode(const Key& key, const DecodeOptions& options) {
  if (!impl_->opened) return failed(impl_->error);
  // With a selection the folder is made only when the first file is written,
  // so that a path naming no entry leaves nothing behind.
  const std::string destination = pel::decode::prepareDestination(
      options.destination, pel::platform::absolutePath("."), options.select.empty());
  if (destination.empty()) {
    return failed(options.destination + ": the destination folder cannot be made");
  }
  PathSelector selector(options.select);
  pel::decode::JobOptions jobOptions;
  if (!options.select.empty()) jobOptions.selector = &selector;
  CallbackWindow window(options.callbacks);
  return runJob(impl_->archive.modulePath, key, destination, window, jobOptions, &selector);
}

Result Archive::decode(const Key& key, const DecodeOptions& options, EntrySink& sink) {
  if (!impl_->opened) return failed(impl_->error);
  PathSelector selector(options.select);
  SinkAdapter adapter(sink);
  pel::decode::JobOptions jobOptions;
  if (!options.select.empty()) jobOptions.selector = &selector;
  jobOptions.sink = &adapter;
  CallbackWindow window(options.callbacks);
  return runJob(impl_->archive.modulePath, key, std::string(), window, jobOptions, &selector);
}

Result Archive::test(const Key& key, const DecodeCallbacks& callbacks) {
  if (!impl_->opened) return failed(impl_->error);
  pel::decode::JobOptions jobOptions;
  jobOptions.testOnly = true;
  CallbackWindow window(callbacks);
  return runJob(impl_->archive.modulePath, key, std::string(), window, jobOptions);
}

}  // namespace pelmarine
