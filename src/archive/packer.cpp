/*
 * Turns files, folders or in-memory bytes into archive entries and writes them. collectFiles walks
 * the given paths into PackItems carrying name, attributes and times. measure fills in each item's
 * size and checksum. packArchive then gives the entry list to a PayloadWriter and writes the items
 * in the same order, one piece each. A piece is either ready-made or a single-member cabinet that
 * PieceSink streams into the writer. Failures inside are thrown as PackFailure and turned into a
 * WriteStatus by each public function.
 */
#include "archive/packer.h"

#include <set>
#include <span>

#include "common/stdio_file.h"
#include "crypto/file_checksum.h"
#include "platform/codepage.h"
#include "platform/fs_ops.h"
#include "platform/native_path.h"

namespace pel::archive {
namespace {

// An entry's attribute byte is exactly one of these: read-only files get 0x01 alone, and every
// other file gets 0x20 alone.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrArchive = 0x20;

// Failures inside become a WriteStatus at the public functions.
struct PackFailure {
  std::string message;
};

[[noreturn]] void fail(std::string message) {
  throw PackFailure{std::move(message)};
}

void check(const WriteStatus& status) {
  if (!status) fail(status.error);
}

Bytes archiveNameOf(const std::string& relative) {
  // The backslash is refused on the UTF-8 name because, once stored, it would read as a separator.
  if (relative.find('\\') != std::string::npos) {
    fail(relative + ": a name with a backslash cannot be stored");
  }
  auto cp932 = platform::utf8ToCp932(relative);
  if (!cp932) fail(relative + ": the name cannot be written in code page 932");
  // Trail bytes of double-byte characters in code page 932 start at 0x40, so every 0x2F byte here
  // is a real separator. For example, "sub/a.txt" is stored as "sub\a.txt".
  for (char& c : *cp932) {
    if (c == '/') c = '\\';
  }
  return *cp932;
}

void addFile(const std::string& path, const std::string& relative, std::vector<PackItem>& out) {
  auto facts = platform::fileFacts(path);
  if (!facts) fail(path + ": cannot be read");
  PackItem item;
  item.path = path;
  item.entry.name = archiveNameOf(relative);
  item.entry.attributes = facts->readOnly ? kAttrReadOnly : kAttrArchive;
  item.entry.creationTime = facts->creationTime;
  item.entry.lastAccessTime = facts->lastAccessTime;
  item.entry.lastWriteTime = facts->lastWriteTime;
  out.push_back(std::move(item));
}

// Recurses depth first. `prefix` is the path relative to the folder given, joined with '/', and
// archiveNameOf later turns those into backslashes.
void addFolder(const std::string& folder, const std::string& prefix, std::vector<PackItem>& out,
               const std::function<void(const std::string&)>& skipped) {
  auto list = platform::listDirectory(folder);
  if (!list) fail(folder + ": cannot be listed");
  for (const platform::DirEntry& e : *list) {
    const std::string path = platform::joinPath(folder, e.name);
    const std::string relative = prefix.empty() ? e.name : prefix + "/" + e.name;
    switch (e.kind) {
      case platform::PathKind::File:
        addFile(path, relative, out);
        break;
      case platform::PathKind::Directory:
        addFolder(path, relative, out, skipped);
        break;
      // Anything that is neither file nor directory is left out, and is reported when a callback
      // is given.
      default:
        if (skipped) skipped(path);
        break;
    }
  }
}

// Feeds a finished cabinet into the entry's piece of the stream.
class PieceSink final : public cab::CabinetSink {
 public:
  explicit PieceSink(PayloadWriter& writer) : writer_(writer) {}
  bool begin(unsigned) override { return true; }
  // The writer's status is kept so that packItem can report the writer's error instead of the
  // cabinet's own.
  bool write(const uint8_t* data, size_t size) override {
    status_ = writer_.write(std::span<const uint8_t>(data, size));
    return status_.ok();
  }
  bool end(unsigned) override { return true; }
  const WriteStatus& status() const { return status_; }

 private:
  PayloadWriter& writer_;
  WriteStatus status_;
};

void packItem(PayloadWriter& writer, const PackItem& item) {
  // A ready piece is stored as it is, with no cabinet, and neither the file nor `content` is read.
  if (item.piece) {
    check(writer.addPiece(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(item.piece->data()), item.piece->size())));
    return;
  }
  check(writer.beginPiece());
  PieceSink sink(writer);
  cab::FileStamp stamp;
  // The cabinet member's stamp is the entry's last-write time, converted from FILETIME to Unix
  // seconds and then to a DOS date and time.
  stamp.when =
      cab::dosDateTimeFromUnix(platform::unixFromFileTime(item.entry.lastWriteTime).seconds);
  cab::MemberCabinetWriter cabinet(sink, item.compression, stamp);
  const std::string& what = item.path.empty() ? platform::cp932ToUtf8(item.entry.name) : item.path;
  auto put = [&](const uint8_t* data, size_t size) {
    if (!cabinet.write(data, size)) {
      // check throws first when the writer itself failed, so the writer's message wins; otherwise
      // the cabinet's error is reported.
      check(sink.status());
      fail(what + ": " + cabinet.error());
    }
  };
  if (item.path.empty()) {
    put(reinterpret_cast<const uint8_t*>(item.content.data()), item.content.size());
  } else {
    StdioFile in;
    if (!in.open(item.path, false)) fail(item.path + ": cannot be opened");
    std::vector<uint8_t> buffer(kChunkSize);
    uint64_t total = 0;
    for (;;) {
      const size_t n = in.read(buffer.data(), buffer.size());
      if (n == 0) break;
      total += n;
      put(buffer.data(), n);
    }
    // The entry's size came from measure. A different byte count, or a read error, means the file
    // changed between the two reads.
    if (in.failed() || total != item.entry.size) fail(item.path + ": changed while it was packed");
  }
  if (!cabinet.finish()) {
    check(sink.status());
    fail(what + ": " + cabinet.error());
  }
  check(writer.endPiece());
}

}  // namespace

WriteStatus collectFiles(const std::vector<std::string>& paths, std::vector<PackItem>& items,
                         const std::function<void(const std::string& path)>& skipped) {
  try {
    // Items are gathered here and appended only after every path and the duplicate check have
    // passed, so a failure leaves `items` as it was.
    std::vector<PackItem> found;
    for (std::string path : paths) {
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      switch (platform::pathKind(path)) {
        case platform::PathKind::File:
          addFile(path, platform::fileNameOf(path), found);
          break;
        case platform::PathKind::Directory:
          addFolder(path, "", found, skipped);
          break;
        case platform::PathKind::Missing:
          fail(path + ": no such file or folder");
        default:
          fail(path + ": not a file or folder");
      }
    }
    // Names are compared in their stored form. Two folders that both hold "a.txt" at their top
    // level therefore give "a.txt" twice and fail.
    std::set<Bytes> seen;
    for (const PackItem& item : found) {
      if (!seen.insert(item.entry.name).second) {
        fail(platform::cp932ToUtf8(item.entry.name) + ": given twice");
      }
    }
    for (PackItem& item : found) items.push_back(std::move(item));
  } catch (const PackFailure& failure) {
    return {failure.message};
  }
  return {};
}

WriteStatus measure(PackItem& item) {
  if (item.path.empty()) {
    if (item.content.size() > 0x7FFFFFFF) return {"an entry larger than 2 GiB cannot be stored"};
    item.entry.size = uint32_t(item.content.size());
    item.entry.checksum = crypto::FileChecksum16::of(item.content.data(), item.content.size());
    return {};
  }
  StdioFile in;
  if (!in.open(item.path, false)) return {item.path + ": cannot be opened"};
  crypto::FileChecksum16 checksum;
  std::vector<uint8_t> buffer(kChunkSize);
  uint64_t total = 0;
  // The file is read once in kChunkSize pieces, and only the count and the running checksum are
  // kept.
  for (;;) {
    const size_t n = in.read(buffer.data(), buffer.size());
    if (n == 0) break;
    checksum.update(buffer.data(), n);
    total += n;
  }
  if (in.failed()) return {item.path + ": read error"};
  if (total > 0x7FFFFFFF) return {item.path + ": larger than 2 GiB, cannot be stored"};
  item.entry.size = uint32_t(total);
  item.entry.checksum = checksum.currentValue();
  return {};
}

WriteStatus packArchive(const PayloadOptions& payload, crypto::CipherEngine& engine,
                        const std::vector<PackItem>& items,
                        std::vector<std::string>* continuationPaths) {
  try {
    // If a failure unwinds out of this block, the writer is destroyed before it finishes and
    // removes the volumes it wrote.
    PayloadWriter writer(payload, engine);
    std::vector<FileEntry> entries;
    entries.reserve(items.size());
    // The entries are copied out first because begin writes the whole list before any data piece.
    for (const PackItem& item : items) entries.push_back(item.entry);
    check(writer.begin(std::move(entries)));
    for (const PackItem& item : items) packItem(writer, item);
    check(writer.finish());
    // This is filled only when every step has succeeded.
    if (continuationPaths) *continuationPaths = writer.continuationPaths();
  } catch (const PackFailure& failure) {
    return {failure.message};
  }
  return {};
}

}  // namespace pel::archive
