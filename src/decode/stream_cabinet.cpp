// See stream_cabinet.h.
#include "decode/stream_cabinet.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "cab/callbacks.h"
#include "decode/decode_job.h"
#include "decode/unpacking_member.h"
#include "platform/low_io.h"

namespace pel::decode {
namespace {

constexpr char kCabinetAlias[] = "\x01pelmarine-stream";
// Handles of the piece and of the member; no descriptor ever has these values.
constexpr int kSourceHandleBase = 0x7E000000;
constexpr int kSourceSlots = 4;
constexpr int kMemberHandle = 0x7E000100;

class PieceSource final {
 public:
  PieceSource(PayloadStream& stream, uint64_t length,
              const std::function<void(uint64_t)>& duringWork)
      : stream_(stream), length_(length), start_(stream.mark()), duringWork_(duringWork) {
    head_.reserve(size_t(std::min<uint64_t>(length, kHeadSize)));
  }

  int open() {
    for (int i = 0; i < kSourceSlots; ++i) {
      if (!open_[i]) {
        open_[i] = true;
        pos_[i] = 0;
        return kSourceHandleBase + i;
      }
    }
    return -1;
  }
  bool owns(int handle) const {
    return handle >= kSourceHandleBase && handle < kSourceHandleBase + kSourceSlots &&
           open_[handle - kSourceHandleBase];
  }
  int close(int handle) {
    open_[handle - kSourceHandleBase] = false;
    return 0;
  }

  int32_t seek(int handle, int32_t offset, int origin) {
    uint64_t& pos = pos_[handle - kSourceHandleBase];
    const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(pos) : int64_t(length_);
    const int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) return -1;
    pos = uint64_t(target);
    return int32_t(target);
  }

  int32_t read(int handle, void* buffer, uint32_t count) {
    uint64_t& pos = pos_[handle - kSourceHandleBase];
    if (pos >= length_) return 0;
    size_t want = size_t(std::min<uint64_t>(count, length_ - pos));
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < want) {
      const uint64_t p = pos + done;
      if (p < head_.size()) {
        const size_t n = std::min(want - done, size_t(head_.size() - p));
        std::memcpy(out + done, head_.data() + p, n);
        done += n;
        continue;
      }
      if (!moveTo(p)) return -1;
      const auto got = take(want - done);
      if (got.empty()) return -1;
      std::memcpy(out + done, got.data(), got.size());
      done += got.size();
    }
    pos += done;
    // Let the window repaint now and then inside a large piece.
    if (duringWork_ && consumed_ >= nextWorkCall_) {
      nextWorkCall_ = consumed_ + kWorkCallInterval;
      duringWork_(consumed_);
    }
    return int32_t(done);
  }

  // Reads the rest of the piece, so the stream stands at the next one.
  bool drain() {
    if (consumed_ >= length_) return true;
    const bool ok = stream_.skip(length_ - consumed_);
    if (ok) consumed_ = length_;
    return ok;
  }

 private:
  // The next bytes of the stream, noting those of the head.
  std::span<const uint8_t> take(size_t max) {
    const auto got = stream_.next(size_t(std::min<uint64_t>(max, length_ - consumed_)));
    if (consumed_ < kHeadSize && head_.size() == consumed_) {
      const size_t keep = std::min(got.size(), size_t(kHeadSize - consumed_));
      head_.insert(head_.end(), got.begin(), got.begin() + ptrdiff_t(keep));
    }
    consumed_ += got.size();
    return got;
  }

  // Puts the stream at piece offset `p`, reading forward or going back.
  bool moveTo(uint64_t p) {
    if (p < consumed_) {
      if (stream_.stepBack(consumed_ - p)) {
        consumed_ = p;
        return true;
      }
      if (++replays_ > kMaxReplays || !stream_.rewind(start_)) return false;
      consumed_ = 0;
    }
    while (consumed_ < p) {
      if (take(size_t(std::min<uint64_t>(p - consumed_, PayloadStream::kBufferSize))).empty())
        return false;
    }
    return true;
  }

  PayloadStream& stream_;
  uint64_t length_;
  PayloadStream::Mark start_;
  const std::function<void(uint64_t)>& duringWork_;
  std::vector<uint8_t> head_;
  uint64_t consumed_ = 0;  // piece offset of the stream's next byte
  uint64_t pos_[kSourceSlots] = {};
  bool open_[kSourceSlots] = {};
  int replays_ = 0;
  static constexpr uint64_t kWorkCallInterval = 20480;
  uint64_t nextWorkCall_ = kWorkCallInterval;
};

struct Session {
  PieceSource* source = nullptr;
  MemberOutput* output = nullptr;
  bool memberStarted = false;
  bool memberDone = false;
  bool outputFailed = false;
};
// The walk running on this thread, for the engine's file callbacks, which
// carry no context of their own (the notifications get it as their user
// pointer). Set only for the length of one walk by SessionScope.
thread_local Session* tSession = nullptr;

int openFn(const char* path, int flags, int mode) {
  Session* s = tSession;
  if (s && std::string_view(path) == kCabinetAlias) return s->source->open();
  // The only real file the engine asks for is Quantum's spill file.
  if (path[0] == cab::kSpillFileName[0] && path[1] == 0)
    return platform::lowOpen(path, flags, mode);
  return -1;
}

int32_t readFn(int handle, void* buffer, uint32_t count) {
  Session* s = tSession;
  if (s && s->source->owns(handle)) return s->source->read(handle, buffer, count);
  return platform::lowRead(handle, buffer, count);
}

int32_t writeFn(int handle, const void* buffer, uint32_t count) {
  Session* s = tSession;
  if (s && handle == kMemberHandle) {
    if (s->outputFailed || !s->output->write(static_cast<const uint8_t*>(buffer), count)) {
      s->outputFailed = true;
      return -1;
    }
    return int32_t(count);
  }
  return platform::lowWrite(handle, buffer, count);
}

int closeFn(int handle) {
  Session* s = tSession;
  if (s && s->source->owns(handle)) return s->source->close(handle);
  if (s && handle == kMemberHandle) {
    // The engine gives up on the member: it is never complete.
    if (!s->memberDone) s->output->abandon();
    return 0;
  }
  return platform::lowClose(handle);
}

int32_t seekFn(int handle, int32_t offset, int origin) {
  Session* s = tSession;
  if (s && s->source->owns(handle)) return s->source->seek(handle, offset, origin);
  return platform::lowSeek(handle, offset, origin);
}

int onNotice(cab::NoticeKind kind, cab::CabNotice& notice) {
  Session* s = static_cast<Session*>(notice.user);
  switch (kind) {
    case cab::NoticeKind::FileStart:
      if (!s) return -1;
      // Only the first member of that name is unpacked; the rest are skipped.
      if (s->memberStarted || !notice.text1 ||
          std::string_view(notice.text1) != kUnpackingMemberName) {
        return 0;
      }
      s->memberStarted = true;
      return s->output->begin(uint32_t(notice.value)) ? kMemberHandle : -1;
    case cab::NoticeKind::FileComplete:
      if (notice.handle != kMemberHandle || s->outputFailed || !s->output->finish()) return 0;
      s->memberDone = true;
      return 1;
    case cab::NoticeKind::CabinetRequest:
      // A one-file cabinet has no next cabinet; asking again would never end.
      return -1;
    default:
      return 0;
  }
}

class SessionScope final {
 public:
  explicit SessionScope(Session& s) : previous_(tSession) { tSession = &s; }
  ~SessionScope() { tSession = previous_; }
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

 private:
  Session* previous_;
};

}  // namespace

StreamCabinetResult unpackStreamedCabinet(PayloadStream& stream, uint64_t pieceLength,
                                          MemberOutput& output,
                                          const std::function<void(uint64_t)>& duringWork,
                                          cab::CabError& error) {
  PieceSource source(stream, pieceLength, duringWork);
  Session session;
  session.source = &source;
  session.output = &output;
  bool ok = false;
  {
    SessionScope scope(session);
    cab::CabEngine* engine = cab::createEngine(platform::lowAlloc, platform::lowFree, openFn,
                                               readFn, writeFn, closeFn, seekFn, &error);
    if (engine) {
      ok = cab::processCabinet(engine, kCabinetAlias, "", 0, onNotice, nullptr, &session) != 0;
      cab::destroyEngine(engine);
    }
  }
  // The piece is read to its end whatever the engine made of it: a failing
  // stream is reported before a failing cabinet, as when the piece was
  // complete before it was unpacked.
  if (stream.failure() != PayloadStream::Failure::None || !source.drain()) {
    return StreamCabinetResult::StreamFailed;
  }
  return ok && session.memberDone ? StreamCabinetResult::Unpacked
                                  : StreamCabinetResult::CabinetFailed;
}

}  // namespace pel::decode
