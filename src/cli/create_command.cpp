// `pelmarine create`: packs files and folders into an archive.
//
// Each given file becomes one entry under its own name; each given folder
// contributes every file below it, named relative to that folder, with
// backslash separators and in code page 932 (a name CP932 cannot hold is
// refused, never changed). Every entry's contents go into a cabinet of their
// own holding one member, "Pelmarine_Press_Temp.tmp", and that cabinet is the
// entry's piece of the enciphered data stream. Files are read twice, once for
// the size and checksum that the file list (written before the data) needs
// and once into the cabinet; nothing is held whole in memory.
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/payload_writer.h"
#include "cabwriter/cab_writer.h"
#include "cli/commands.h"
#include "common/stdio_file.h"
#include "crypto/cipher_engine.h"
#include "crypto/file_checksum.h"
#include "platform/codepage.h"
#include "platform/fs_ops.h"
#include "platform/native_path.h"

namespace pel::cli {
namespace {

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrArchive = 0x20;

struct CreateOptions {
  std::string output;
  std::string stub;
  std::optional<std::string> key;
  std::optional<std::string> keyFile;
  std::optional<std::string> productId;
  std::optional<std::string> hint;
  bool encipherList = false;
  uint64_t volumeSize = 0;
  std::string method = "mszip";
  int lzxLevel = 0;
  std::vector<std::string> paths;
};

struct Source {
  std::string path;  // native path of the file
  archive::FileEntry entry;
};

class CreateError final {
 public:
  explicit CreateError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

Bytes archiveNameOf(const std::string& relative) {
  if (relative.find('\\') != std::string::npos) {
    throw CreateError(relative + ": a name with a backslash cannot be stored");
  }
  auto cp932 = platform::utf8ToCp932(relative);
  if (!cp932) throw CreateError(relative + ": the name cannot be written in code page 932");
  for (char& c : *cp932) {
    if (c == '/') c = '\\';
  }
  return *cp932;
}

// Size and checksum from a first read of the file.
void measure(Source& source) {
  StdioFile in;
  if (!in.open(source.path, false)) throw CreateError(source.path + ": cannot be opened");
  crypto::FileChecksum16 checksum;
  std::vector<uint8_t> buffer(archive::ChunkSize);
  uint64_t total = 0;
  for (;;) {
    const size_t n = in.read(buffer.data(), buffer.size());
    if (n == 0) break;
    checksum.update(buffer.data(), n);
    total += n;
  }
  if (std::ferror(in.handle())) throw CreateError(source.path + ": read error");
  if (total > 0x7FFFFFFF) throw CreateError(source.path + ": larger than 2 GiB, cannot be stored");
  source.entry.size = uint32_t(total);
  source.entry.checksum = checksum.currentValue();
}

void addFile(const std::string& path, const std::string& relative, std::vector<Source>& out) {
  auto facts = platform::fileFacts(path);
  if (!facts) throw CreateError(path + ": cannot be read");
  Source s;
  s.path = path;
  s.entry.name = archiveNameOf(relative);
  s.entry.attributes = facts->readOnly ? kAttrReadOnly : kAttrArchive;
  s.entry.creationTime = facts->creationTime;
  s.entry.lastAccessTime = facts->lastAccessTime;
  s.entry.lastWriteTime = facts->lastWriteTime;
  out.push_back(std::move(s));
}

void addFolder(const std::string& folder, const std::string& prefix, std::vector<Source>& out) {
  auto list = platform::listDirectory(folder);
  if (!list) throw CreateError(folder + ": cannot be listed");
  for (const platform::DirEntry& e : *list) {
    const std::string path = platform::joinPath(folder, e.name);
    const std::string relative = prefix.empty() ? e.name : prefix + "/" + e.name;
    switch (e.kind) {
      case platform::PathKind::File:
        addFile(path, relative, out);
        break;
      case platform::PathKind::Directory:
        addFolder(path, relative, out);
        break;
      default:
        std::fprintf(stderr, "pelmarine create: %s: not a file or folder, skipped\n", path.c_str());
        break;
    }
  }
}

std::vector<Source> collect(const std::vector<std::string>& paths) {
  std::vector<Source> sources;
  for (std::string path : paths) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    switch (platform::pathKind(path)) {
      case platform::PathKind::File:
        addFile(path, platform::fileNameOf(path), sources);
        break;
      case platform::PathKind::Directory:
        addFolder(path, "", sources);
        break;
      case platform::PathKind::Missing:
        throw CreateError(path + ": no such file or folder");
      default:
        throw CreateError(path + ": not a file or folder");
    }
  }
  std::set<Bytes> seen;
  for (const Source& s : sources) {
    if (!seen.insert(s.entry.name).second) {
      throw CreateError(platform::cp932ToUtf8(s.entry.name) + ": given twice");
    }
  }
  return sources;
}

// Feeds a finished cabinet into the entry's piece of the stream.
class PieceSink final : public cab::CabinetSink {
 public:
  explicit PieceSink(archive::PayloadWriter& writer) : writer_(writer) {}
  bool begin(unsigned) override { return true; }
  bool write(const uint8_t* data, size_t size) override {
    status_ = writer_.write(std::span<const uint8_t>(data, size));
    return status_.ok();
  }
  bool end(unsigned) override { return true; }
  const archive::WriteStatus& status() const { return status_; }

 private:
  archive::PayloadWriter& writer_;
  archive::WriteStatus status_;
};

void check(const archive::WriteStatus& status) {
  if (!status) throw CreateError(status.error);
}

void pack(archive::PayloadWriter& writer, const Source& source, const cab::Compression& method) {
  check(writer.beginPiece());
  PieceSink sink(writer);
  cab::FileStamp stamp;
  stamp.when =
      cab::dosDateTimeFromUnix(platform::unixFromFileTime(source.entry.lastWriteTime).seconds);
  cab::MemberCabinetWriter cabinet(sink, method, stamp);
  StdioFile in;
  if (!in.open(source.path, false)) throw CreateError(source.path + ": cannot be opened");
  std::vector<uint8_t> buffer(archive::ChunkSize);
  uint64_t total = 0;
  for (;;) {
    const size_t n = in.read(buffer.data(), buffer.size());
    if (n == 0) break;
    total += n;
    if (!cabinet.write(buffer.data(), n)) {
      check(sink.status());
      throw CreateError(source.path + ": " + cabinet.error());
    }
  }
  if (std::ferror(in.handle()) || total != source.entry.size) {
    throw CreateError(source.path + ": changed while it was packed");
  }
  if (!cabinet.finish()) {
    check(sink.status());
    throw CreateError(source.path + ": " + cabinet.error());
  }
  check(writer.endPiece());
}

std::optional<Bytes> keyTextFrom(const std::string& utf8, const char* what) {
  auto cp932 = platform::utf8ToCp932(utf8);
  if (!cp932) {
    std::fprintf(stderr, "pelmarine create: %s holds a character that code page 932 cannot write\n",
                 what);
  }
  return cp932;
}

int runCreateCommand(const CreateOptions& options) {
  std::string why;
  const std::optional<cab::Compression> parsed = cab::parseCompression(options.method, &why);
  if (!parsed || options.method == "none") {
    std::fprintf(stderr,
                 "pelmarine create: --method must be stored, mszip, lzx[:WINDOW] or "
                 "quantum[:LEVEL[:WINDOW]]%s%s\n",
                 parsed ? "" : ": ", parsed ? "" : why.c_str());
    return kExitUsage;
  }
  cab::Compression method = *parsed;
  if (options.lzxLevel != 0) {
    if (method.method != cab::WriterMethod::Lzx) {
      std::fprintf(stderr, "pelmarine create: --lzx-level goes with --method lzx\n");
      return kExitUsage;
    }
    method.level = options.lzxLevel;
  }

  crypto::Cast128Engine engine;
  if (options.keyFile) {
    if (!engine.setKeyFromFile(*options.keyFile, 0)) {
      std::fprintf(stderr, "pelmarine create: %s: the key file is missing, empty or misnamed\n",
                   options.keyFile->c_str());
      return kExitFailed;
    }
  } else {
    std::optional<std::string> typed = options.key ? options.key : options.productId;
    if (!typed) {
      if (!platform::isTerminal(0)) {
        std::fprintf(stderr,
                     "pelmarine create: no key given: use --key, --key-file or "
                     "--product-id\n");
        return kExitUsage;
      }
      typed = platform::readTerminalLine("Key: ", false);
      auto again = platform::readTerminalLine("Key again: ", false);
      if (!typed || !again || *typed != *again) {
        std::fprintf(stderr, "pelmarine create: the keys typed differ\n");
        return kExitUsage;
      }
    }
    auto text = keyTextFrom(*typed, options.productId ? "the product identifier" : "the key");
    if (!text) return kExitUsage;
    engine.setKeyFromText(options.productId ? crypto::productIdKeyText(*text) : *text, 0);
  }

  archive::PayloadOptions payload;
  payload.primaryPath = options.output;
  payload.stubPath = options.stub;
  if (options.hint) {
    auto hint = keyTextFrom(*options.hint, "the hint");
    if (!hint) return kExitUsage;
    payload.hintText = *hint;
    payload.showHint = true;
  }
  payload.withholdList = options.encipherList;
  payload.volumeSize = options.volumeSize;

  try {
    const std::vector<Source> sources = collect(options.paths);
    std::vector<archive::FileEntry> entries;
    entries.reserve(sources.size());
    for (const Source& s : sources) {
      Source measured = s;
      measure(measured);
      entries.push_back(measured.entry);
    }
    archive::PayloadWriter writer(payload, engine);
    check(writer.begin(entries));
    for (size_t i = 0; i < sources.size(); ++i) {
      Source s = sources[i];
      s.entry = entries[i];
      pack(writer, s, method);
    }
    check(writer.finish());
    std::fprintf(stderr, "%s: %zu files", options.output.c_str(), sources.size());
    for (const std::string& v : writer.continuationPaths()) std::fprintf(stderr, ", %s", v.c_str());
    std::fprintf(stderr, "\n");
  } catch (const CreateError& e) {
    std::fprintf(stderr, "pelmarine create: %s\n", e.message().c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

void addCreateCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<CreateOptions>();
  CLI::App* cmd = app.add_subcommand(
      "create",
      "Pack files and folders into an archive. A folder contributes the files below it, named "
      "relative to it; a file contributes itself under its own name.");
  cmd->add_option("-o,--output", options->output, "the archive (primary volume) to write")
      ->required();
  cmd->add_option("--stub", options->stub,
                  "an executable put before the payload; without it the archive has no stub "
                  "and is opened with `pelmarine decode` or the dialog program");
  auto* key = cmd->add_option("--key", options->key, "the key text");
  auto* keyFile = cmd->add_option("--key-file", options->keyFile, "make the key from this file");
  auto* product = cmd->add_option("--product-id", options->productId,
                                  "make the key from this product identifier");
  key->excludes(keyFile)->excludes(product);
  keyFile->excludes(product);
  cmd->add_option("--hint", options->hint, "a hint about the key, shown before decoding");
  cmd->add_flag("--encipher-list", options->encipherList,
                "withhold the file list until the key is given");
  cmd->add_option("--volume-size", options->volumeSize,
                  "split: largest size in bytes of a continuation volume OUT.001, OUT.002 ...")
      ->check(CLI::Range(uint64_t(64), uint64_t(0xFFFFFFFF)));
  cmd->add_option("--method", options->method,
                  "compression of each file's cabinet: stored, mszip (default), lzx[:WINDOW] "
                  "with WINDOW 15..21 (default 21), or quantum[:LEVEL[:WINDOW]] with LEVEL "
                  "1..7 (default 4) and WINDOW 10..21 (default 21); WINDOW is the exponent of "
                  "the window size");
  cmd->add_option("--lzx-level", options->lzxLevel,
                  "LZX effort: 1 fast, 2 lazy matching (default), 3 near-optimal parse (slow)")
      ->check(CLI::Range(1, 3));
  cmd->add_option("PATH", options->paths, "files and folders to pack")->required();
  cmd->footer("Without a key option the key is read twice from the terminal without echo.");
  cmd->callback([options, &exitCode] { exitCode = runCreateCommand(*options); });
}

}  // namespace pel::cli
