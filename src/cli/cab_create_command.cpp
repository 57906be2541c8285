// `pelmarine cab create`: writes a plain cabinet (or a set of cabinets).
//
// Members are named by the paths as given: a file under its path, a folder
// by the paths of the files below it; leading "/" and "." components are
// dropped, separators become backslashes, and a name with a ".." component
// is refused. Names that are not ASCII are stored as UTF-8 with attribute
// 0x80. All members go into one folder, compressed as -m says; with
// --max-size the folder runs on through as many cabinets as needed, files
// spanning from one into the next: OUT.cab, then OUT2.cab, OUT3.cab ...
// beside it. Times are the files' last write times, attributes read-only
// and archive. Input is read in pieces and compressed as it streams.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cabwriter/cab_writer.h"
#include "cli/commands.h"
#include "common/stdio_file.h"
#include "platform/fs_ops.h"

namespace pel::cli {
namespace {

using namespace pel::cab;

// Only read-only and archive are ever set from a file; 0x80 marks a stored name as UTF-8.
constexpr uint16_t kAttrReadOnly = 0x01;
constexpr uint16_t kAttrArchive = 0x20;
constexpr uint16_t kAttrUtf8Name = 0x80;

struct CreateCabOptions {
  std::string output;
  std::string method = "mszip";
  // 0 means --lzx-level was not given; the option itself allows only 1..3.
  int lzxLevel = 0;
  uint64_t maxSize = 0;
  std::string reserve;
  std::vector<std::string> paths;
};

struct Member {
  // The path stays as given for opening the file.
  std::string path;  // native path
  Bytes name;        // stored name
  FileStamp stamp;
};

// Thrown anywhere in the gathering and writing steps, and caught once in runCabCreate, which
// prints the message.
class CabCreateError final {
 public:
  explicit CabCreateError(std::string m) : message(std::move(m)) {}
  std::string message;
};

// The stored name for a path as given: components joined by backslashes.
Bytes memberName(const std::string& path) {
  // Splits on '/', drops empty and "." components and joins the rest with backslashes. Example:
  // "./a//b/c.txt" gives "a\b\c.txt", and "/x" gives "x". A ".." anywhere is remembered and
  // refused after the whole path is scanned.
  Bytes out;
  std::string part;
  bool refused = false;
  auto flush = [&] {
    if (part == "..") refused = true;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '\\';
      out += part;
    }
    part.clear();
  };
  for (char c : path) {
    if (c == '/') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  if (refused) throw CabCreateError(path + ": a name with a \"..\" component cannot be stored");
  if (out.empty()) throw CabCreateError(path + ": no name to store");
  // A backslash in the path would read as a separator once stored, so it is refused.
  if (path.find('\\') != std::string::npos)
    throw CabCreateError(path + ": a name with a backslash cannot be stored");
  if (out.size() > 255) throw CabCreateError(path + ": the name is longer than 255 bytes");
  return out;
}

void addMember(const std::string& path, std::vector<Member>& out) {
  auto facts = platform::fileFacts(path);
  if (!facts) throw CabCreateError(path + ": cannot be read");
  // Member sizes are 32-bit in a cabinet, so 0xFFFFFFFF bytes is the largest size accepted.
  if (facts->size > 0xFFFFFFFFull) throw CabCreateError(path + ": larger than 4 GiB");
  Member m;
  m.path = path;
  m.name = memberName(path);
  m.stamp.when = dosDateTimeFromUnix(platform::unixFromFileTime(facts->lastWriteTime).seconds);
  // A member gets read-only or archive, never both.
  m.stamp.attributes = uint16_t(facts->readOnly ? kAttrReadOnly : kAttrArchive);
  // Any byte at or above 0x80 marks the name as UTF-8.
  for (char c : m.name)
    if (uint8_t(c) >= 0x80) m.stamp.attributes |= kAttrUtf8Name;
  out.push_back(std::move(m));
}

void addTree(const std::string& folder, std::vector<Member>& out) {
  // Recurses into subfolders in the order listDirectory returns. Entries that are neither files
  // nor folders are skipped with a warning, not refused.
  auto list = platform::listDirectory(folder);
  if (!list) throw CabCreateError(folder + ": cannot be listed");
  for (const platform::DirEntry& e : *list) {
    // Below the root, "/" + name avoids a doubled slash.
    const std::string path = folder == "/" ? "/" + e.name : folder + "/" + e.name;
    if (e.kind == platform::PathKind::File) {
      addMember(path, out);
    } else if (e.kind == platform::PathKind::Directory) {
      addTree(path, out);
    } else {
      std::fprintf(stderr, "pelmarine cab create: %s: not a file or folder, skipped\n",
                   path.c_str());
    }
  }
}

// Writes cabinet i to its file beside the first.
class FileSetSink final : public CabinetSink {
 public:
  // names_ is the list that nameOf fills, held by reference, so cabinets named after construction
  // are seen.
  FileSetSink(std::string folder, std::vector<std::string>& names)
      : folder_(std::move(folder)), names_(names) {}
  bool begin(unsigned index) override {
    path_ = folder_ + names_[index];
    return file_.open(path_);
  }
  bool write(const uint8_t* data, size_t size) override { return file_.write(data, size); }
  bool end(unsigned) override {
    // The path is recorded before the close, so it is listed even when closing fails.
    written.push_back(path_);
    return file_.close();
  }
  std::vector<std::string> written;

 private:
  std::string folder_;
  std::vector<std::string>& names_;
  std::string path_;
  platform::OutputFile file_;
};

// "H,F,D" into the three reserve sizes.
bool parseReserve(const std::string& text, CabinetWriterOptions& o) {
  // Accepts exactly three decimal numbers separated by single commas and nothing after them, such
  // as "6144,0,0"; any other form, or a value past 60000, 255 or 255, gives false.
  unsigned long v[3];
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t used = 0;
    try {
      v[i] = std::stoul(text.substr(at), &used, 10);
    } catch (...) {
      return false;
    }
    at += used;
    if (i < 2) {
      if (at >= text.size() || text[at] != ',') return false;
      ++at;
    }
  }
  if (at != text.size() || v[0] > 60000 || v[1] > 255 || v[2] > 255) return false;
  o.headerReserve = uint16_t(v[0]);
  o.folderReserve = uint8_t(v[1]);
  o.dataReserve = uint8_t(v[2]);
  o.reserveFlag = true;
  return true;
}

int runCabCreate(const CreateCabOptions& options) {
  std::string error;
  auto compression = parseCompression(options.method, &error);
  if (!compression) {
    std::fprintf(stderr, "pelmarine cab create: -m: %s\n", error.c_str());
    return kExitUsage;
  }
  // A level is allowed only with -m lzx, and it overrides the level parseCompression gave.
  if (options.lzxLevel != 0) {
    if (compression->method != WriterMethod::Lzx) {
      std::fprintf(stderr, "pelmarine cab create: --lzx-level goes with -m lzx\n");
      return kExitUsage;
    }
    compression->level = options.lzxLevel;
  }
  CabinetWriterOptions wo;
  // The set ID is the low 16 bits of a hash of the output path, so it is always the same for the
  // same path in the same build.
  wo.setId = uint16_t(std::hash<std::string>{}(options.output) & 0xFFFF);
  if (!options.reserve.empty() && !parseReserve(options.reserve, wo)) {
    std::fprintf(stderr,
                 "pelmarine cab create: --reserve takes HEADER,FOLDER,DATA sizes "
                 "(at most 60000,255,255)\n");
    return kExitUsage;
  }
  // Readers differ on whether a data block's checksum covers its reserve
  // bytes; with data reserve the blocks carry no checksum (0), which every
  // reader accepts.
  if (wo.dataReserve) wo.checksums = false;
  // The command line limits --max-size to 0x7FFFFFFF, so the value fits; 0 stays 0 when the option
  // is absent.
  wo.maxCabinetSize = uint32_t(options.maxSize);

  // OUT.cab, OUT2.cab, OUT3.cab ... in the folder of OUT.
  std::string folder, first = options.output;
  // folder keeps its trailing slash, so folder + name needs no separator.
  const size_t slash = options.output.rfind('/');
  if (slash != std::string::npos) {
    folder = options.output.substr(0, slash + 1);
    first = options.output.substr(slash + 1);
  }
  if (first.empty() || first.size() > 255) {
    std::fprintf(stderr, "pelmarine cab create: %s: not a usable cabinet name\n",
                 options.output.c_str());
    return kExitUsage;
  }
  std::string stem = first, ext;
  const size_t dot = first.rfind('.');
  // A leading dot, as in ".cab", does not start an extension. Example: "out.cab" gives stem "out"
  // and extension ".cab", so the set is named out.cab, out2.cab, out3.cab.
  if (dot != std::string::npos && dot > 0) {
    stem = first.substr(0, dot);
    ext = first.substr(dot);
  }
  auto names = std::make_shared<std::vector<std::string>>();
  // Names are made on demand and shared with the sink. The returned reference can be invalidated
  // by a later push, so cabinetName copies it at once.
  auto nameOf = [names, first, stem, ext](unsigned i) -> const std::string& {
    while (names->size() <= i)
      names->push_back(names->empty() ? first : stem + std::to_string(names->size() + 1) + ext);
    return (*names)[i];
  };
  wo.cabinetName = [nameOf](unsigned i) { return Bytes(nameOf(i)); };
  wo.diskName = [](unsigned i) { return "disk" + std::to_string(i + 1); };

  try {
    std::vector<Member> members;
    for (std::string p : options.paths) {
      while (p.size() > 1 && p.back() == '/') p.pop_back();
      switch (platform::pathKind(p)) {
        case platform::PathKind::File:
          addMember(p, members);
          break;
        case platform::PathKind::Directory:
          addTree(p, members);
          break;
        case platform::PathKind::Missing:
          throw CabCreateError(p + ": no such file or folder");
        default:
          throw CabCreateError(p + ": not a file or folder");
      }
    }
    // The limit is checked after gathering, before any cabinet is opened.
    if (members.size() > 65535) throw CabCreateError("more than 65535 files");
    // Makes sure the first name exists before the writer and sink start.
    nameOf(0);
    FileSetSink sink(folder, *names);
    CabinetWriter writer(sink, wo);
    auto failed = [&](const std::string& what) {
      throw CabCreateError(what + ": " + writer.error());
    };
    if (!writer.beginFolder(*compression)) failed(options.output);
    // Files are read in 64 KiB pieces and handed on as they come, so no whole file is held in
    // memory.
    std::vector<uint8_t> buffer(1 << 16);
    for (const Member& m : members) {
      StdioFile in;
      if (!in.open(m.path, false)) throw CabCreateError(m.path + ": cannot be opened");
      if (!writer.beginFile(m.name, m.stamp)) failed(m.path);
      for (;;) {
        const size_t n = in.read(buffer.data(), buffer.size());
        if (n == 0) break;
        if (!writer.write(buffer.data(), n)) failed(m.path);
      }
      // read returns 0 both at the end and on an error, so failure is checked after the loop.
      if (in.failed()) throw CabCreateError(m.path + ": read error");
      if (!writer.endFile()) failed(m.path);
    }
    if (!writer.finish()) failed(options.output);
    // The summary goes to standard error and names every cabinet file written, in order.
    std::fprintf(stderr, "%zu files in", members.size());
    for (size_t i = 0; i < sink.written.size(); ++i)
      std::fprintf(stderr, "%s %s", i ? "," : "", sink.written[i].c_str());
    std::fprintf(stderr, "\n");
  } catch (const CabCreateError& e) {
    std::fprintf(stderr, "pelmarine cab create: %s\n", e.message.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

void addCabCreateCommand(CLI::App& cab, int& exitCode) {
  // The options are shared with the callback, which runs after parsing fills them.
  auto options = std::make_shared<CreateCabOptions>();
  CLI::App* cmd = cab.add_subcommand(
      "create",
      "Write a cabinet of files and folders (a folder contributes every file below it). "
      "Members are named by the paths as given, with backslash separators.");
  cmd->add_option("CABINET", options->output, "the cabinet to write (the first of a set)")
      ->required();
  cmd->add_option("-m,--method", options->method,
                  "compression: none, mszip (default), lzx[:WINDOW] with WINDOW 15..21 "
                  "(default 21), or quantum[:LEVEL[:WINDOW]] with LEVEL 1..7 (default 4) and "
                  "WINDOW 10..21 (default 21); WINDOW is the exponent of the window size");
  cmd->add_option("--lzx-level", options->lzxLevel,
                  "LZX effort: 1 fast, 2 lazy matching (default), 3 near-optimal parse (slow)")
      ->check(CLI::Range(1, 3));
  cmd->add_option("--max-size", options->maxSize,
                  "split into a set of cabinets of at most BYTES each (CABINET, then CABINET "
                  "with 2, 3 ... before the extension), files spanning from one to the next")
      ->check(CLI::Range(uint64_t(1024), uint64_t(0x7FFFFFFF)));
  cmd->add_option("--reserve", options->reserve,
                  "reserve areas H,F,D: bytes in the header (0..60000), in each folder entry "
                  "(0..255) and in each data block header (0..255)");
  cmd->add_option("PATH", options->paths, "files and folders to store")->required();
  cmd->callback([options, &exitCode] { exitCode = runCabCreate(*options); });
}

}  // namespace pel::cli
