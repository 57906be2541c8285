// Quantum compression; see quantum_encoder.h.
//
// The coder mirrors the decoder step by step: the same interval arithmetic
// on the same sorted model entries, the same renormalisation (a shift when
// the top bits of L and H agree, an underflow step when L = 01.. and
// H = 10..), and the same model update after each symbol. Underflow bits are
// held back until the next settled bit decides them. After S shifts the
// decoder has read 16 + S coder bits, which is where the raw bits read next
// go in the merged stream.
#include "cabwriter/quantum_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "cab/quantum_model.h"
#include "cab/quantum_tables.h"
#include "cabwriter/lz_match_finder.h"

namespace pel::cab {

namespace {

// Lengths 3 and 4 have their own selectors (4 and 5); from kMinLongMatch up, a match goes through
// selector 6 and the length model. kMaxMatch caps every match, and the length-slot table covers
// the 255 values 0..kMaxMatch - kMinLongMatch.
constexpr uint32_t kMinLongMatch = 5;
constexpr uint32_t kMaxMatch = 259;

// A growing string of bits, most significant first.
class BitString {
 public:
  void clear() {
    words_.clear();
    size_ = 0;
  }
  void push(uint32_t bit) { pushRun(bit, 1); }
  // Fills the last word from its top down, where `used` counts the bits already taken in it; a new
  // word is added whenever size_ is a multiple of 64. Ones are ORed in as a run of n bits; zeros
  // need no work because new words start at 0. Example: size 60 and 10 ones give n = 4 (bits
  // 3..0), then a new word with n = 6 (bits 63..58).
  void pushRun(uint32_t bit, uint64_t count) {
    while (count > 0) {
      const unsigned used = unsigned(size_ & 63);
      if (used == 0) words_.push_back(0);
      const unsigned room = 64 - used;
      const unsigned n = count < room ? unsigned(count) : room;
      // The n == 64 case is separate because shifting 1 left by 64 is undefined.
      if (bit) words_.back() |= (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << (room - n);
      size_ += n;
      count -= n;
    }
  }
  void pushBits(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) push((value >> i) & 1);
  }
  uint64_t size() const { return size_; }
  // n <= 32 bits from position pos (pos + n <= size()).
  uint32_t get(uint64_t pos, unsigned n) const {
    if (n == 0) return 0;
    const uint64_t w = pos >> 6;
    const unsigned off = unsigned(pos & 63);
    uint64_t v = words_[w] << off;
    if (off + n > 64) v |= words_[w + 1] >> (64 - off);
    return uint32_t(v >> (64 - n));
  }

 private:
  std::vector<uint64_t> words_;
  uint64_t size_ = 0;
};

// Bytes, most significant bit first.
class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out) : out_(out) {}
  // Holds at most 7 unsent bits between calls, so at most 39 are live after the shift; whole bytes
  // leave from the top, and higher stale bits of acc_ are never read.
  void put(uint32_t value, unsigned n) {
    acc_ = (acc_ << n) | value;
    n_ += n;
    while (n_ >= 8) {
      n_ -= 8;
      out_.push_back(char(uint8_t(acc_ >> n_)));
    }
  }
  // Pads the last byte with zero bits.
  void finish() {
    if (n_) put(0, 8 - n_);
  }

 private:
  Bytes& out_;
  uint64_t acc_ = 0;
  unsigned n_ = 0;
};

struct RawBits {
  // The position in the coder's bit string at which this raw group is merged in.
  uint64_t at;  // coder bits before them
  uint32_t value;
  unsigned count;
};

// Selector symbols 0..3 pick the literal model by a byte's top two bits, 4 and 5 are matches of
// length 3 and 4, and 6 is a longer match. The three position models are sized by the window's
// slot counts.
struct Models {
  QuantumModel<7> selector;
  QuantumModel<64> literal[4];
  QuantumModel<24> position3;
  QuantumModel<36> position4;
  QuantumModel<kQuantumPositionSlots> positionLong;
  QuantumModel<kQuantumLengthSlots> length;
  void init(unsigned exponent) {
    const QuantumSlotCounts slots = quantumSlotCounts(exponent);
    selector.init(7);
    for (auto& m : literal) m.init(64);
    position3.init(slots.length3);
    position4.init(slots.length4);
    positionLong.init(slots.longer);
    length.init(kQuantumLengthSlots);
  }
};

class Coder {
 public:
  // Run at each frame, so no coder state crosses frames.
  void start() {
    low_ = 0;
    high_ = 0xFFFF;
    pending_ = 0;
    shifts_ = 0;
    bits_.clear();
    raw_.clear();
  }

  // The symbol must be in the model, or the linear search runs off its end. Entry i covers
  // cumFreq[i+1]..cumFreq[i] out of cumFreq[0]. Example: range 65536, total 10, cumFreq[i] = 10,
  // cumFreq[i+1] = 6 gives high 0xFFFF, low 0x9999. Both top bits are 1, so a 1 settles and the
  // shift leaves low 0x3332, high 0xFFFF, which is neither case, so the loop stops.
  template <class Model>
  void encode(Model& m, unsigned symbol) {
    int i = 0;
    while (m.symbol[i] != symbol) ++i;
    const uint32_t range = high_ - low_ + 1;
    const uint32_t total = m.cumFreq[0];
    high_ = low_ + (uint32_t(m.cumFreq[i]) * range) / total - 1;
    low_ = low_ + (uint32_t(m.cumFreq[i + 1]) * range) / total;
    for (;;) {
      if (((low_ ^ high_) & 0x8000) == 0) {
        settle(low_ >> 15);
      } else if ((low_ & 0x4000) && !(high_ & 0x4000)) {
        ++pending_;
        low_ &= 0x3FFF;
        high_ |= 0x4000;
      } else {
        break;
      }
      // Both kinds of step shift, and shifts_ counts both, because the decoder reads one coder bit
      // for each.
      low_ = (low_ << 1) & 0xFFFF;
      high_ = ((high_ << 1) | 1) & 0xFFFF;
      ++shifts_;
    }
    // The model adapts only after the symbol is coded, in the same order as the decoder.
    m.update(i);
  }

  void raw(uint32_t value, unsigned count) {
    // The decoder has read 16 + shifts_ coder bits at this point, so the group goes there.
    if (count) raw_.push_back({16 + shifts_, value, count});
  }

  // Closes the frame and writes the merged stream.
  void finish(Bytes& out) {
    // Settles one more bit, chosen by low's second bit, and its pending complement(s); these
    // closing bits fix a value inside the final interval.
    ++pending_;
    settle(low_ < 0x4000 ? 0 : 1);
    // The decoder's register holds 16 bits past the last shift.
    const uint64_t total = shifts_ + 16;
    // Zero padding gives the decoder's 16-bit register the bits it reads past the last shift.
    if (bits_.size() < total) bits_.pushRun(0, total - bits_.size());
    ByteWriter w(out);
    uint64_t at = 0;
    // Copies 32 bits at a time at most, because BitString::get returns no more.
    auto copy = [&](uint64_t to) {
      while (at < to) {
        const unsigned n = to - at < 32 ? unsigned(to - at) : 32;
        w.put(bits_.get(at, n), n);
        at += n;
      }
    };
    // The at values never decrease, since shifts_ only grows, so the groups go in as recorded.
    for (const RawBits& r : raw_) {
      copy(r.at);
      w.put(r.value, r.count);
    }
    copy(total);
    w.finish();
  }

 private:
  void settle(uint32_t bit) {
    bits_.push(bit);
    if (pending_) {
      bits_.pushRun(bit ^ 1, pending_);
      pending_ = 0;
    }
  }

  uint32_t low_ = 0, high_ = 0xFFFF;
  uint64_t pending_ = 0;
  uint64_t shifts_ = 0;
  BitString bits_;
  std::vector<RawBits> raw_;
};

inline unsigned positionSlotOf(uint32_t offset) {
  // Four single slots for v < 4, then two slots per power of two, split by the bit below the top
  // one. Example: offset 5 gives v = 4 (100b) and slot 4; offset 7 gives v = 6 (110b) and slot 5.
  const uint32_t v = offset - 1;
  if (v < 4) return v;
  const unsigned hi = 31 - unsigned(std::countl_zero(v));
  return 2 * hi + ((v >> (hi - 1)) & 1);
}

struct LengthSlots {
  uint8_t slot[kMaxMatch - kMinLongMatch + 1];
};
// For each v = length - 5, picks the last slot whose base is at most v; s only moves forward, so
// the table is built in one pass at compile time.
constexpr LengthSlots makeLengthSlots() {
  LengthSlots t{};
  int s = 0;
  for (uint32_t v = 0; v <= kMaxMatch - kMinLongMatch; ++v) {
    while (s + 1 < kQuantumLengthSlots && kQuantumSlots.lengthBase[s + 1] <= v) ++s;
    t.slot[v] = uint8_t(s);
  }
  return t;
}
constexpr LengthSlots kLengthSlots = makeLengthSlots();

struct Level {
  // depth, good and nice go to the match finder; nice also ends lazy evaluation.
  uint32_t depth;
  uint32_t good;
  uint32_t nice;
  bool lazy;
};
// Indexed by level - 1, from shallow greedy search up to deep lazy search.
constexpr Level kLevels[] = {{4, 8, 16, false},    {8, 16, 32, false},  {12, 24, 48, true},
                             {24, 32, 64, true},   {48, 64, 128, true}, {128, 128, 259, true},
                             {512, 259, 259, true}};

}  // namespace

struct QuantumEncoder::Impl {
  const unsigned exponent;
  const uint32_t window;
  const QuantumSlotCounts counts;
  const Level level;
  LzMatchFinder finder;
  Models models;
  // A copy of the models from before the current frame, restored when the frame is rejected.
  Models saved;
  Coder coder;
  Bytes frame;

  explicit Impl(const QuantumEncoderOptions& o)
      : exponent(o.windowExponent),
        window(1u << o.windowExponent),
        counts(quantumSlotCounts(o.windowExponent)),
        level(kLevels[std::clamp(o.level, 1, 7) - 1]),
        finder(1u << o.windowExponent, (1u << o.windowExponent) - 1) {
    models.init(exponent);
  }

  void reset() {
    finder.reset();
    models.init(exponent);
  }

  // Whether a match of this length may use this offset, and what it saves
  // against literals (rough prices in bits).
  int gain(uint32_t length, uint32_t offset) const {
    // Returns -1 when lengths 3 and 4 cannot reach the offset's slot. Otherwise the gain is 8 bits
    // per literal saved, minus rough costs of 7 bits for selector and slot, or 10 plus length
    // extra bits for long matches, plus the position's extra bits. Example: length 3 with no
    // position extra bits saves 24 - 7 = 17.
    const unsigned slot = positionSlotOf(offset);
    int cost;
    if (length == 3) {
      if (int(slot) >= counts.length3) return -1;
      cost = 7;
    } else if (length == 4) {
      if (int(slot) >= counts.length4) return -1;
      cost = 7;
    } else {
      const unsigned ls = kLengthSlots.slot[length - kMinLongMatch];
      cost = 10 + kQuantumSlots.lengthExtra[ls];
    }
    cost += kQuantumSlots.positionExtra[slot];
    return int(length) * 8 - cost;
  }

  struct Choice {
    uint32_t length = 0;
    uint32_t offset = 0;
    int gain = 0;
  };

  // Of up to 32 candidates, keeps the first with the largest positive gain. A result of length 0
  // means that no match beats literals.
  Choice choose(uint32_t pos, uint32_t limit) {
    Choice c;
    LzMatch found[32];
    const unsigned n = finder.find(pos, limit, level.depth, level.good, level.nice, found);
    for (unsigned k = 0; k < n; ++k) {
      const int g = gain(found[k].length, found[k].offset);
      if (g > c.gain) c = {found[k].length, found[k].offset, g};
    }
    return c;
  }

  void literal(uint8_t b) {
    // The top two bits pick the literal model through selector 0..3; the low six bits are coded in
    // that model.
    coder.encode(models.selector, b >> 6);
    coder.encode(models.literal[b >> 6], b & 63);
  }

  // The symbols and raw bits go in the order the decoder reads them: selector, then for long
  // matches the length slot and its raw extra bits, then the position slot and its raw extra bits.
  void match(uint32_t length, uint32_t offset) {
    const unsigned slot = positionSlotOf(offset);
    const uint32_t extra = offset - 1 - kQuantumSlots.positionBase[slot];
    if (length == 3) {
      coder.encode(models.selector, 4);
      coder.encode(models.position3, slot);
    } else if (length == 4) {
      coder.encode(models.selector, 5);
      coder.encode(models.position4, slot);
    } else {
      const uint32_t v = length - kMinLongMatch;
      const unsigned ls = kLengthSlots.slot[v];
      coder.encode(models.selector, 6);
      coder.encode(models.length, ls);
      coder.raw(v - kQuantumSlots.lengthBase[ls], kQuantumSlots.lengthExtra[ls]);
      coder.encode(models.positionLong, slot);
    }
    coder.raw(extra, kQuantumSlots.positionExtra[slot]);
  }

  bool encodeFrame(const uint8_t* input, uint32_t size, Bytes& out) {
    // Window positions run on across frames; data points at this frame's copy, indexed by pos -
    // start.
    const uint32_t start = finder.end();
    const uint8_t* data = finder.append(input, size);
    saved = models;
    coder.start();
    const uint32_t end = start + size;
    // Keeps every match inside the frame and within kMaxMatch.
    auto limitAt = [&](uint32_t p) { return std::min<uint32_t>(kMaxMatch, end - p); };
    uint32_t pos = start;
    Choice cur = choose(pos, limitAt(pos));
    while (pos < end) {
      if (cur.length == 0) {
        literal(data[pos - start]);
        ++pos;
        if (pos < end) cur = choose(pos, limitAt(pos));
        continue;
      }
      // Lazy step: if the match at the next byte gains more, the current byte goes out as a
      // literal and that match is carried forward instead of being searched again.
      if (level.lazy && cur.length < level.nice && pos + 1 < end) {
        const Choice next = choose(pos + 1, limitAt(pos + 1));
        if (next.gain > cur.gain) {
          literal(data[pos - start]);
          ++pos;
          cur = next;
          continue;
        }
      }
      match(cur.length, cur.offset);
      pos += cur.length;
      // Bytes covered by a match are not searched; the next choice is at the first byte after it.
      if (pos < end) cur = choose(pos, limitAt(pos));
    }
    frame.clear();
    coder.finish(frame);
    // The frame is coded in full before its size is known. Over kMaxFrameBytes, the models go back
    // to their state before the frame, and nothing is appended.
    if (frame.size() > kMaxFrameBytes) {
      models = saved;
      return false;
    }
    out += frame;
    return true;
  }
};

QuantumEncoder::QuantumEncoder(const QuantumEncoderOptions& options)
    : impl_(std::make_unique<Impl>(options)) {}
QuantumEncoder::~QuantumEncoder() = default;

void QuantumEncoder::reset() {
  impl_->reset();
}

bool QuantumEncoder::encodeFrame(const uint8_t* data, uint32_t size, Bytes& out) {
  return impl_->encodeFrame(data, size, out);
}

}  // namespace pel::cab
