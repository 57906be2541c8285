// See payload_stream.h.
#include "decode/payload_stream.h"

#include <algorithm>
#include <cstring>

#include "decode/decode_job.h"
#include "platform/file_info.h"
#include "platform/interrupt_cleanup.h"

namespace pel::decode {

// volumes_ is only a reference, so the vector must outlive the stream.
PayloadStream::PayloadStream(crypto::CipherEngine& engine, const std::vector<JobVolume>& volumes,
                             std::function<void()> onVolumeEnd, bool readAhead)
    : engine_(engine),
      volumes_(volumes),
      onVolumeEnd_(std::move(onVolumeEnd)),
      readAhead_(readAhead) {}

PayloadStream::~PayloadStream() {
  close();
}

// The thread is stopped before the file is closed, because the reader thread reads file_.
void PayloadStream::close() {
  stopThread();
  file_.close();
}

bool PayloadStream::openVolume(size_t index) {
  file_.close();
  volume_ = index;
  if (index >= volumes_.size()) {
    readerFailure_ = Failure::Short;
    return false;
  }
  const JobVolume& v = volumes_[index];
  // Only a regular file is a volume; opening one never waits.
  const auto length =
      platform::openRegularFile(file_, v.path) ? platform::fileSize(file_) : std::nullopt;
  if (!length || !v.info.hasDataRange(*length) || !file_.seek(v.info.dataOffset())) {
    readerFailure_ = index == 0 ? Failure::FirstVolume : Failure::NextVolume;
    return false;
  }
  filePos_ = v.info.dataOffset();
  // The data range stops before the 16-byte tail: a 1000-byte volume ends its data at offset 984.
  dataEnd_ = *length - archive::kTailSize;
  return true;
}

// Carried bytes of a half block come first, then volume bytes. Only whole 8-byte blocks are
// deciphered, and the rest is carried to the next fill. With 3 carried bytes and 1000 read, fill
// is 1003: 1000 bytes are deciphered and 3 are carried.
void PayloadStream::fill(Buffer& b) {
  b.end = 0;
  b.volumeEnds = 0;
  b.failure = readerFailure_;
  if (readerFailure_ != Failure::None) return;
  b.bytes.resize(kBufferSize + 8);
  uint8_t* data = b.bytes.data();
  size_t fill = carryCount_;
  std::memcpy(data, carry_.data(), fill);
  for (;;) {
    // At the end of a data range the next volume is opened and the loop goes on. Each switch is
    // counted, so advance can run onVolumeEnd later on the caller's thread.
    if (filePos_ >= dataEnd_) {
      ++b.volumeEnds;
      if (!openVolume(volume_ + 1)) {
        b.failure = readerFailure_;
        return;
      }
      continue;
    }
    // The origin is taken before the read, so rewinding to it reads the same cipher text with the
    // same carry and chaining register.
    b.origin.volume = volume_;
    b.origin.fileOffset = filePos_;
    b.origin.carryCount = uint8_t(fill);
    std::memcpy(b.origin.carry.data(), data, fill);
    b.origin.chain = engine_.chainState();
    b.origin.bufferBase = streamPos_;

    const size_t want = size_t(std::min<uint64_t>(kBufferSize - fill, dataEnd_ - filePos_));
    const size_t n = file_.read(data + fill, want);
    // A volume that ends early ends its data range there.
    if (n < want) dataEnd_ = filePos_ + n;
    filePos_ += n;
    fill += n;
    const size_t blocks = fill / 8 * 8;
    // With fewer than 8 bytes so far, the loop goes on to complete the block, from the next volume
    // if this one has ended.
    if (blocks == 0) continue;
    size_t length = blocks;
    engine_.decrypt(std::span<uint8_t>(data, blocks), length);
    carryCount_ = fill - blocks;
    std::memcpy(carry_.data(), data + blocks, carryCount_);
    streamPos_ += blocks;
    b.end = blocks;
    return;
  }
}

// The volume is reopened only when another one, or none, is open. The chaining register is
// restored, so deciphering resumes exactly where the marked buffer began.
void PayloadStream::resetReader(const Mark& from) {
  readerFailure_ = Failure::None;
  if (volume_ != from.volume || !file_.isOpen()) {
    if (!openVolume(from.volume)) return;
  }
  if (!file_.seek(from.fileOffset)) {
    readerFailure_ = Failure::NextVolume;
    return;
  }
  filePos_ = from.fileOffset;
  engine_.restoreChainState(from.chain);
  carryCount_ = from.carryCount;
  carry_ = from.carry;
  streamPos_ = from.bufferBase;
}

bool PayloadStream::open() {
  close();
  failure_ = readerFailure_ = Failure::None;
  current_.reset();
  start_ = 0;
  carryCount_ = 0;
  streamPos_ = 0;
  if (!openVolume(0)) {
    failure_ = readerFailure_;
    return false;
  }
  // This keeps the chaining state from before anything is deciphered, so a mark taken before the
  // first buffer can still be rewound to.
  startMark_ = Mark{};
  startMark_.volume = 0;
  startMark_.fileOffset = filePos_;
  startMark_.chain = engine_.chainState();
  if (readAhead_) startThread();
  return true;
}

void PayloadStream::startThread() {
  stop_ = false;
  spare_.clear();
  filled_.clear();
  for (size_t i = 0; i < kAheadBuffers; ++i) spare_.push_back(std::make_unique<Buffer>());
  try {
    // The reader starts with SIGINT, SIGTERM and SIGHUP held back and keeps
    // them so: an interrupt is then always taken by the job's own thread,
    // where a temporary is made and registered as one step. On the reader it
    // could fall between the two and leave the file behind.
    platform::InterruptsHeld held;
    // A new thread takes the signal mask of the thread that makes it, so holding the signals
    // around the construction is enough.
    thread_ = std::thread([this] { threadMain(); });
  } catch (...) {
    readAhead_ = false;  // no thread to be had: read on the caller's thread
  }
}

void PayloadStream::stopThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  // Buffers that were filled but never taken are dropped; a following rewind reads their cipher
  // text again.
  filled_.clear();
}

void PayloadStream::threadMain() {
  for (;;) {
    std::unique_ptr<Buffer> b;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || !spare_.empty(); });
      if (stop_) return;
      b = std::move(spare_.back());
      spare_.pop_back();
    }
    fill(*b);
    const bool last = b->failure != Failure::None;
    {
      std::lock_guard lock(mutex_);
      filled_.push_back(std::move(b));
    }
    changed_.notify_all();
    // A buffer with a failure is the last one: the reader state would only give the same failure
    // again.
    if (last) return;
  }
}

bool PayloadStream::advance() {
  if (failure_ != Failure::None) return false;
  std::unique_ptr<Buffer> b;
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    // The buffer just used goes back to the spare list for the thread to refill, so views handed
    // out from it must not be used after this.
    if (current_) spare_.push_back(std::move(current_));
    changed_.notify_all();
    changed_.wait(lock, [this] { return !filled_.empty(); });
    b = std::move(filled_.front());
    filled_.pop_front();
  } else {
    b = current_ ? std::move(current_) : std::make_unique<Buffer>();
    fill(*b);
  }
  for (unsigned i = 0; i < b->volumeEnds; ++i)
    if (onVolumeEnd_) onVolumeEnd_();
  current_ = std::move(b);
  start_ = 0;
  // A buffer without plain bytes ends the stream for good, with its own failure, or Short when the
  // reader reported none.
  if (current_->end == 0) {
    failure_ = current_->failure != Failure::None ? current_->failure : Failure::Short;
    return false;
  }
  return true;
}

std::span<const uint8_t> PayloadStream::next(size_t max) {
  // A view never spans two buffers, so it can be shorter than max even in mid-stream.
  if ((!current_ || start_ == current_->end) && !advance()) return {};
  const size_t n = std::min(max, current_->end - start_);
  const uint8_t* p = current_->bytes.data() + start_;
  start_ += n;
  return {p, n};
}

bool PayloadStream::skip(uint64_t count) {
  while (count > 0) {
    const auto got = next(size_t(std::min<uint64_t>(count, kBufferSize)));
    if (got.empty()) return false;
    count -= got.size();
  }
  return true;
}

bool PayloadStream::stepBack(uint64_t count) {
  if (count > start_) return false;
  start_ -= size_t(count);
  return true;
}

PayloadStream::Mark PayloadStream::mark() const {
  // Before the first buffer the stream starts where `open` left the reader.
  Mark m = current_ ? current_->origin : startMark_;
  m.position = current_ ? position() : m.bufferBase;
  return m;
}

// A mark inside the current buffer is reached by moving start_ alone. Otherwise the thread is
// stopped and the reader is reset to the mark's buffer origin. The first buffer read from there
// must then contain the marked position.
bool PayloadStream::rewind(const Mark& m) {
  if (failure_ != Failure::None) return false;
  if (current_ && m.bufferBase == current_->origin.bufferBase && m.position >= m.bufferBase &&
      m.position - m.bufferBase <= current_->end) {
    start_ = size_t(m.position - m.bufferBase);
    return true;
  }
  const bool ahead = thread_.joinable();
  stopThread();
  resetReader(m);
  if (current_) {
    spare_.push_back(std::move(current_));
  }
  if (ahead) startThread();
  if (!advance()) return false;
  // A marked position beyond what the refilled buffer holds cannot be reached, and the stream
  // fails as Short.
  if (m.position < current_->origin.bufferBase ||
      m.position - current_->origin.bufferBase > current_->end) {
    failure_ = Failure::Short;
    return false;
  }
  start_ = size_t(m.position - current_->origin.bufferBase);
  return true;
}

}  // namespace pel::decode
