#include "cabset/cabinet_set.h"

#include "common/utf8.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cab/engine.h"
#include "cabset/member_writer.h"
#include "platform/codepage.h"
#include "platform/file_info.h"
#include "platform/folders.h"
#include "platform/fs_ops.h"
#include "platform/low_io.h"
#include "platform/output_folder.h"

namespace pel::cabset {
namespace {

using namespace pel::cab;

// Handle of the discarding output of `test`; never a real descriptor.
constexpr int kDiscardHandle = 0x7FFFFFF0;
// Handle of a member piped to `SetOptions::pipe`; never a real descriptor.
constexpr int kPipeHandle = 0x7FFFFFF1;

struct Session {
  SetMode mode = SetMode::Extract;
  std::string outputFolder;             // with a trailing '/'
  platform::OutputFolder root;          // the output folder, held open
  platform::OutputFolder memberFolder;  // the folder of the member being written
  std::string memberName;               // its own name there
  platform::StagedFile staged;          // the member being written
  MemberWriter writer;                  // writes it (declared after: stops first)
  std::string cabinetFolder;
  bool sawOpened = false;
  std::string nextCabinet;
  std::string failure;  // what the notifications refused, for the message
  std::string currentPath;
  int files = 0;
  const SetOptions* options = nullptr;
};
// The walk running on this thread: the engine's close callback has no context
// of its own.
thread_local Session* tSession = nullptr;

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

// `bytes` as UTF-8: valid sequences kept, every invalid byte replaced by
// U+FFFD (as other extractors read a name flagged UTF-8 that is not).
std::string utf8WithReplacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t n = utf8SequenceAt(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

std::string memberDisplayName(const std::string& stored, uint16_t attributes,
                              const std::string& encoding) {
  if (attributes & 0x80) return utf8WithReplacement(stored);
  if (!encoding.empty()) {
    if (auto converted = platform::charsetToUtf8(stored, encoding)) return *converted;
  }
  if (isValidUtf8(stored)) return stored;
  return platform::cp932ToUtf8(stored);
}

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

namespace {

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
  if (h != -1) return h;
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
  if (handle == kPipeHandle && tSession) {
    return tSession->options->pipe(static_cast<const uint8_t*>(buffer), count) ? int32_t(count)
                                                                               : -1;
  }
  if (tSession && handle >= 0 && handle == tSession->staged.descriptor()) {
    return tSession->writer.write(static_cast<const uint8_t*>(buffer), count) ? int32_t(count) : -1;
  }
  return platform::lowWrite(handle, buffer, count);
}

// The engine closes a member's handle itself only when it gives the member
// up: the staged file goes.
int closeOutput(int handle) {
  if (handle == kDiscardHandle || handle == kPipeHandle) return 0;
  if (tSession && handle >= 0 && handle == tSession->staged.descriptor()) {
    tSession->writer.abandon();
    tSession->staged.discard();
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
  s.writer.begin(s.staged);
  return s.staged.descriptor();
}

int onNotice(NoticeKind kind, CabNotice& n) {
  Session& s = *static_cast<Session*>(n.user);
  switch (kind) {
    case NoticeKind::CabinetOpened:
      if (!s.sawOpened) {
        s.sawOpened = true;
        s.nextCabinet = n.text1;
      }
      return 0;
    case NoticeKind::FileStart: {
      const SetOptions& o = *s.options;
      std::string rel = safeRelativePath(memberDisplayName(n.text1, n.attributes, o.encoding));
      if (o.select && !o.select(rel)) return 0;
      ++s.files;
      if (s.mode == SetMode::Test) return kDiscardHandle;
      if (o.pipe) return kPipeHandle;
      s.currentPath = s.outputFolder + rel;
      return stageMember(s, rel);
    }
    case NoticeKind::FileComplete: {
      if (n.handle == kDiscardHandle || n.handle == kPipeHandle) return 1;
      if (n.handle != s.staged.descriptor() || !s.writer.end() || !s.staged.finish() ||
          !s.staged.commit(s.memberName)) {
        s.writer.abandon();
        s.staged.discard();
        s.failure = "cannot write " + s.currentPath;
        return 0;
      }
      if (s.mode == SetMode::Extract) {
        // Best effort, as on the original system: times, then read-only.
        platform::setDosFileTime(s.currentPath, n.date, n.time);
        if (n.attributes & 0x01) platform::setReadOnly(s.currentPath, true);
      }
      return 1;
    }
    case NoticeKind::CabinetRequest:
      // One attempt per cabinet; a name with a folder part is not followed.
      if (n.error != 0 || hasSeparator(n.text1) || n.text1[0] == 0) {
        s.failure = std::string("next cabinet \"") + n.text1 + "\" not usable";
        return -1;
      }
      return 0;
    case NoticeKind::ContinuedFile:
    case NoticeKind::ListCheckpoint:
    default:
      return 0;
  }
}

void splitPath(const std::string& path, std::string& folder, std::string& name) {
  size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

SetOutcome failure(const std::string& what, CabErrorCode code, std::string why) {
  SetOutcome outcome;
  outcome.ok = false;
  outcome.what = what;
  outcome.code = code;
  outcome.why = std::move(why);
  return outcome;
}

// Sets and clears the walk of this thread.
class SessionScope final {
 public:
  explicit SessionScope(Session& s) { tSession = &s; }
  ~SessionScope() { tSession = nullptr; }
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;
};

}  // namespace

SetOutcome runCabinetSet(const std::string& firstCabinet, SetMode mode,
                         const std::string& outputFolder, const SetOptions& options) {
  Session s;
  s.mode = mode;
  s.options = &options;
  if (mode == SetMode::Extract && !options.pipe) {
    s.outputFolder = outputFolder;
    if (!s.outputFolder.empty() && s.outputFolder.back() != '/') s.outputFolder += '/';
    if (!s.outputFolder.empty() && !platform::ensureNativeFolder(s.outputFolder))
      return failure(outputFolder, CabErrorCode::OpenFailed, "cannot make the output folder");
    if (!s.root.open(s.outputFolder.empty() ? std::string(".") : s.outputFolder))
      return failure(outputFolder, CabErrorCode::OpenFailed, "cannot open the output folder");
  }
  std::string name;
  splitPath(firstCabinet, s.cabinetFolder, name);
  SessionScope scope(s);
  CabError error;
  CabEngine* engine =
      createEngine(platform::lowAlloc, platform::lowFree, openCabinet, platform::lowRead,
                   writeOutput, closeOutput, platform::lowSeek, &error);
  if (!engine) return failure(firstCabinet, error.code, "");
  SetOutcome outcome;
  std::vector<std::string> seen;
  while (!name.empty()) {
    s.sawOpened = false;
    s.nextCabinet.clear();
    s.failure.clear();
    seen.push_back(name);
    if (!processCabinet(engine, name.c_str(), s.cabinetFolder.c_str(), 0, onNotice, nullptr, &s)) {
      std::string why = s.failure;
      if (error.code == CabErrorCode::OpenFailed &&
          (s.cabinetFolder.size() > kMaxCabinetPath ||
           s.cabinetFolder.size() + name.size() > kMaxCabinetFileName))
        why = "path too long";
      outcome = failure(s.cabinetFolder + name, error.code, why);
      if (error.field != nullptr) outcome.where = describeCabError(error);
      break;
    }
    if (s.nextCabinet.empty()) break;
    if (hasSeparator(s.nextCabinet.c_str())) {
      outcome =
          failure(s.nextCabinet, CabErrorCode::OpenFailed, "next cabinet name has a folder part");
      break;
    }
    std::string next = resolveCabinetName(s.cabinetFolder, s.nextCabinet);
    if (next.empty()) {
      outcome = failure(s.cabinetFolder + s.nextCabinet, CabErrorCode::OpenFailed,
                        "next cabinet not found");
      break;
    }
    for (const std::string& done : seen)
      if (done == next) next.clear();  // a set does not loop
    if (next.empty()) {
      outcome =
          failure(s.nextCabinet, CabErrorCode::WrongSetMember, "the set names a cabinet twice");
      break;
    }
    name = next;
  }
  destroyEngine(engine);
  outcome.files = s.files;
  return outcome;
}

}  // namespace pel::cabset
