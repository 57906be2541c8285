/*
 * Buffers an extracted member's bytes in at most kChunks chunks and queues each full chunk for a
 * writer thread that is started on first need, or writes the chunk inline when no thread is used.
 * current_ belongs to the caller's thread; filled_, spare_, busy_ and stop_ are shared with the
 * thread under mutex_, and changed_ wakes either side. A member runs begin, then write calls, then
 * end or abandon, and both of those drain the queue before clearing file_.
 */
#include "cabset/member_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/interrupt_cleanup.h"

namespace pel::cabset {

// A count of 0, which the library returns when it cannot tell, also turns threading off.
MemberWriter::MemberWriter() : threaded_(std::thread::hardware_concurrency() > 1) {}

MemberWriter::~MemberWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void MemberWriter::begin(platform::StagedFile& file) {
  file_ = &file;
  handedOver_ = false;
  failed_ = false;
  if (current_) current_->size = 0;
}

bool MemberWriter::write(const uint8_t* data, size_t size) {
  if (file_ == nullptr || failed_.load(std::memory_order_relaxed)) return false;
  while (size > 0) {
    if (!current_) {
      std::unique_lock lock(mutex_);
      // The pool is capped: with 256 KiB chunks and 4 of them, at most 1 MiB is held before the
      // caller waits for the thread to return one.
      changed_.wait(lock, [this] { return !spare_.empty() || allocated_ < kChunks; });
      if (!spare_.empty()) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
      } else {
        lock.unlock();
        current_ = std::make_unique<Chunk>();
        current_->bytes.resize(kChunkSize);
        ++allocated_;
      }
    }
    const size_t n = std::min(size, kChunkSize - current_->size);
    std::memcpy(current_->bytes.data() + current_->size, data, n);
    current_->size += n;
    data += n;
    size -= n;
    if (current_->size == kChunkSize) handOver();
  }
  return !failed_.load(std::memory_order_relaxed);
}

void MemberWriter::handOver() {
  // A failed startThread clears threaded_, so this chunk and every later one is written inline.
  if (!threaded_ || (!thread_.joinable() && !startThread())) {
    if (!file_->write(current_->bytes.data(), current_->size)) failed_ = true;
    current_->size = 0;
    return;
  }
  current_->file = file_;
  {
    std::lock_guard lock(mutex_);
    filled_.push_back(std::move(current_));
  }
  handedOver_ = true;
  changed_.notify_all();
}

bool MemberWriter::end() {
  if (file_ == nullptr) return false;
  if (current_ && current_->size > 0) {
    // Once any chunk of the member went to the thread, the tail must queue behind it; writing it
    // here could put it before earlier bytes.
    if (handedOver_) {
      handOver();
    } else {
      // The whole member, or the rest without a thread: written here.
      if (!failed_ && !file_->write(current_->bytes.data(), current_->size)) failed_ = true;
      current_->size = 0;
    }
  }
  drain();
  const bool ok = !failed_;
  if (!ok) file_->markFailed();
  file_ = nullptr;
  return ok;
}

void MemberWriter::abandon() {
  if (current_) current_->size = 0;
  drain();
  file_ = nullptr;
}

void MemberWriter::drain() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  // busy_ covers the chunk already popped from filled_, which an empty queue alone would miss.
  changed_.wait(lock, [this] { return filled_.empty() && !busy_; });
}

bool MemberWriter::startThread() {
  try {
    // Interrupts are taken by the caller's thread only, where temporaries
    // are made and registered as one step.
    platform::InterruptsHeld held;
    thread_ = std::thread([this] { threadMain(); });
    return true;
  } catch (...) {
    threaded_ = false;
    return false;
  }
}

void MemberWriter::threadMain() {
  for (;;) {
    std::unique_ptr<Chunk> c;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || !filled_.empty(); });
      // stop_ is checked before the queue, so the thread ends without taking any further chunk.
      if (stop_) return;
      c = std::move(filled_.front());
      filled_.pop_front();
      busy_ = true;
    }
    // After a failure the rest of the member is dropped: the file is lost.
    const bool ok = failed_ || c->file->write(c->bytes.data(), c->size);
    {
      std::lock_guard lock(mutex_);
      if (!ok) failed_ = true;
      c->size = 0;
      spare_.push_back(std::move(c));
      busy_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace pel::cabset
