// The deciphered data stream of an archive, handed out in order.
//
// The stream is the data ranges of the volumes one after another (a volume's
// data range runs from its data offset to the start of its 16-byte tail),
// deciphered as one CBC chain. `next` hands out views of plain bytes straight
// from fixed buffers: volume bytes are read into a buffer, deciphered in
// place and given to the caller without another copy. Only whole 8-byte
// blocks are deciphered; a block that straddles two volumes is completed from
// the next one, so the chain runs through volume boundaries exactly as the
// writer made it.
//
// Reading ahead: with `readAhead`, a second thread reads and deciphers the
// next buffers while the caller works on the current one (a handful of
// buffers, so memory stays fixed). Everything the caller sees happens on the
// caller's thread in stream order, the `onVolumeEnd` calls included, so the
// job's lines and pumps keep their order.
//
// Reading again: a `Mark` taken at any position can be returned to with
// `rewind`. Each buffer notes where its cipher text came from (volume,
// offset, the bytes of a block begun before, the chaining register), so going
// back means reading that cipher text once more; nothing is kept aside and
// nothing is written anywhere. `stepBack` goes back inside the current buffer
// without reading.
//
// Failures are kept, not thrown: the stream is read from inside the cabinet
// engine's callbacks, which no exception may cross. After a failure `next`
// returns nothing and `failure` says why.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "archive/payload_format.h"
#include "common/stdio_file.h"
#include "crypto/cipher_engine.h"

namespace pel::decode {

struct JobVolume;

class PayloadStream final {
 public:
  enum class Failure {
    None,
    FirstVolume,  // the first volume cannot be opened or has no data range
    NextVolume,   // a later volume cannot be opened or has no data range
    Short,        // the volumes end before the stream does
  };

  // Where a buffer's cipher text began, and a position in that buffer.
  struct Mark {
    size_t volume = 0;
    uint64_t fileOffset = 0;
    std::array<uint8_t, 8> carry{};
    uint8_t carryCount = 0;
    crypto::Cast128Block chain{};
    uint64_t bufferBase = 0;  // stream position of the buffer's first byte
    uint64_t position = 0;    // the marked stream position
  };

  // Bytes of one buffer; buffers read ahead.
  static constexpr size_t kBufferSize = 256 * 1024;
  static constexpr size_t kAheadBuffers = 4;

  // `onVolumeEnd` runs (on the caller's thread) whenever the stream has moved
  // from one volume to the next.
  PayloadStream(crypto::CipherEngine& engine, const std::vector<JobVolume>& volumes,
                std::function<void()> onVolumeEnd = {}, bool readAhead = false);
  ~PayloadStream();
  PayloadStream(const PayloadStream&) = delete;
  PayloadStream& operator=(const PayloadStream&) = delete;

  // Opens the first volume at its data offset. False sets FirstVolume.
  bool open();
  // The next plain bytes, at most `max` (max > 0); empty only after a failure.
  std::span<const uint8_t> next(size_t max);
  // Reads past `count` bytes; false after a failure.
  bool skip(uint64_t count);
  // Moves back `count` bytes when they are still in the current buffer.
  bool stepBack(uint64_t count);
  // The current position, and a way back to it.
  Mark mark() const;
  bool rewind(const Mark& mark);

  uint64_t position() const { return current_ ? current_->origin.bufferBase + start_ : 0; }
  Failure failure() const { return failure_; }
  // Stops reading ahead and closes the volume.
  void close();

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;
    size_t end = 0;           // plain bytes in the buffer
    Mark origin;              // where they came from
    unsigned volumeEnds = 0;  // volume switches before them
    Failure failure = Failure::None;
  };

  // The reading side: volumes, cipher and the block begun before.
  void fill(Buffer& buffer);
  bool openVolume(size_t index);
  void resetReader(const Mark& from);
  // Takes the next filled buffer (waiting for the thread, when there is one).
  bool advance();
  void startThread();
  void stopThread();
  void threadMain();

  crypto::CipherEngine& engine_;
  const std::vector<JobVolume>& volumes_;
  std::function<void()> onVolumeEnd_;
  bool readAhead_;

  // Caller's side.
  std::unique_ptr<Buffer> current_;
  size_t start_ = 0;
  Failure failure_ = Failure::None;
  Mark startMark_;  // the start of the stream, as `open` found it

  // Reader's side (the thread's, while it runs).
  StdioFile file_;
  size_t volume_ = 0;
  uint64_t filePos_ = 0;
  uint64_t dataEnd_ = 0;
  std::array<uint8_t, 8> carry_{};
  size_t carryCount_ = 0;
  uint64_t streamPos_ = 0;
  Failure readerFailure_ = Failure::None;

  // Between the two.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Buffer>> filled_;
  std::vector<std::unique_ptr<Buffer>> spare_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace pel::decode
