// The Quantum window kept in a spill file, for when the window cannot be held
// in memory.
//
// The window is cut into 4096-byte pages. A small cache of page buffers,
// ordered most recently used first, holds the pages in use; a page pushed out
// of the cache is written to the spill file at page index x 4096 when it was
// changed, and read back when it is needed again. The spill file is opened
// through the engine's openFn under the name "*", with the window size as a
// little-endian u32 after the name's terminator, so that the caller can hand
// out a temporary read-write file.
//
// Invariants: the current output page is always resident and is never chosen
// to make room; a page that was never written since the last reset is never
// read (the decoder refuses matches that reach before the start of history,
// and a fetch for reading of such a page fails as well). Windows below one
// page are not spilled.
#pragma once

#include <cstdint>

#include "cab/callbacks.h"

namespace pel::cab {

class QuantumSpillWindow final {
 public:
  static constexpr uint32_t kPageSize = 4096;
  static constexpr uint32_t kPageShift = 12;
  static constexpr uint32_t kMinBuffers = 3;

  // Opens the spill file and takes the cache through cb. Returns a decoder
  // status: DecoderOk, or DecoderNoMemory when the file or enough buffers
  // cannot be had (everything taken is given back then).
  int open(const EngineCallbacks& cb, uint32_t windowSize);
  // Frees the buffers and closes the file; false when the close failed.
  bool close();
  bool isOpen() const { return handle_ >= 0; }

  // Forgets every page and makes page 0 the output page.
  bool reset();

  // Stores one byte at the output position and moves on; false when the next
  // output page cannot be fetched.
  bool put(uint8_t b) {
    outPage_[outPos_++] = b;
    return outPos_ < kPageSize || nextOutputPage();
  }
  // Copies `length` bytes from `offset` bytes back to the output position and
  // to `out`. The caller has checked the offset against the history.
  bool copy(uint32_t offset, uint32_t length, uint8_t* out);

  uint32_t bufferCount() const { return bufferCount_; }
  // False after a page could not be fetched, until the next reset.
  bool ready() const { return outPage_ != nullptr; }

 private:
  struct PageSlot {
    int32_t buffer;  // index of the buffer holding the page, or -1
    bool onFile;
  };
  // One allocation per page: the header, then the page's bytes.
  struct PageBuffer {
    int32_t page;  // -1 when empty
    int32_t prev;  // towards the most recently used
    int32_t next;  // towards the least recently used
    bool dirty;
    uint8_t data[kPageSize];
  };

  uint8_t* fetch(uint32_t page, bool forOutput);
  bool nextOutputPage();
  void unlink(int32_t b);
  void pushFront(int32_t b);
  void releaseAll();

  const EngineCallbacks* cb_ = nullptr;
  int handle_ = -1;
  uint32_t windowSize_ = 0;
  uint32_t pageCount_ = 0;
  uint32_t bufferCount_ = 0;
  PageSlot* slots_ = nullptr;
  PageBuffer** buffers_ = nullptr;
  int32_t head_ = -1;
  int32_t tail_ = -1;
  uint32_t outIndex_ = 0;  // page index of the output page
  uint8_t* outPage_ = nullptr;
  uint32_t outPos_ = 0;
};

}  // namespace pel::cab
