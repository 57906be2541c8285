// pelmarine::cabinet over the cabinet engine and the cabinet writer.
#include <cstdio>
#include <string>
#include <vector>

#include "cab/cab_directory.h"
#include "cab/engine.h"
#include "cabset/cabinet_set.h"
#include "cabwriter/cab_writer.h"
#include "common/stdio_file.h"
#include "pelmarine/pelmarine.h"
#include "platform/codepage.h"
#include "platform/fs_ops.h"
#include "platform/low_io.h"

namespace pelmarine::cabinet {
namespace {

Result failed(std::string message) {
  return Result{Status::Failed, std::move(message)};
}

// Any byte at 0x80 or above makes the text non-ASCII, and an empty string counts as ASCII.
bool isAscii(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A stored name as UTF-8: names with the UTF-8 attribute are UTF-8 already,
// others are code page 932 (ASCII being the same in both).
std::string memberPath(const pel::Bytes& stored, uint16_t attributes) {
  // ASCII names skip the CP932 decoder because both encodings agree on them. Backslashes then
  // become '/' so the path has the same form as the library's other entry paths.
  std::string path =
      (attributes & 0x80) || isAscii(stored) ? stored : pel::platform::cp932ToUtf8(stored);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Streams the finished cabinet into one file.
class FileCabinetSink final : public pel::cab::CabinetSink {
 public:
  explicit FileCabinetSink(const std::string& path) : path_(path) {}
  // Only the first cabinet is accepted. A writer that starts a second one (index 1 or more) gets
  // false, so the output stays a single file.
  bool begin(unsigned index) override { return index == 0 && file_.open(path_, true); }
  bool write(const uint8_t* data, size_t size) override { return file_.write(data, size); }
  // A close that does not return 0 counts as a failed end, so bytes that could not be flushed are
  // reported.
  bool end(unsigned) override { return file_.close() == 0; }

 private:
  std::string path_;
  pel::StdioFile file_;
};

// Gives the text after the last '/', or the whole path when there is none. A trailing slash gives
// an empty name.
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result list(const std::string& path, CabinetListing& listing) {
  const pel::cab::EngineCallbacks callbacks{pel::platform::lowAlloc, pel::platform::lowFree,
                                            pel::platform::lowOpen,  pel::platform::lowRead,
                                            pel::platform::lowWrite, pel::platform::lowClose,
                                            pel::platform::lowSeek};
  pel::cab::CabErrorCode code = pel::cab::CabErrorCode::None;
  auto directory = pel::cab::readCabinetDirectory(callbacks, path.c_str(), code);
  if (!directory) return failed(path + ": " + pel::cab::cabErrorName(code));
  // The listing is reset only after the directory has been read, so a failed read leaves the
  // caller's listing as it was.
  listing = CabinetListing{};
  listing.members.reserve(directory->files.size());
  for (const auto& file : directory->files) {
    CabinetMember member;
    member.path = memberPath(file.name, file.attributes);
    member.size = file.size;
    member.attributes = file.attributes;
    member.dosDate = file.date;
    member.dosTime = file.time;
    // Files continued from or into another cabinet belong to the first or
    // the last folder of this one.
    size_t folder = file.folder;
    if (file.folder == 0xFFFD) {
      folder = 0;
    } else if (file.folder == 0xFFFE || file.folder == 0xFFFF) {
      // With three folders a continued file gets index 2. With no folders the index equals the
      // size (0), which fails the check below and leaves the method unset.
      folder =
          directory->folders.empty() ? directory->folders.size() : directory->folders.size() - 1;
    }
    if (folder < directory->folders.size()) {
      member.method = pel::cab::methodName(directory->folders[folder].typeWord);
    }
    listing.members.push_back(std::move(member));
  }
  // Passing attributes 0 means the next cabinet's name is decoded as CP932 unless it is pure
  // ASCII.
  listing.nextCabinet = memberPath(directory->nextCabinet, 0);
  return {};
}

namespace {

Result walk(const std::string& path, pel::cabset::SetMode mode, const std::string& folder,
            std::size_t* fileCount) {
  const pel::cabset::SetOutcome outcome = pel::cabset::runCabinetSet(path, mode, folder);
  // The count is stored whether or not the walk succeeded.
  if (fileCount) *fileCount = std::size_t(outcome.files);
  if (outcome.ok) return {};
  // The message reads as the outcome's subject, the engine's error name and, when one is given,
  // the extra reason, joined by ": ".
  std::string message = outcome.what + ": " + pel::cab::cabErrorName(outcome.code);
  if (!outcome.why.empty()) message += ": " + outcome.why;
  return failed(std::move(message));
}

}  // namespace

Result extract(const std::string& path, const std::string& folder) {
  return walk(path, pel::cabset::SetMode::Extract, folder, nullptr);
}

Result test(const std::string& path, std::size_t* fileCount) {
  return walk(path, pel::cabset::SetMode::Test, "", fileCount);
}

Result create(const std::string& path, const std::vector<std::string>& files,
              const CabinetCreateOptions& options) {
  if (files.empty()) return failed("no files to put into the cabinet");
  FileCabinetSink sink(path);
  pel::cab::CabinetWriter writer(sink);
  const pel::cab::WriterMethod method = options.method == CabinetMethod::Stored
                                            ? pel::cab::WriterMethod::Stored
                                            : pel::cab::WriterMethod::Mszip;
  // Every file goes into this one folder, and any method other than Stored selects MSZIP.
  if (!writer.beginFolder(method)) return failed(path + ": " + writer.error());
  std::vector<char> buffer(32768);
  for (const std::string& file : files) {
    auto facts = pel::platform::fileFacts(file);
    // A path whose facts cannot be read is refused, and so is a folder.
    if (!facts || facts->isDirectory) return failed(file + ": not a readable file");
    pel::cab::FileStamp stamp;
    // The last write time is converted to Unix seconds and then to the DOS date and time that the
    // stamp carries.
    stamp.when = pel::cab::dosDateTimeFromUnix(
        pel::platform::unixFromFileTime(facts->lastWriteTime).seconds);
    const std::string name = baseName(file);
    // 0x01 is added only for read-only files, and 0x80 only when the name is not ASCII. This
    // matches memberPath, which takes 0x80 names as UTF-8 when listing.
    stamp.attributes = uint16_t(0x20 | (facts->readOnly ? 0x01 : 0) | (isAscii(name) ? 0 : 0x80));
    pel::StdioFile in;
    if (!in.open(file, false)) return failed(file + ": cannot be opened");
    if (!writer.beginFile(name, stamp)) return failed(file + ": " + writer.error());
    for (;;) {
      const size_t n = in.read(buffer.data(), buffer.size());
      // A read of 0 ends the loop both at the end of the file and on an error. in.failed() below
      // tells the two apart.
      if (n == 0) break;
      if (!writer.write(reinterpret_cast<const uint8_t*>(buffer.data()), n)) {
        return failed(path + ": " + writer.error());
      }
    }
    if (in.failed()) return failed(file + ": read error");
    if (!writer.endFile()) return failed(path + ": " + writer.error());
  }
  if (!writer.finish()) {
    // A cabinet that could not be finished is removed, so no partial file is left at path.
    pel::platform::removeFile(path);
    return failed(path + ": " + writer.error());
  }
  return {};
}

}  // namespace pelmarine::cabinet
