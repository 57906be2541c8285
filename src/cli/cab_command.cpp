// pelmarine cab list|extract|test: plain cabinet files through the engine
// (`cab create` is in cab_create_command.cpp).
//
// extract writes every member below the chosen folder (default: the current
// one) and follows a set into its next cabinets, which are looked for in the
// folder of the first: under the name the header gives, or, when no file has
// exactly that name, under the one file whose name matches it ignoring ASCII
// case. Member names are made safe first: backslashes become '/', and empty,
// "." and ".." components are dropped, so nothing lands outside the folder;
// the folders below the chosen one are walked without following any link.
// Each member is written to a unique temporary in its folder and takes its
// name by a rename once complete: a member that fails half-way leaves nothing,
// and whatever stood under its name stays as it was. A name flagged UTF-8
// whose bytes are not UTF-8 has U+FFFD for each bad byte. Every name printed
// has its control characters escaped.
// test decodes everything and writes nothing; list reads the directory only.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cab/cab_directory.h"
#include "cab/engine.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "platform/codepage.h"
#include "platform/file_info.h"
#include "platform/folders.h"
#include "platform/fs_ops.h"
#include "platform/low_io.h"
#include "platform/output_folder.h"

namespace pel::cli {
namespace {

using namespace pel::cab;

enum class Mode { List, Extract, Test };

struct CabOptions {
  std::string cabinet;
  std::string output;
};

// Handle of the discarding output of `test`; never a real descriptor.
constexpr int kDiscardHandle = 0x7FFFFFF0;

struct Session {
  Mode mode = Mode::Extract;
  std::string outputFolder;             // with a trailing '/'
  platform::OutputFolder root;          // the output folder, held open
  platform::OutputFolder memberFolder;  // the folder of the member being written
  std::string memberName;               // its own name there
  platform::StagedFile staged;          // the member being written
  std::string cabinetFolder;
  bool sawOpened = false;
  std::string nextCabinet;
  std::string failure;  // what the notifications refused, for the message
  std::string currentPath;
  int files = 0;
};
Session* gSession = nullptr;

bool isValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = uint8_t(s[i]);
    size_t n;
    if (c < 0x80)
      n = 0;
    else if (c >= 0xC2 && c <= 0xDF)
      n = 1;
    else if ((c & 0xF0) == 0xE0)
      n = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3;
    else
      return false;
    if (n > 0 && i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// The member name for display and for the file system: UTF-8 when it is
// (attribute 0x80 or valid UTF-8), else converted from CP932.
std::string displayName(const std::string& stored, uint16_t attributes) {
  if (attributes & 0x80) return utf8WithReplacement(stored);
  if (isValidUtf8(stored)) return stored;
  return platform::cp932ToUtf8(stored);
}

// Backslashes become '/', and empty, "." and ".." components are dropped.
std::string safeRelativePath(const std::string& utf8) {
  std::string out;
  std::string part;
  auto flush = [&] {
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += '/';
      out += part;
    }
    part.clear();
  };
  for (char c : utf8) {
    if (c == '\\' || c == '/')
      flush();
    else
      part += c;
  }
  flush();
  return out.empty() ? "unnamed" : out;
}

bool hasSeparator(const char* name) {
  return std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr;
}

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The file in `folder` that stands for `name`: the name itself, or the one
// entry that matches it ignoring ASCII case. Empty when there is none or more
// than one.
std::string resolveCabinetName(const std::string& folder, const std::string& name) {
  std::string dir = folder.empty() ? "." : folder;
  if (platform::pathExists(folder + name)) return name;
  auto entries = platform::listDirectory(dir);
  if (!entries) return {};
  std::string found;
  int matches = 0;
  for (const platform::DirEntry& e : *entries)
    if (equalsIgnoringAsciiCase(e.name, name)) {
      found = e.name;
      ++matches;
    }
  return matches == 1 ? found : std::string{};
}

// Opens cabinets as the engine asks, with the case-insensitive fallback.
int openCabinet(const char* path, int flags, int mode) {
  int h = platform::lowOpen(path, flags, mode);
  if (h != -1 || gSession == nullptr) return h;
  std::string p = path;
  size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string actual = resolveCabinetName(folder, name);
  if (actual.empty() || actual == name) return -1;
  return platform::lowOpen((folder + actual).c_str(), flags, mode);
}

int32_t writeOutput(int handle, const void* buffer, uint32_t count) {
  if (handle == kDiscardHandle) return int32_t(count);
  return platform::lowWrite(handle, buffer, count);
}

// The engine closes a member's handle itself only when it gives the member
// up: the staged file goes.
int closeOutput(int handle) {
  if (handle == kDiscardHandle) return 0;
  if (gSession && handle >= 0 && handle == gSession->staged.descriptor()) {
    gSession->staged.discard();
    return 0;
  }
  return platform::lowClose(handle);
}

// Stages the member at `rel` below the output folder; its handle, or -1 with
// the reason in the session.
int stageMember(Session& s, const std::string& rel) {
  const size_t k = rel.rfind('/');
  const std::string parent = k == std::string::npos ? std::string() : rel.substr(0, k);
  s.memberName = k == std::string::npos ? rel : rel.substr(k + 1);
  switch (s.root.openBelow(parent, true, s.memberFolder)) {
    case platform::WalkResult::Ok:
      break;
    case platform::WalkResult::Link:
      s.failure = "a folder on the way to " + s.currentPath + " is a symbolic link";
      return -1;
    default:
      s.failure = "cannot make the folder for " + s.currentPath;
      return -1;
  }
  // Handle 0 would mean "skip" to the engine.
  if (!s.staged.create(s.memberFolder) || s.staged.descriptor() == 0) {
    s.staged.discard();
    s.failure = "cannot create " + s.currentPath;
    return -1;
  }
  return s.staged.descriptor();
}

int onNotice(NoticeKind kind, CabNotice& n) {
  Session& s = *gSession;
  switch (kind) {
    case CabinetOpened:
      if (!s.sawOpened) {
        s.sawOpened = true;
        s.nextCabinet = n.text1;
      }
      return 0;
    case FileStart: {
      ++s.files;
      if (s.mode == Mode::Test) return kDiscardHandle;
      std::string rel = safeRelativePath(displayName(n.text1, n.attributes));
      s.currentPath = s.outputFolder + rel;
      return stageMember(s, rel);
    }
    case FileComplete: {
      if (n.handle == kDiscardHandle) return 1;
      if (n.handle != s.staged.descriptor() || !s.staged.finish() ||
          !s.staged.commit(s.memberName)) {
        s.staged.discard();
        s.failure = "cannot write " + s.currentPath;
        return 0;
      }
      if (s.mode == Mode::Extract) {
        // Best effort, as on the original system: times, then read-only.
        platform::setDosFileTime(s.currentPath, n.date, n.time);
        if (n.attributes & 0x01) platform::setReadOnly(s.currentPath, true);
      }
      return 1;
    }
    case CabinetRequest:
      // One attempt per cabinet; a name with a folder part is not followed.
      if (n.error != 0 || hasSeparator(n.text1) || n.text1[0] == 0) {
        s.failure = std::string("next cabinet \"") + n.text1 + "\" not usable";
        return -1;
      }
      return 0;
    case ContinuedFile:
    case ListCheckpoint:
    default:
      return 0;
  }
}

void splitPath(const std::string& path, std::string& folder, std::string& name) {
  size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

int fail(const std::string& what, int32_t code, const std::string& why) {
  std::fprintf(stderr, "pelmarine: %s: %s%s%s\n", forTerminal(what).c_str(), cabErrorName(code),
               why.empty() ? "" : ": ", forTerminal(why).c_str());
  return kExitFailed;
}

int runExtractOrTest(Mode mode, const CabOptions& o) {
  Session s;
  s.mode = mode;
  if (mode == Mode::Extract) {
    s.outputFolder = o.output.empty() ? std::string{} : o.output;
    if (!s.outputFolder.empty() && s.outputFolder.back() != '/') s.outputFolder += '/';
    if (!s.outputFolder.empty() && !platform::ensureNativeFolder(s.outputFolder))
      return fail(o.output, OpenFailed, "cannot make the output folder");
    if (!s.root.open(s.outputFolder.empty() ? std::string(".") : s.outputFolder))
      return fail(o.output, OpenFailed, "cannot open the output folder");
  }
  std::string name;
  splitPath(o.cabinet, s.cabinetFolder, name);
  gSession = &s;
  CabError error;
  CabEngine* engine =
      createEngine(platform::lowAlloc, platform::lowFree, openCabinet, platform::lowRead,
                   writeOutput, closeOutput, platform::lowSeek, 1, &error);
  if (!engine) return fail(o.cabinet, error.code, "");
  int status = kExitOk;
  std::vector<std::string> seen;
  while (!name.empty()) {
    s.sawOpened = false;
    s.nextCabinet.clear();
    s.failure.clear();
    seen.push_back(name);
    if (!processCabinet(engine, name.c_str(), s.cabinetFolder.c_str(), 0, onNotice, nullptr,
                        nullptr)) {
      std::string why = s.failure;
      if (error.code == OpenFailed && (s.cabinetFolder.size() > kMaxCabinetPath ||
                                       s.cabinetFolder.size() + name.size() > kMaxCabinetFileName))
        why = "path too long";
      status = fail(s.cabinetFolder + name, error.code, why);
      break;
    }
    if (s.nextCabinet.empty()) break;
    if (hasSeparator(s.nextCabinet.c_str())) {
      status = fail(s.nextCabinet, OpenFailed, "next cabinet name has a folder part");
      break;
    }
    std::string next = resolveCabinetName(s.cabinetFolder, s.nextCabinet);
    if (next.empty()) {
      status = fail(s.cabinetFolder + s.nextCabinet, OpenFailed, "next cabinet not found");
      break;
    }
    for (const std::string& done : seen)
      if (done == next) next.clear();  // a set does not loop
    if (next.empty()) {
      status = fail(s.nextCabinet, WrongSetMember, "the set names a cabinet twice");
      break;
    }
    name = next;
  }
  destroyEngine(engine);
  gSession = nullptr;
  if (status == kExitOk && mode == Mode::Test)
    std::printf("%s: OK (%d files)\n", o.cabinet.c_str(), s.files);
  return status;
}

std::string attributeText(uint16_t a) {
  std::string t = "------";
  if (a & 0x01) t[0] = 'r';
  if (a & 0x02) t[1] = 'h';
  if (a & 0x04) t[2] = 's';
  if (a & 0x20) t[3] = 'a';
  if (a & 0x40) t[4] = 'x';
  if (a & 0x80) t[5] = 'u';
  return t;
}

int runList(const CabOptions& o) {
  EngineCallbacks cb{platform::lowAlloc, platform::lowFree,  platform::lowOpen, platform::lowRead,
                     platform::lowWrite, platform::lowClose, platform::lowSeek};
  CabErrorCode code = None;
  auto dir = readCabinetDirectory(cb, o.cabinet.c_str(), code);
  if (!dir) return fail(o.cabinet, code, "");
  std::printf("%10s  %-19s  %-6s  %-6s  %-10s  %s\n", "size", "date       time", "attrs", "folder",
              "method", "name");
  for (const auto& f : dir->files) {
    char when[32];
    std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (f.date >> 9),
                  (f.date >> 5) & 0x0Fu, f.date & 0x1Fu, f.time >> 11, (f.time >> 5) & 0x3Fu,
                  (f.time & 0x1Fu) * 2);
    std::string folder;
    uint32_t index = f.folder;
    if (f.folder == kFolderContinuedFromPrev) {
      folder = "prev";
      index = 0;
    } else if (f.folder == kFolderContinuedToNext || f.folder == kFolderContinuedBoth) {
      folder = f.folder == kFolderContinuedToNext ? "next" : "both";
      index = dir->folders.empty() ? 0xFFFF : uint32_t(dir->folders.size() - 1);
    } else {
      folder = std::to_string(f.folder);
    }
    std::string method =
        index < dir->folders.size() ? methodName(dir->folders[index].typeWord) : "?";
    std::printf("%10u  %-19s  %-6s  %-6s  %-10s  %s\n", f.size, when,
                attributeText(f.attributes).c_str(), folder.c_str(), method.c_str(),
                forTerminal(displayName(f.name, f.attributes)).c_str());
  }
  if (!dir->nextCabinet.empty())
    std::printf("next cabinet: %s\n", forTerminal(displayName(dir->nextCabinet, 0)).c_str());
  return kExitOk;
}

}  // namespace

void addCabCommand(CLI::App& app, int& exitCode) {
  CLI::App* cab = app.add_subcommand("cab", "List, extract, test or create plain cabinet files.");
  cab->require_subcommand(1);
  struct Sub {
    const char* name;
    const char* help;
    Mode mode;
  };
  const Sub subs[] = {
      {"list", "list the members: size, date and time, attributes, folder, method, name",
       Mode::List},
      {"extract", "extract every member (following a set into its next cabinets)", Mode::Extract},
      {"test", "decode every member without writing and report the result", Mode::Test},
  };
  for (const Sub& sub : subs) {
    auto options = std::make_shared<CabOptions>();
    CLI::App* cmd = cab->add_subcommand(sub.name, sub.help);
    cmd->add_option("CABINET", options->cabinet, "the cabinet file (first of a set)")->required();
    if (sub.mode == Mode::Extract)
      cmd->add_option("-o,--output", options->output,
                      "destination folder (default: the current folder); made when missing");
    Mode mode = sub.mode;
    cmd->callback([options, mode, &exitCode] {
      exitCode = mode == Mode::List ? runList(*options) : runExtractOrTest(mode, *options);
    });
  }
  addCabCreateCommand(*cab, exitCode);
}

}  // namespace pel::cli
