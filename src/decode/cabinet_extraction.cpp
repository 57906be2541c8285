// Unpacking one entry's cabinet into the entry's folder, and setting up the
// destination.
//
// The entry's cabinet stands complete in a staged file in the entry's folder
// when this runs. The engine opens nothing but that cabinet (and, for
// Quantum, its spill file): the cabinet is handed over under an alias that
// the open callback resolves to the staged file, and a request for a next
// cabinet of a set is refused at once, since a one-file cabinet has none.
// What the cabinet may write is decided by `UnpackingMember`: its one
// unpacking member, at most the announced size, into a staged file that gets
// the entry's name by a rename once complete. An entry whose cabinet fails, or
// lacks the unpacking member, leaves nothing behind: the old file under the
// entry's name, if any, stays as it was.
#include <new>

#include "cab/engine.h"
#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "decode/unpacking_member.h"
#include "platform/folders.h"
#include "platform/low_io.h"
#include "platform/native_path.h"

namespace pel::decode {
namespace {

constexpr char kCabinetAlias[] = "\x01pelmarine-cabinet";

// The engine's callbacks are plain functions: the unpacking in progress is
// reached through these while `ActiveUnpacking` lives. A window may run
// another job from inside this one's progress calls, so the scopes nest: each
// puts back what was active before it.
DecodeJob* activeJob = nullptr;
const platform::StagedFile* activeCabinet = nullptr;
UnpackingMember* activeMember = nullptr;

class ActiveUnpacking final {
 public:
  ActiveUnpacking(DecodeJob& job, const platform::StagedFile& cabinet, UnpackingMember& member)
      : job_(activeJob), cabinet_(activeCabinet), member_(activeMember) {
    activeJob = &job;
    activeCabinet = &cabinet;
    activeMember = &member;
  }
  ~ActiveUnpacking() {
    activeJob = job_;
    activeCabinet = cabinet_;
    activeMember = member_;
  }
  ActiveUnpacking(const ActiveUnpacking&) = delete;
  ActiveUnpacking& operator=(const ActiveUnpacking&) = delete;

 private:
  DecodeJob* job_;
  const platform::StagedFile* cabinet_;
  UnpackingMember* member_;
};

int openFn(const char* path, int flags, int mode) {
  const std::string_view name = path ? path : "";
  if (name == kCabinetAlias) return activeCabinet ? activeCabinet->openForReading() : -1;
  if (name == cab::kSpillFileName) return platform::lowOpen(path, flags, mode);
  return -1;  // an entry's cabinet has nothing else to open
}

// Writes of the member move the entry's progress on.
int32_t writeFn(int handle, const void* buffer, uint32_t count) {
  if (activeMember && activeMember->owns(handle)) {
    const int32_t written = activeMember->write(buffer, count);
    if (written > 0 && activeJob) activeJob->noteUnpacked(uint32_t(written));
    return written;
  }
  return platform::lowWrite(handle, buffer, count);
}

int closeFn(int handle) {
  if (activeMember && activeMember->owns(handle)) return activeMember->closeAbandoned() ? 0 : -1;
  return platform::lowClose(handle);
}

int onCabNotice(cab::NoticeKind kind, cab::CabNotice& notice) {
  auto* member = static_cast<UnpackingMember*>(notice.user);
  switch (kind) {
    case cab::FileStart:
      return member->offer(notice.text1 ? notice.text1 : "", uint32_t(notice.value));
    case cab::FileComplete:
      // A failed close is a failed write: the engine reports OutputFailed.
      if (member->owns(notice.handle)) return member->closeComplete() ? 1 : 0;
      return platform::lowClose(notice.handle) == 0 ? 1 : 0;
    case cab::CabinetRequest:
      // A one-file cabinet has no next cabinet; asking again would never end.
      return -1;
    default:
      return 0;
  }
}

}  // namespace

bool DecodeJob::unpackEntry(const archive::FileEntry& entry) {
  UnpackingMember member(entryFolder_, entry.size);
  bool ok = false;
  cab::CabEngine* engine = nullptr;
  try {
    cab::CabError error;
    engine = cab::createEngine(platform::lowAlloc, platform::lowFree, openFn, platform::lowRead,
                               writeFn, closeFn, platform::lowSeek, 1, &error);
    if (engine) {
      ActiveUnpacking active(*this, cabinet_, member);
      ok = cab::processCabinet(engine, kCabinetAlias, "", 0, onCabNotice, nullptr, &member) != 0;
    }
  } catch (...) {
    ok = false;
  }
  cab::destroyEngine(engine);
  cabinet_.discard();
  // The name is checked again right before it is taken: a volume of this
  // archive that stands there now is never replaced.
  if (!ok || !member.complete() || isOwnVolume(entryFolder_.fileIdentityOf(entryLeaf_))) {
    member.discard();
    return false;
  }
  return member.commit(entryLeaf_);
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
