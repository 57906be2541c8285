// Page cache of the spilled Quantum window; see quantum_spill_window.h.
#include "cab/quantum_spill_window.h"

#include <cstring>

#include "cab/decoder.h"

namespace pel::cab {

namespace {
constexpr int kSpillOpenFlags = OpenFlags::kBinary | OpenFlags::kCreate | OpenFlags::kReadWrite;
constexpr int kSpillOpenMode = OpenFlags::kPermRead | OpenFlags::kPermWrite;
}  // namespace

// Checks every callback and that the window covers at least one page, opens the spill file, then
// takes one block for the tables and as many page buffers as there are pages, stopping at the
// first refused allocation. Any failure gives back all taken so far through releaseAll and reports
// DecoderNoMemory.
int QuantumSpillWindow::open(const EngineCallbacks& cb, uint32_t windowSize) {
  if (cb.open == nullptr || cb.alloc == nullptr || cb.free == nullptr || cb.read == nullptr ||
      cb.write == nullptr || cb.seek == nullptr || cb.close == nullptr || windowSize < kPageSize)
    return DecoderNoMemory;
  cb_ = &cb;
  windowSize_ = windowSize;
  pageCount_ = windowSize / kPageSize;

  // "*", its terminator, then the window size for the caller to size the file.
  char name[6] = {kSpillFileName[0],
                  '\0',
                  char(windowSize & 0xFF),
                  char((windowSize >> 8) & 0xFF),
                  char((windowSize >> 16) & 0xFF),
                  char((windowSize >> 24) & 0xFF)};
  handle_ = cb.open(name, kSpillOpenFlags, kSpillOpenMode);
  if (handle_ < 0) {
    handle_ = -1;
    return DecoderNoMemory;
  }
  // The buffer headers and the page table share one allocation.
  static_assert(alignof(PageBuffer*) >= alignof(PageSlot));
  // The size is pageCount_ pointers followed by pageCount_ slots; the slots start right after the
  // pointer array, which the static_assert above keeps aligned.
  void* tables = cb.alloc(uint32_t(pageCount_ * (sizeof(PageBuffer*) + sizeof(PageSlot))));
  if (tables == nullptr) {
    releaseAll();
    return DecoderNoMemory;
  }
  buffers_ = static_cast<PageBuffer**>(tables);
  slots_ = reinterpret_cast<PageSlot*>(buffers_ + pageCount_);
  bufferCount_ = 0;
  while (bufferCount_ < pageCount_) {
    void* page = cb.alloc(uint32_t(sizeof(PageBuffer)));
    if (page == nullptr) break;
    buffers_[bufferCount_++] = static_cast<PageBuffer*>(page);
  }
  // Fewer buffers than pages is fine, since the cache just evicts more often, but at least
  // min(pages, 3) are needed. For example, a 32768-byte window has 8 pages, so 2 buffers fail and
  // 3 succeed. reset must also be able to fetch page 0.
  const uint32_t needed = pageCount_ < kMinBuffers ? pageCount_ : kMinBuffers;
  if (bufferCount_ < needed || !reset()) {
    releaseAll();
    return DecoderNoMemory;
  }
  return DecoderOk;
}

// Works on a half-finished open: bufferCount_ counts only the buffers actually taken, and the
// slots go with the table block.
void QuantumSpillWindow::releaseAll() {
  if (buffers_ != nullptr) {
    for (uint32_t b = 0; b < bufferCount_; ++b) cb_->free(buffers_[b]);
    cb_->free(buffers_);  // the page table with it
  }
  buffers_ = nullptr;
  slots_ = nullptr;
  bufferCount_ = 0;
  if (handle_ >= 0) cb_->close(handle_);
  handle_ = -1;
}

// handle_ is cleared before releaseAll so the file is closed once, and that one close decides the
// result.
bool QuantumSpillWindow::close() {
  if (handle_ < 0) return true;
  const int h = handle_;
  handle_ = -1;
  bool ok = cb_->close(h) == 0;
  releaseAll();
  return ok;
}

// Clears onFile as well, so nothing written before the reset is ever read back. The buffers are
// chained in index order with buffer 0 at the head.
bool QuantumSpillWindow::reset() {
  for (uint32_t p = 0; p < pageCount_; ++p) slots_[p] = PageSlot{-1, false};
  for (uint32_t b = 0; b < bufferCount_; ++b) {
    PageBuffer& buf = *buffers_[b];
    buf.page = -1;
    buf.dirty = false;
    buf.prev = int32_t(b) - 1;
    buf.next = b + 1 < bufferCount_ ? int32_t(b + 1) : -1;
  }
  head_ = 0;
  tail_ = int32_t(bufferCount_) - 1;
  // Must be null before the fetch below: fetch protects the buffer of outIndex_ only while
  // outPage_ is set, and here no page is output yet.
  outPage_ = nullptr;
  outIndex_ = 0;
  outPos_ = 0;
  outPage_ = fetch(0, true);
  return outPage_ != nullptr;
}

// Detaches a buffer in constant time, moving head_ or tail_ when it was at an end.
void QuantumSpillWindow::unlink(int32_t b) {
  PageBuffer& buf = *buffers_[b];
  if (buf.prev >= 0)
    buffers_[buf.prev]->next = buf.next;
  else
    head_ = buf.next;
  if (buf.next >= 0)
    buffers_[buf.next]->prev = buf.prev;
  else
    tail_ = buf.prev;
  buf.prev = buf.next = -1;
}

void QuantumSpillWindow::pushFront(int32_t b) {
  PageBuffer& buf = *buffers_[b];
  buf.prev = -1;
  buf.next = head_;
  if (head_ >= 0) buffers_[head_]->prev = b;
  head_ = b;
  if (tail_ < 0) tail_ = b;
}

uint8_t* QuantumSpillWindow::fetch(uint32_t page, bool forOutput) {
  PageSlot& slot = slots_[page];
  // Hit: the buffer moves to the front, and fetching for output marks it changed.
  if (slot.buffer >= 0) {
    unlink(slot.buffer);
    pushFront(slot.buffer);
    if (forOutput) buffers_[slot.buffer]->dirty = true;
    return buffers_[slot.buffer]->data;
  }
  // A page that was never written holds no history: only an output page may
  // start empty.
  if (!forOutput && !slot.onFile) return nullptr;

  // The least recently used buffer that does not hold the output page.
  int32_t victim = tail_;
  if (outPage_ != nullptr && victim >= 0 && buffers_[victim]->page == int32_t(outIndex_))
    victim = buffers_[victim]->prev;
  if (victim < 0) return nullptr;
  PageBuffer& buf = *buffers_[victim];
  // A changed page is written back at page x 4096 and marked onFile before its buffer is reused. A
  // failed seek or write returns null.
  if (buf.page >= 0) {
    PageSlot& old = slots_[buf.page];
    if (buf.dirty) {
      const int32_t at = int32_t(uint32_t(buf.page) << kPageShift);
      if (cb_->seek(handle_, at, 0) != at) return nullptr;
      if (cb_->write(handle_, buf.data, kPageSize) != int32_t(kPageSize)) return nullptr;
      old.onFile = true;
    }
    old.buffer = -1;
    buf.page = -1;
    buf.dirty = false;
  }
  // Only pages on file are read back. A new output page keeps the buffer's old bytes until output
  // overwrites them.
  if (slot.onFile) {
    const int32_t at = int32_t(page << kPageShift);
    if (cb_->seek(handle_, at, 0) != at) return nullptr;
    if (cb_->read(handle_, buf.data, kPageSize) != int32_t(kPageSize)) return nullptr;
  }
  buf.page = int32_t(page);
  // A page fetched only for reading stays clean, so evicting it later costs no write.
  buf.dirty = forOutput;
  slot.buffer = victim;
  unlink(victim);
  pushFront(victim);
  return buf.data;
}

bool QuantumSpillWindow::nextOutputPage() {
  // Wraps after the last page: with 8 pages, page 7 is followed by page 0.
  const uint32_t next = outIndex_ + 1 < pageCount_ ? outIndex_ + 1 : 0;
  // The old output page may be pushed out now; the new one may not.
  outPage_ = nullptr;
  uint8_t* page = fetch(next, true);
  if (page == nullptr) return false;
  outIndex_ = next;
  outPage_ = page;
  outPos_ = 0;
  return true;
}

bool QuantumSpillWindow::copy(uint32_t offset, uint32_t length, uint8_t* out) {
  const uint32_t mask = windowSize_ - 1;
  while (length != 0) {
    // Window sizes are used as powers of two here. Example: output page 2, position 100, offset
    // 300 gives 8192 + 100 - 300 = 7992, which is page 1 at 3896. The chunk is then capped at 200
    // by the source page's end.
    const uint32_t from = ((outIndex_ << kPageShift) + outPos_ - offset) & mask;
    const uint32_t fromPos = from & (kPageSize - 1);
    uint32_t chunk = length;
    if (chunk > kPageSize - fromPos) chunk = kPageSize - fromPos;
    if (chunk > kPageSize - outPos_) chunk = kPageSize - outPos_;
    const uint8_t* src = fetch(from >> kPageShift, false);
    if (src == nullptr) return false;
    // Forward, byte by byte: source and destination may overlap.
    uint8_t* dst = outPage_ + outPos_;
    for (uint32_t k = 0; k < chunk; ++k) {
      const uint8_t b = src[fromPos + k];
      dst[k] = b;
      out[k] = b;
    }
    out += chunk;
    outPos_ += chunk;
    length -= chunk;
    // The source is fetched again on each pass, because moving to a new output page can evict it.
    if (outPos_ == kPageSize && !nextOutputPage()) return false;
  }
  return true;
}

}  // namespace pel::cab
