// The LZ77 match finder shared by the LZX and Quantum encoders.
//
// It holds the folder's bytes in a sliding buffer and indexes them with hash
// chains over four-byte prefixes, plus a table of the latest position of each
// three-byte prefix (small enough to stay in cache) for short matches. Positions are offsets in the
// folder's stream (a folder holds less than 4 GiB); the chains store position + 1 so that 0 marks
// an empty link. Memory is fixed at creation: the buffer keeps the window and one chunk more (the
// window again, at least 64 KiB), the chain links one word per window byte, and the heads 2^17 +
// 2^14 words (or, with buckets, ways x 2^16 words and no links), whatever the input size.
//
// Use: append() each frame as it comes (the caller may rewrite the appended
// bytes before any search, e.g. for E8 translation), then visit the frame's
// positions in order with find() / longest(); positions passed over are
// indexed on the next call. Matches never reach beyond the bytes appended so
// far, nor back beyond maxOffset or before the start of the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pel::cab {

struct LzMatch {
  uint32_t length = 0;
  uint32_t offset = 0;
};

class LzMatchFinder {
 public:
  // ways 0: hash chains; ways 4, 8 or 16: buckets of the latest `ways` positions
  // per hash instead (one cache line holds a bucket and its candidates are
  // fetched side by side, much faster than walking a chain, at the cost of
  // never looking further than `ways` candidates).
  LzMatchFinder(uint32_t windowSize, uint32_t maxOffset, unsigned ways = 0);
  ~LzMatchFinder();
  LzMatchFinder(const LzMatchFinder&) = delete;
  LzMatchFinder& operator=(const LzMatchFinder&) = delete;

  // Forgets everything: the next byte appended is position 0.
  void reset();
  // Appends n bytes (n <= 65536) and returns where they lie, writable.
  uint8_t* append(const uint8_t* data, uint32_t n);

  uint32_t end() const { return end_; }  // stream position after the last byte appended
  const uint8_t* at(uint32_t pos) const { return buf_.get() + (pos - base_); }

  // Length of the common run of the bytes at pos and pos - offset, at most
  // limit (pos + limit <= end(), 1 <= offset <= pos).
  uint32_t commonLength(uint32_t pos, uint32_t offset, uint32_t limit) const;

  // Indexes the positions before pos that are not indexed yet, then searches
  // for matches of at least 3 bytes and at most `limit`: the latest position
  // with the same three bytes, then the chain of pos (at most `depth`
  // candidates, a quarter of that once a match of `good` bytes is found),
  // stopping at `nice`. Each longer match found is stored in out[]
  // (ascending lengths; at most 32) and the count returned. Indexes pos too.
  unsigned find(uint32_t pos, uint32_t limit, uint32_t depth, uint32_t good, uint32_t nice,
                LzMatch* out);
  // The longest match only (offset 0 when none).
  LzMatch longest(uint32_t pos, uint32_t limit, uint32_t depth, uint32_t good, uint32_t nice);

 private:
  static constexpr unsigned kHashBits = 17;
  static constexpr unsigned kHash3Bits = 14;
  uint32_t hashAt(uint32_t pos) const;
  uint32_t hash3At(uint32_t pos) const;
  void insert(uint32_t pos);
  void indexUpTo(uint32_t pos);

  uint32_t window_;
  uint32_t maxOffset_;
  uint32_t capacity_;
  std::unique_ptr<uint8_t[]> buf_;
  uint32_t* head_ = nullptr;
  uint32_t* prev_ = nullptr;
  uint32_t* head3_ = nullptr;
  unsigned ways_ = 0;
  uint32_t* buckets_ = nullptr;  // ways_ entries per hash, newest first
  uint32_t base_ = 0;            // stream position of buf_[0]
  uint32_t end_ = 0;             // stream position after the last byte
  uint32_t indexed_ = 0;         // positions below this are in the chains
};

}  // namespace pel::cab
