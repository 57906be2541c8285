// Writes an extracted member's bytes on a second thread.
//
// Decoding a block and handing the previous one to the file system are both
// work for a core: the kernel's copy into the page cache costs about a fifth
// of an extraction. `MemberWriter` gathers the bytes the engine hands over in
// chunks of `kChunkSize` and passes each full chunk to a writer thread, so the
// caller decodes on while the chunk is written. At most `kChunks` chunks are
// in flight; a caller that gets that far ahead waits for one.
//
// A member that ends inside its first chunk is written on the caller's thread
// when it ends: it never waits for the other thread, so many small members
// cost no more than before. Without a second core, or when no thread can be
// started, every chunk is written on the caller's thread.
//
// A failed write is seen by the caller at its next `write` or at `end`; the
// bytes after it are dropped. Every chunk of a member is written before
// `end` or `abandon` returns, so the file can be closed then.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/output_folder.h"

namespace pel::cabset {

class MemberWriter final {
 public:
  static constexpr size_t kChunkSize = 256 * 1024;
  static constexpr size_t kChunks = 4;

  MemberWriter();
  ~MemberWriter();
  MemberWriter(const MemberWriter&) = delete;
  MemberWriter& operator=(const MemberWriter&) = delete;

  // Starts a member written to `file`, which must stay open until `end` or
  // `abandon` returns.
  void begin(platform::StagedFile& file);
  // Takes `size` bytes; false once a write of this member failed.
  bool write(const uint8_t* data, size_t size);
  // Writes what is left and waits until every byte is written; true when all
  // writes succeeded. A failure also fails the file's `finish`.
  bool end();
  // Waits until the thread is done with the member; what is not yet handed
  // over is dropped.
  void abandon();

 private:
  struct Chunk {
    std::vector<uint8_t> bytes;
    size_t size = 0;
    platform::StagedFile* file = nullptr;  // where the thread writes it
  };

  void handOver();
  void drain();
  void threadMain();
  bool startThread();

  platform::StagedFile* file_ = nullptr;
  std::unique_ptr<Chunk> current_;
  bool handedOver_ = false;  // some chunk of this member went to the thread
  bool threaded_;            // a second core is there to use

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Chunk>> filled_;  // to be written, in order
  std::vector<std::unique_ptr<Chunk>> spare_;
  size_t allocated_ = 0;
  bool busy_ = false;                 // the thread is writing a chunk
  std::atomic<bool> failed_ = false;  // a write of this member failed
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace pel::cabset
