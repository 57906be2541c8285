// Unpacking one entry's cabinet in place, and setting up the destination.
//
// The file at an entry's path holds the entry's cabinet once its piece of the
// stream is complete. The cabinet engine unpacks its one member,
// "Pelmarine_Press_Temp.tmp", into the root of the destination folder; the
// cabinet is then deleted and the member moved to the entry's path. After a
// failure neither the cabinet nor a partly unpacked member stays behind.
//
// Member names come from the cabinet and are checked like entry names: a name
// with a separator or a ".." cannot be opened, which aborts the cabinet. The
// cabinets of the payload hold one file each, so a request for a next
// cabinet of a set is refused at once.
#include <new>

#include "cab/engine.h"
#include "decode/decode_job.h"
#include "decode/name_guard.h"
#include "platform/folders.h"
#include "platform/low_io.h"
#include "platform/native_path.h"

namespace pel::decode {
namespace {

// Open flags for a member: write-only, sequential, create, truncate, binary.
constexpr int kMemberOpenFlags = 0x0001 | 0x0020 | 0x0100 | 0x0200 | 0x8000;
constexpr int kMemberOpenMode = 0x0180;

// The engine keeps cabinet paths in fixed buffers. A cabinet whose path does
// not fit is handed over under this alias, which `openCabinetFn` resolves.
constexpr char kCabinetAlias[] = "\x01pelmarine-cabinet";
const std::string* aliasTarget = nullptr;

int openCabinetFn(const char* path, int flags, int mode) {
  if (aliasTarget && std::string_view(path) == kCabinetAlias) {
    return platform::lowOpen(aliasTarget->c_str(), flags, mode);
  }
  return platform::lowOpen(path, flags, mode);
}

class AliasScope final {
 public:
  explicit AliasScope(const std::string& target) { aliasTarget = &target; }
  ~AliasScope() { aliasTarget = nullptr; }
  AliasScope(const AliasScope&) = delete;
  AliasScope& operator=(const AliasScope&) = delete;
};

// The member being unpacked, whose writes move the entry's progress on.
struct UnpackWatch {
  DecodeJob* job = nullptr;
  int memberHandle = -1;
};
UnpackWatch* unpackWatch = nullptr;

class UnpackWatchScope final {
 public:
  explicit UnpackWatchScope(DecodeJob& job) : watch_{&job, -1} { unpackWatch = &watch_; }
  ~UnpackWatchScope() { unpackWatch = nullptr; }
  UnpackWatchScope(const UnpackWatchScope&) = delete;
  UnpackWatchScope& operator=(const UnpackWatchScope&) = delete;

 private:
  UnpackWatch watch_;
};

int32_t writeFn(int handle, const void* buffer, uint32_t count) {
  const int32_t written = platform::lowWrite(handle, buffer, count);
  if (written > 0 && unpackWatch && handle == unpackWatch->memberHandle) {
    unpackWatch->job->noteUnpacked(uint32_t(written));
  }
  return written;
}

int onCabNotice(cab::NoticeKind kind, cab::CabNotice& notice) {
  const auto* job = static_cast<const DecodeJob*>(notice.user);
  switch (kind) {
    case cab::FileStart: {
      const char* name = notice.text1 ? notice.text1 : "";
      if (!job || !isSafeMemberName(name)) return -1;
      const std::string path = job->destinationFolder() + platform::nativePathFromArchiveName(name);
      const int handle = platform::lowOpen(path.c_str(), kMemberOpenFlags, kMemberOpenMode);
      if (unpackWatch) unpackWatch->memberHandle = handle;
      return handle;
    }
    case cab::FileComplete:
      if (unpackWatch && unpackWatch->memberHandle == notice.handle) unpackWatch->memberHandle = -1;
      // A failed close is a failed write: the engine reports OutputFailed.
      return platform::lowClose(notice.handle) == 0 ? 1 : 0;
    case cab::CabinetRequest:
      // A one-file cabinet has no next cabinet; asking again would never end.
      return -1;
    default:
      return 0;
  }
}

}  // namespace

bool DecodeJob::extractCabinet(const std::string& path) {
  const size_t k = path.rfind('/');
  if (k == std::string::npos) return false;
  const std::string cabinetPath = path.substr(0, k + 1);
  const std::string cabinetName = path.substr(k + 1);
  const std::string tempPath = destination_ + std::string(ExtractTempName);
  platform::removeFile(tempPath);

  bool ok = false;
  cab::CabEngine* engine = nullptr;
  try {
    cab::CabError error;
    engine =
        cab::createEngine(platform::lowAlloc, platform::lowFree, openCabinetFn, platform::lowRead,
                          writeFn, platform::lowClose, platform::lowSeek, 1, &error);
    if (engine) {
      UnpackWatchScope watch(*this);
      const bool fits = cabinetPath.size() <= cab::kMaxCabinetPath &&
                        cabinetPath.size() + cabinetName.size() <= cab::kMaxCabinetFileName;
      AliasScope alias(path);
      ok = fits
               ? cab::processCabinet(engine, cabinetName.c_str(), cabinetPath.c_str(), 0,
                                     onCabNotice, nullptr, this) != 0
               : cab::processCabinet(engine, kCabinetAlias, "", 0, onCabNotice, nullptr, this) != 0;
    }
  } catch (...) {
    ok = false;
  }
  cab::destroyEngine(engine);

  if (ok) {
    platform::removeFile(path);
    if (platform::moveFile(tempPath, path)) return true;
  }
  platform::removeFile(path);
  platform::removeFile(tempPath);
  return false;
}

namespace {

// Drops "." components and repeated separators, so that "./out" or "a//b"
// read as the user meant them in lines and questions.
std::string withoutDotComponents(std::string_view path) {
  std::string out = path.substr(0, 1) == "/" ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string prepareDestination(std::string_view folderText, std::string_view baseFolder) {
  if (folderText.empty()) return {};
  const bool relative = folderText[0] != '/';
  std::string folder = withoutDotComponents(relative ? platform::joinPath(baseFolder, folderText)
                                                     : std::string(folderText));
  if (folder.empty()) return {};
  // A relative folder is made at once, below the base folder; an absolute one
  // when the first file is written into it.
  if (relative && !platform::ensureNativeFolder(folder)) return {};
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace pel::decode
