// pelmarine::Archive over the archive reader and the decode job.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

#include "archive/self_archive.h"
#include "crypto/file_checksum.h"
#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "lib/key_access.h"
#include "platform/codepage.h"
#include "platform/fs_ops.h"
#include "platform/native_path.h"
#include "platform/temp_file.h"

namespace pelmarine {
namespace {

using pel::Bytes;

// Code page 932 text with CRLF line breaks as UTF-8 with LF.
std::string toUtf8Lines(const Bytes& cp932) {
  std::string utf8 = pel::platform::cp932ToUtf8(cp932);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out.push_back(utf8[i]);
  }
  return out;
}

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

// A new, empty folder in the temporary folder, removed with what it holds
// when the object dies.
class ScratchFolder final {
 public:
  ScratchFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::filesystem::path candidate = std::filesystem::path(pel::platform::TempFile::folder()) /
                                        ("PEL-decode-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string() + "/";
    }
  }
  ~ScratchFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Ending in '/'; empty when no folder could be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
  impl->info = toUtf8Lines(text);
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
         impl_->archive.header.has(pel::archive::flags::FileListEnciphered);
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

// Runs the decode job on a fresh reading of the archive into `destination`
// (prepared, ending in '/'). The job keeps its state in that object: it
// deciphers the key check in place.
Result runJob(const std::string& modulePath, const Key& key, const std::string& destination,
              CallbackWindow& window, std::vector<std::string>* outputPaths = nullptr) {
  std::string why;
  const auto made = KeyAccess::key(key, why);
  if (!made) return failed(why);
  pel::archive::SelfArchive archive(modulePath);
  Bytes ignored;
  if (!archive.composeInfoText(ignored)) {
    return failed(modulePath + ": not a readable archive (" + archive.lastStatus().detail + ")");
  }
  // The cabinet step of the job resolves long cabinet paths through one
  // process-wide alias, so jobs take turns.
  static std::mutex jobMutex;
  std::lock_guard<std::mutex> lock(jobMutex);
  pel::decode::DecodeJob job(archive, *made, destination);
  const pel::decode::DecodeResult result = job.runDecode(&window);
  if (outputPaths) {
    for (const pel::archive::FileEntry& e : archive.files) {
      outputPaths->push_back(job.outputPathOf(e.name));
    }
  }
  switch (result) {
    case pel::decode::DecodeResult::Finished:
      if (!job.allFilesOk()) {
        return Result{Status::ChecksumFailed, "some files failed the checksum pass"};
      }
      return {};
    case pel::decode::DecodeResult::Declined:
      return Result{Status::Declined, "existing files were not overwritten"};
    case pel::decode::DecodeResult::Failed:
      break;
  }
  return failed("the decode job failed: " + window.failureLine());
}

// Decoded in a scratch folder with every checksum checked; the callbacks
// see the job's lines, and the questions do not arise.
struct ScratchDecode {
  ScratchFolder folder;
  DecodeCallbacks callbacks;
  std::vector<std::string> outputPaths;

  Result run(const std::string& modulePath, const Key& key, const DecodeCallbacks& from) {
    if (folder.path().empty()) return failed("no temporary folder could be made");
    callbacks.progress = from.progress;
    callbacks.entryProgress = from.entryProgress;
    callbacks.runChecksumPass = [] { return true; };
    CallbackWindow window(callbacks);
    return runJob(modulePath, key, folder.path(), window, &outputPaths);
  }
};

}  // namespace

EntrySink::~EntrySink() = default;

Result Archive::decode(const Key& key, const DecodeOptions& options) {
  if (!impl_->opened) return failed(impl_->error);
  if (!options.select.empty()) {
    return failed("decoding selected entries into a folder is not available yet");
  }
  const std::string destination =
      pel::decode::prepareDestination(options.destination, pel::platform::absolutePath("."));
  if (destination.empty()) {
    return failed(options.destination + ": the destination folder cannot be made");
  }
  CallbackWindow window(options.callbacks);
  return runJob(impl_->archive.modulePath, key, destination, window);
}

Result Archive::decode(const Key& key, const DecodeOptions& options, EntrySink& sink) {
  if (!impl_->opened) return failed(impl_->error);
  // The selection is checked against the list before anything is decoded.
  if (listWithheld()) {
    if (Result r = unlock(key); !r) return r;
  }
  std::vector<bool> chosen(impl_->entries.size(), options.select.empty());
  for (const std::string& path : options.select) {
    bool found = false;
    for (size_t i = 0; i < impl_->entries.size(); ++i) {
      if (impl_->entries[i].path == path) chosen[i] = found = true;
    }
    if (!found) return failed(path + ": no such entry");
  }
  // Until the decode job can hand entries over as it decodes them, they pass
  // through a private scratch folder that is removed afterwards.
  ScratchDecode scratch;
  const Result decoded = scratch.run(impl_->archive.modulePath, key, options.callbacks);
  if (decoded.status != Status::Ok && decoded.status != Status::ChecksumFailed) return decoded;
  if (impl_->entries.size() != scratch.outputPaths.size()) return failed("the file list changed");
  std::vector<char> buffer(pel::archive::ChunkSize);
  for (size_t i = 0; i < impl_->entries.size(); ++i) {
    if (!chosen[i]) continue;
    const Entry& entry = impl_->entries[i];
    pel::StdioFile in;
    if (!in.open(scratch.outputPaths[i], false)) return failed(entry.path + ": not decoded");
    if (!sink.begin(entry)) return failed("the sink stopped the job");
    pel::crypto::FileChecksum16 checksum;
    for (;;) {
      const size_t n = in.read(buffer.data(), buffer.size());
      if (n == 0) break;
      checksum.update(buffer.data(), n);
      if (!sink.write(buffer.data(), n)) return failed("the sink stopped the job");
    }
    if (std::ferror(in.handle())) return failed(entry.path + ": read error");
    if (!sink.end(entry, checksum.currentValue() == entry.checksum)) {
      return failed("the sink stopped the job");
    }
  }
  return decoded;
}

Result Archive::test(const Key& key, const DecodeCallbacks& callbacks) {
  if (!impl_->opened) return failed(impl_->error);
  ScratchDecode scratch;
  return scratch.run(impl_->archive.modulePath, key, callbacks);
}

}  // namespace pelmarine
