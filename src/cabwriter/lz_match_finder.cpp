// Hash-chain match finder; see lz_match_finder.h.
//
// A chain is walked from the newest candidate back; a link is trusted only
// while candidates keep falling and stay within maxOffset, which also makes
// links left over from an earlier folder harmless (any candidate is checked
// byte by byte). Comparison runs eight bytes at a time.
#include "cabwriter/lz_match_finder.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pel::cab {

namespace {

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t* zeroedWords(size_t n) {
  // calloc: large blocks come zeroed from the system without being touched.
  auto* p = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace {
constexpr unsigned kBucketBits = 16;
}

LzMatchFinder::LzMatchFinder(uint32_t windowSize, uint32_t maxOffset, unsigned ways)
    : window_(windowSize), maxOffset_(maxOffset), ways_(ways) {
  const uint32_t chunk = windowSize > 65536 ? windowSize : 65536;
  // 8 spare bytes: comparisons may load a word that ends past the data.
  capacity_ = windowSize + chunk;
  buf_.reset(new uint8_t[capacity_ + 8]);
  head_ = zeroedWords(size_t{1} << kHashBits);
  head3_ = zeroedWords(size_t{1} << kHash3Bits);
  if (ways_) {
    buckets_ = zeroedWords(size_t{ways_} << kBucketBits);
  } else {
    prev_ = zeroedWords(windowSize);
  }
}

LzMatchFinder::~LzMatchFinder() {
  std::free(head_);
  std::free(head3_);
  std::free(prev_);
  std::free(buckets_);
}

void LzMatchFinder::reset() {
  std::memset(head_, 0, sizeof(uint32_t) << kHashBits);
  std::memset(head3_, 0, sizeof(uint32_t) << kHash3Bits);
  if (buckets_) std::memset(buckets_, 0, (sizeof(uint32_t) * ways_) << kBucketBits);
  base_ = end_ = indexed_ = 0;
}

uint8_t* LzMatchFinder::append(const uint8_t* data, uint32_t n) {
  if (end_ - base_ + n > capacity_) {
    // Keep the last window of bytes; everything older is out of reach.
    const uint32_t keep = window_ < end_ - base_ ? window_ : end_ - base_;
    std::memmove(buf_.get(), buf_.get() + (end_ - base_ - keep), keep);
    base_ = end_ - keep;
  }
  uint8_t* at = buf_.get() + (end_ - base_);
  std::memcpy(at, data, n);
  // The bytes just past the data take part in hashing the last positions:
  // zero, so that the output never depends on what memory held.
  std::memset(at + n, 0, 8);
  end_ += n;
  return at;
}

// Positions in the last three bytes hash bytes beyond the data (zero or
// stale); such entries only cost a failed comparison later.
inline uint32_t LzMatchFinder::hashAt(uint32_t pos) const {
  return (load32(at(pos)) * 2654435761u) >> (32 - kHashBits);
}

inline uint32_t LzMatchFinder::hash3At(uint32_t pos) const {
  return ((load32(at(pos)) & 0xFFFFFF) * 2246822519u) >> (32 - kHash3Bits);
}

inline void LzMatchFinder::insert(uint32_t p) {
  if (ways_) {
    uint32_t* b = buckets_ + size_t(hashAt(p) >> (kHashBits - kBucketBits)) * ways_;
    // Constant sizes, so that the shift compiles to a few register moves.
    uint32_t t[16];
    if (ways_ == 8) {
      std::memcpy(t, b, 7 * sizeof(uint32_t));
      std::memcpy(b + 1, t, 7 * sizeof(uint32_t));
    } else if (ways_ == 4) {
      std::memcpy(t, b, 3 * sizeof(uint32_t));
      std::memcpy(b + 1, t, 3 * sizeof(uint32_t));
    } else {
      std::memcpy(t, b, 15 * sizeof(uint32_t));
      std::memcpy(b + 1, t, 15 * sizeof(uint32_t));
    }
    b[0] = p + 1;
  } else {
    const uint32_t h = hashAt(p);
    prev_[p & (window_ - 1)] = head_[h];
    head_[h] = p + 1;
  }
  head3_[hash3At(p)] = p + 1;
}

inline void LzMatchFinder::indexUpTo(uint32_t pos) {
  uint32_t last = end_ >= 3 ? end_ - 2 : 0;  // positions with three bytes
  if (pos < last) last = pos;
  for (uint32_t p = indexed_; p < last; ++p) insert(p);
  if (last > indexed_) indexed_ = last;
}

uint32_t LzMatchFinder::commonLength(uint32_t pos, uint32_t offset, uint32_t limit) const {
  const uint8_t* a = at(pos);
  const uint8_t* b = a - offset;
  uint32_t n = 0;
  while (n + 8 <= limit) {
    const uint64_t x = load64(a + n) ^ load64(b + n);
    if (x) return n + uint32_t(std::countr_zero(x) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

unsigned LzMatchFinder::find(uint32_t pos, uint32_t limit, uint32_t depth, uint32_t good,
                             uint32_t nice, LzMatch* out) {
  indexUpTo(pos);
  if (limit < 3 || pos + 3 > end_) return 0;
  if (nice > limit) nice = limit;
  const uint32_t mask = window_ - 1;
  const uint32_t reach = maxOffset_ < pos ? maxOffset_ : pos;
  const uint32_t lowest = pos - reach;
  const uint8_t* cur = at(pos);
  uint32_t best = 2;
  unsigned found = 0;

  const uint32_t h3 = hash3At(pos);
  const uint32_t near = head3_[h3];
  head3_[h3] = pos + 1;
  if (near != 0 && near - 1 >= lowest && near - 1 < pos) {
    const uint8_t* c = cur - (pos - (near - 1));
    if (c[0] == cur[0] && c[1] == cur[1] && c[2] == cur[2]) {
      best = commonLength(pos, pos - (near - 1), limit);
      out[found++] = {best, pos - (near - 1)};
      if (best >= nice) {
        insert(pos);
        indexed_ = pos + 1;
        return found;
      }
    }
  }

  if (ways_) {
    uint32_t* b = buckets_ + size_t(hashAt(pos) >> (kHashBits - kBucketBits)) * ways_;
    uint32_t cands[16];
    std::memcpy(cands, b, ways_ * sizeof(uint32_t));
    insert(pos);
    indexed_ = pos + 1;
    const unsigned n = depth < ways_ ? depth : ways_;
    for (unsigned i = 0; i < n; ++i) {
      const uint32_t cand = cands[i] - 1;
      if (cands[i] == 0 || cand >= pos || cand < lowest) break;
      const uint8_t* c = cur - (pos - cand);
      if (c[best] != cur[best] || load32(c) != load32(cur)) continue;
      const uint32_t len = commonLength(pos, pos - cand, limit);
      if (len > best) {
        best = len;
        if (found == 32) found = 31;
        out[found++] = {len, pos - cand};
        if (len >= nice) break;
      }
    }
    return found;
  }

  const uint32_t h = hashAt(pos);
  uint32_t link = head_[h];
  prev_[pos & mask] = link;
  head_[h] = pos + 1;
  indexed_ = pos + 1;
  uint32_t last = pos;
  while (link != 0 && depth-- > 0) {
    const uint32_t cand = link - 1;
    if (cand >= last || cand < lowest) break;
    last = cand;
    link = prev_[cand & mask];
    const uint8_t* c = cur - (pos - cand);
    if (c[best] != cur[best] || load32(c) != load32(cur)) continue;
    const uint32_t len = commonLength(pos, pos - cand, limit);
    if (len > best) {
      best = len;
      if (found == 32) found = 31;
      out[found++] = {len, pos - cand};
      if (len >= nice) break;
      if (len >= good && depth > 4) depth >>= 2;
    }
  }
  return found;
}

LzMatch LzMatchFinder::longest(uint32_t pos, uint32_t limit, uint32_t depth, uint32_t good,
                               uint32_t nice) {
  LzMatch m[32];
  const unsigned n = find(pos, limit, depth, good, nice, m);
  return n ? m[n - 1] : LzMatch{};
}

}  // namespace pel::cab
