// LZX compression; see lzx_encoder.h for the shape of the output.
//
// Per frame: the frame's bytes join the match finder's buffer (translated
// for E8 first) and the parser turns them into tokens while tracking the
// three repeated offsets. Every four frames (and at the end) the group is
// written: its tokens are counted and trees built both for one block over
// the whole group and for a block per frame, and the smaller is sent. An
// uncompressed block carries in its header the repeated offsets as they
// stand after its frame, so the tokens of the frames after it stay valid,
// and it leaves the previous tree lengths as they were, as the decoder does.
//
// Invariants the decoder relies on: no match crosses a frame (matches end
// inside the frame they start in) or the end of the window; no match
// reaches before the folder's first byte or further back than the window
// less 3; every tree is
// a complete code or empty; a pre-tree run never crosses the end of the
// range of lengths it codes; every frame ends on a 16-bit boundary.
#include "cabwriter/lzx_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <vector>

#include "cab/lzx_tables.h"
#include "cabwriter/huffman_lengths.h"
#include "cabwriter/lz_match_finder.h"

namespace pel::cab {

namespace {

using namespace lzx;

constexpr uint32_t kE8MaxFrames = 32768;
// Frames parsed before they are written, so that one block (one set of
// trees) may cover several.
constexpr size_t kGroupFrames = 4;
// The most a frame's payload may exceed its size by.
constexpr uint32_t kMaxGrowth = 4096;
constexpr uint32_t kE8Tail = 10;

// 16-bit little-endian words, most significant bit first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) { out_.clear(); }
  void put(uint32_t value, unsigned bits) {
    acc_ = (acc_ << bits) | value;
    n_ += bits;
    while (n_ >= 16) {
      n_ -= 16;
      const uint32_t w = uint32_t(acc_ >> n_);
      out_.push_back(uint8_t(w));
      out_.push_back(uint8_t(w >> 8));
    }
  }
  // Bits written since the start, modulo 16.
  unsigned pending() const { return n_; }
  void flushWord() {
    if (n_) put(0, 16 - n_);
  }
  void byte(uint8_t b) { out_.push_back(b); }
  void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  size_t size() const { return out_.size(); }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  unsigned n_ = 0;
};

struct Token {
  uint32_t value;   // literal byte, or the formatted offset (offset + 2) of a match
  uint16_t length;  // 0 for a literal
  uint8_t slot;     // position slot of a match; 0..2 repeated offsets
};

inline unsigned slotOf(uint32_t formatted) {
  if (formatted < 4) return formatted;
  if (formatted >= (1u << 18)) return 36 + ((formatted - (1u << 18)) >> 17);
  const unsigned hi = 31 - unsigned(std::countl_zero(formatted));
  return 2 * hi + ((formatted >> (hi - 1)) & 1);
}

inline uint32_t slotBase(unsigned slot) {
  return uint32_t(kPositionBase[slot] + 2);
}

void e8Encode(uint8_t* p, uint32_t size, uint32_t streamPos, int64_t translation) {
  if (size <= kE8Tail) return;
  const uint32_t limit = size - kE8Tail;
  uint32_t i = 0;
  while (i < limit) {
    const void* hit = std::memchr(p + i, 0xE8, limit - i);
    if (hit == nullptr) break;
    i = uint32_t(static_cast<const uint8_t*>(hit) - p);
    const int64_t rel = int32_t(loadLe32(p + i + 1));
    const int64_t here = int64_t(streamPos) + i;
    if (rel >= -here && rel < translation) {
      const int64_t abs = rel < translation - here ? rel + here : rel - translation;
      storeLe32(p + i + 1, uint32_t(int32_t(abs)));
    }
    i += 5;
  }
}

struct Level {
  unsigned ways;  // 0: hash chains
  uint32_t depth;
  uint32_t good;
  uint32_t nice;
  bool lazy;
  bool optimal;
};

constexpr Level kLevels[] = {
    {4, 4, 16, 24, false, false},
    {8, 6, 24, 48, true, false},
    {0, 48, 64, 96, false, true},
};

// Pre-tree item: a pre-tree symbol and its raw extra bits.
struct PreItem {
  uint8_t symbol;
  uint8_t bits;
  uint8_t extra;
};

}  // namespace

struct LzxEncoder::Impl {
  const unsigned exponent;
  const uint32_t window;
  const uint32_t maxOffset;
  const unsigned slots;
  const unsigned mainSymbols;
  const Level level;
  const uint32_t e8Size;

  LzMatchFinder finder;
  uint32_t reps[3] = {1, 1, 1};
  bool firstBlock = true;
  uint32_t frames = 0;
  uint8_t prevMain[kMaxMainSymbols] = {};
  uint8_t prevLength[kLengthSymbols] = {};
  bool havePrev = false;

  std::vector<Token> tokens;
  std::vector<uint8_t> scratch;
  std::vector<PreItem> items;

  // Optimal parse state, one entry per frame position (+1).
  struct Node {
    uint32_t cost;
    uint32_t value;
    uint16_t length;
    uint8_t slot;
    uint32_t r[3];
  };
  std::vector<Node> nodes;

  Impl(const LzxEncoderOptions& o)
      : exponent(o.windowExponent),
        window(1u << o.windowExponent),
        maxOffset(window - 3),
        slots(positionSlots(o.windowExponent)),
        mainSymbols(kNumChars + 8 * positionSlots(o.windowExponent)),
        level(kLevels[std::clamp(o.level, 1, 3) - 1]),
        e8Size(o.e8Size),
        finder(1u << o.windowExponent, (1u << o.windowExponent) - 3, level.ways) {
    tokens.reserve(kFrameSize * kGroupFrames);
    scratch.reserve(kFrameSize + 1024);
  }

  void reset() {
    finder.reset();
    reps[0] = reps[1] = reps[2] = 1;
    firstBlock = true;
    frames = 0;
    std::memset(prevMain, 0, sizeof prevMain);
    std::memset(prevLength, 0, sizeof prevLength);
    havePrev = false;
    group.clear();
    groupRaw.clear();
    tokens.clear();
    ready.clear();
  }

  // Bits saved by a match against coding its bytes as literals: a rough
  // fixed price (literal 7 bits, match symbol 9, long length 5 more, and the
  // slot's extra bits) that measured better than prices taken from the
  // previous block's codes.
  static int score(uint32_t length, unsigned slot) {
    const int cost = 9 + (length >= 9 ? 5 : 0) + (slot >= 3 ? kExtraBits[slot] : 0);
    return int(length) * 7 - cost;
  }

  struct Choice {
    uint32_t length = 0;
    uint32_t value = 0;
    unsigned slot = 0;
    int gain = 0;
  };

  // The best match at pos by the heuristic price; indexes pos.
  Choice choose(uint32_t pos, uint32_t limit, const uint32_t* r) {
    Choice c;
    if (limit >= 2) {
      for (unsigned k = 0; k < 3; ++k) {
        if (r[k] > pos) continue;
        const uint32_t len = finder.commonLength(pos, r[k], limit);
        if (len >= 2) {
          const int g = score(len, k);
          if (g > c.gain) c = {len, r[k] + 2, k, g};
        }
      }
    }
    const LzMatch m = finder.longest(pos, limit, level.depth, level.good, level.nice);
    if (m.length >= 3) {
      unsigned slot = slotOf(m.offset + 2);
      for (unsigned k = 0; k < 3; ++k)
        if (r[k] == m.offset) slot = k;
      const int g = score(m.length, slot);
      if (g > c.gain) c = {m.length, m.offset + 2, slot, g};
    }
    return c;
  }

  void pushMatch(const Choice& c, uint32_t* r) {
    tokens.push_back({c.value, uint16_t(c.length), uint8_t(c.slot)});
    updateReps(r, c.slot, c.value - 2);
  }

  static void updateReps(uint32_t* r, unsigned slot, uint32_t offset) {
    if (slot == 0) return;
    if (slot < 3) {
      std::swap(r[0], r[slot]);
    } else {
      r[2] = r[1];
      r[1] = r[0];
      r[0] = offset;
    }
  }

  // The longest match at pos: it ends inside the frame, and does not cross
  // a multiple of the window size (the decoder fills the window up to its
  // end and then starts again at 0; frames of 32768 bytes never cross one).
  uint32_t matchLimit(uint32_t pos, uint32_t end) const {
    uint32_t limit = std::min<uint32_t>(kMaxMatch, end - pos);
    return std::min<uint32_t>(limit, window - (pos & (window - 1)));
  }

  void parseLazy(uint32_t start, uint32_t size) {
    const uint32_t end = start + size;
    const uint8_t* data = finder.at(start) - start;
    uint32_t r[3] = {reps[0], reps[1], reps[2]};
    uint32_t pos = start;
    Choice cur = choose(pos, matchLimit(pos, end), r);
    while (pos < end) {
      if (cur.length == 0) {
        tokens.push_back({data[pos], 0, 0});
        ++pos;
        if (pos < end) cur = choose(pos, matchLimit(pos, end), r);
        continue;
      }
      if (level.lazy && cur.length < level.nice && pos + 1 < end) {
        const Choice next = choose(pos + 1, matchLimit(pos + 1, end), r);
        if (next.gain > cur.gain) {
          tokens.push_back({data[pos], 0, 0});
          ++pos;
          cur = next;
          continue;
        }
      }
      pushMatch(cur, r);
      pos += cur.length;
      if (pos < end) cur = choose(pos, matchLimit(pos, end), r);
    }
    std::memcpy(reps, r, sizeof r);
  }

  // Prices for the optimal parse, from the previous block's lengths.
  uint8_t priceMain[kMaxMainSymbols];
  uint8_t priceLength[kLengthSymbols];

  void setPrices() {
    if (!havePrev) {
      for (unsigned s = 0; s < mainSymbols; ++s) priceMain[s] = s < kNumChars ? 8 : 10;
      for (unsigned s = 0; s < kLengthSymbols; ++s) priceLength[s] = 7;
      return;
    }
    for (unsigned s = 0; s < mainSymbols; ++s) priceMain[s] = prevMain[s] ? prevMain[s] : 14;
    for (unsigned s = 0; s < kLengthSymbols; ++s)
      priceLength[s] = prevLength[s] ? prevLength[s] : 12;
  }

  uint32_t matchPrice(uint32_t length, unsigned slot) const {
    const uint32_t header = length - 2 < 7 ? length - 2 : 7;
    uint32_t p = priceMain[kNumChars + slot * 8 + header];
    if (header == 7) p += priceLength[length - 9];
    if (slot >= 3) p += kExtraBits[slot];
    return p;
  }

  void parseOptimal(uint32_t start, uint32_t size) {
    setPrices();
    const uint8_t* data = finder.at(start);
    nodes.resize(size + 1);
    constexpr uint32_t kInf = 0xFFFFFFFFu;
    for (uint32_t i = 1; i <= size; ++i) nodes[i].cost = kInf;
    Node& first = nodes[0];
    first.cost = 0;
    std::memcpy(first.r, reps, sizeof reps);
    LzMatch found[32];
    uint32_t i = 0;
    while (i < size) {
      const Node& n = nodes[i];
      const uint32_t pos = start + i;
      const uint32_t limit = matchLimit(pos, start + size);
      auto relax = [&](uint32_t to, uint32_t cost, uint32_t value, uint32_t length, unsigned slot) {
        Node& t = nodes[to];
        if (cost < t.cost) {
          t.cost = cost;
          t.value = value;
          t.length = uint16_t(length);
          t.slot = uint8_t(slot);
          std::memcpy(t.r, n.r, sizeof t.r);
          if (length) updateReps(t.r, slot, value - 2);
        }
      };
      relax(i + 1, n.cost + priceMain[data[i]], data[i], 0, 0);
      uint32_t longestLen = 0, longestValue = 0;
      unsigned longestSlot = 0;
      if (limit >= 2) {
        for (unsigned k = 0; k < 3; ++k) {
          if (n.r[k] > pos) continue;
          const uint32_t len = finder.commonLength(pos, n.r[k], limit);
          for (uint32_t l = 2; l <= len; ++l)
            relax(i + l, n.cost + matchPrice(l, k), n.r[k] + 2, l, k);
          if (len > longestLen) {
            longestLen = len;
            longestValue = n.r[k] + 2;
            longestSlot = k;
          }
        }
      }
      const unsigned count = finder.find(pos, limit, level.depth, level.good, level.nice, found);
      uint32_t from = 3;
      for (unsigned m = 0; m < count; ++m) {
        const uint32_t value = found[m].offset + 2;
        unsigned slot = slotOf(value);
        for (unsigned k = 0; k < 3; ++k)
          if (n.r[k] == found[m].offset) slot = k;
        for (uint32_t l = from; l <= found[m].length; ++l)
          relax(i + l, n.cost + matchPrice(l, slot), value, l, slot);
        from = found[m].length + 1;
        if (found[m].length > longestLen) {
          longestLen = found[m].length;
          longestValue = value;
          longestSlot = slot;
        }
      }
      if (longestLen >= level.nice) {
        // A long match is taken as it is: the positions it covers are not
        // priced, which keeps repetitive data fast.
        Node& t = nodes[i + longestLen];
        t.cost = n.cost + matchPrice(longestLen, longestSlot);
        t.value = longestValue;
        t.length = uint16_t(longestLen);
        t.slot = uint8_t(longestSlot);
        std::memcpy(t.r, n.r, sizeof t.r);
        updateReps(t.r, longestSlot, longestValue - 2);
        for (uint32_t j = i + 1; j < i + longestLen; ++j) nodes[j].cost = kInf;
        i += longestLen;
        continue;
      }
      ++i;
      while (i < size && nodes[i].cost == kInf) ++i;
    }
    // Walk back from the end.
    const size_t mark = tokens.size();
    uint32_t at = size;
    while (at > 0) {
      const Node& t = nodes[at];
      if (t.length == 0) {
        tokens.push_back({t.value, 0, 0});
        at -= 1;
      } else {
        tokens.push_back({t.value, t.length, t.slot});
        at -= t.length;
      }
    }
    std::reverse(tokens.begin() + long(mark), tokens.end());
    std::memcpy(reps, nodes[size].r, sizeof reps);
  }

  // Pre-tree items for lengths[first..last) against prev.
  void lengthItems(const uint8_t* prev, const uint8_t* cur, unsigned first, unsigned last) {
    items.clear();
    unsigned i = first;
    while (i < last) {
      const uint8_t v = cur[i];
      unsigned run = 1;
      while (i + run < last && cur[i + run] == v) ++run;
      if (v == 0 && run >= 4) {
        while (run >= 20) {
          const unsigned k = run < 51 ? run : 51;
          items.push_back({18, 5, uint8_t(k - 20)});
          i += k;
          run -= k;
        }
        if (run >= 4) {
          items.push_back({17, 4, uint8_t(run - 4)});
          i += run;
          run = 0;
        }
      } else if (run >= 4) {
        while (run >= 4) {
          const unsigned k = run < 5 ? run : 5;
          items.push_back({19, 1, uint8_t(k - 4)});
          items.push_back({uint8_t((prev[i] + 17 - v) % 17), 0, 0});
          i += k;
          run -= k;
        }
      }
      for (; run > 0; --run, ++i) items.push_back({uint8_t((prev[i] + 17 - cur[i]) % 17), 0, 0});
    }
  }

  void writeLengths(BitWriter& w, const uint8_t* prev, const uint8_t* cur, unsigned first,
                    unsigned last) {
    lengthItems(prev, cur, first, last);
    uint32_t freq[kPreTreeSymbols] = {};
    for (const PreItem& it : items) ++freq[it.symbol];
    uint8_t lens[kPreTreeSymbols];
    uint16_t codes[kPreTreeSymbols];
    huffmanLengths(freq, kPreTreeSymbols, 15, lens);
    canonicalCodes(lens, kPreTreeSymbols, codes);
    for (unsigned s = 0; s < kPreTreeSymbols; ++s) w.put(lens[s], 4);
    for (const PreItem& it : items) {
      w.put(codes[it.symbol], lens[it.symbol]);
      if (it.bits) w.put(it.extra, it.bits);
    }
  }

  void writeHeader(BitWriter& w, bool first, unsigned type, uint32_t size) {
    if (first) {
      if (e8Size) {
        w.put(1, 1);
        w.put(e8Size >> 16, 16);
        w.put(e8Size & 0xFFFF, 16);
      } else {
        w.put(0, 1);
      }
    }
    w.put(type, 3);
    w.put(size >> 16, 8);
    w.put((size >> 8) & 0xFF, 8);
    w.put(size & 0xFF, 8);
  }

  // Frames parsed and waiting to be written as blocks.
  struct Pending {
    uint32_t size;
    size_t tokenEnd;        // tokens of this frame end here (they begin where the last ended)
    uint32_t repsAfter[3];  // the repeated offsets after its tokens
  };
  std::vector<Pending> group;
  Bytes groupRaw;  // the group's bytes as matched (after E8 translation)
  std::deque<std::pair<Bytes, uint32_t>> ready;

  // Tree state that a written block leaves for the next.
  struct TreeState {
    uint8_t main[kMaxMainSymbols];
    uint8_t length[kLengthSymbols];
    bool first;
  };

  // One verbatim or aligned block over frames [a, b) of the group, one
  // output per frame; updates `state`.
  size_t compressedBlock(size_t a, size_t b, TreeState& state, std::vector<Bytes>& out) {
    const size_t t0 = a == 0 ? 0 : group[a - 1].tokenEnd;
    const size_t t1 = group[b - 1].tokenEnd;
    uint32_t blockSize = 0;
    for (size_t f = a; f < b; ++f) blockSize += group[f].size;

    uint32_t mainFreq[kMaxMainSymbols] = {};
    uint32_t lengthFreq[kLengthSymbols] = {};
    uint32_t alignedFreq[kAlignedSymbols] = {};
    for (size_t i = t0; i < t1; ++i) {
      const Token& t = tokens[i];
      if (t.length == 0) {
        ++mainFreq[t.value];
        continue;
      }
      const uint32_t header = t.length - 2u < 7 ? t.length - 2u : 7;
      ++mainFreq[kNumChars + t.slot * 8 + header];
      if (header == 7) ++lengthFreq[t.length - 9];
      if (t.slot >= 3 && kExtraBits[t.slot] >= 3) ++alignedFreq[(t.value - slotBase(t.slot)) & 7];
    }
    uint8_t mainLen[kMaxMainSymbols] = {}, lengthLen[kLengthSymbols], alignedLen[kAlignedSymbols];
    uint16_t mainCode[kMaxMainSymbols], lengthCode[kLengthSymbols], alignedCode[kAlignedSymbols];
    huffmanLengths(mainFreq, mainSymbols, 16, mainLen);
    huffmanLengths(lengthFreq, kLengthSymbols, 16, lengthLen);
    huffmanLengths(alignedFreq, kAlignedSymbols, 7, alignedLen);
    canonicalCodes(mainLen, mainSymbols, mainCode);
    canonicalCodes(lengthLen, kLengthSymbols, lengthCode);
    canonicalCodes(alignedLen, kAlignedSymbols, alignedCode);

    // Aligned pays when its codes beat 3 raw bits by more than its tree.
    int64_t alignedGain = -24;
    for (unsigned s = 0; s < kAlignedSymbols; ++s)
      if (alignedFreq[s]) alignedGain += int64_t(alignedFreq[s]) * (3 - int64_t(alignedLen[s]));
    const bool aligned = alignedGain > 0;

    size_t total = 0;
    BitWriter w(scratch);
    writeHeader(w, state.first, aligned ? 2 : 1, blockSize);
    if (aligned)
      for (unsigned s = 0; s < kAlignedSymbols; ++s) w.put(alignedLen[s], 3);
    writeLengths(w, state.main, mainLen, 0, kNumChars);
    writeLengths(w, state.main, mainLen, kNumChars, mainSymbols);
    writeLengths(w, state.length, lengthLen, 0, kLengthSymbols);
    size_t i = t0;
    for (size_t f = a; f < b; ++f) {
      for (; i < group[f].tokenEnd; ++i) {
        const Token& t = tokens[i];
        if (t.length == 0) {
          w.put(mainCode[t.value], mainLen[t.value]);
          continue;
        }
        const uint32_t header = t.length - 2u < 7 ? t.length - 2u : 7;
        const unsigned sym = kNumChars + t.slot * 8 + header;
        w.put(mainCode[sym], mainLen[sym]);
        if (header == 7) w.put(lengthCode[t.length - 9], lengthLen[t.length - 9]);
        if (t.slot < 3) continue;
        const unsigned extra = kExtraBits[t.slot];
        const uint32_t v = t.value - slotBase(t.slot);
        if (aligned && extra >= 3) {
          w.put(v >> 3, extra - 3);
          w.put(alignedCode[v & 7], alignedLen[v & 7]);
        } else {
          w.put(v, extra);
        }
      }
      // Each frame ends on a word boundary.
      w.flushWord();
      out.emplace_back(reinterpret_cast<const char*>(scratch.data()), scratch.size());
      total += scratch.size();
      scratch.clear();
    }
    std::memcpy(state.main, mainLen, sizeof state.main);
    std::memcpy(state.length, lengthLen, sizeof state.length);
    state.first = false;
    return total;
  }

  // Frame f of the group as an uncompressed block: header bits, 1 to 16
  // bits to the word, R0-R2 (as they stand after the frame, for the blocks
  // that follow), the bytes, and a pad byte after an odd count.
  size_t uncompressedBlock(size_t f, const uint8_t* data, TreeState& state, Bytes& out) {
    BitWriter u(scratch);
    writeHeader(u, state.first, 3, group[f].size);
    u.put(0, 16 - u.pending());
    uint8_t r[12];
    for (unsigned k = 0; k < 3; ++k) storeLe32(r + 4 * k, group[f].repsAfter[k]);
    u.bytes(r, 12);
    u.bytes(data, group[f].size);
    if (group[f].size & 1) u.byte(0);
    out.assign(reinterpret_cast<const char*>(scratch.data()), scratch.size());
    state.first = false;
    return out.size();
  }

  // Writes the waiting frames: as one block, or block by block (each the
  // smaller of compressed and uncompressed), whichever is smaller.
  void writeGroup() {
    if (group.empty()) return;
    TreeState start;
    std::memcpy(start.main, prevMain, sizeof prevMain);
    std::memcpy(start.length, prevLength, sizeof prevLength);
    start.first = firstBlock;

    TreeState apart = start;
    std::vector<Bytes> apartOut;
    size_t apartSize = 0;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(groupRaw.data());
    for (size_t f = 0; f < group.size(); ++f) {
      TreeState packed = apart;
      std::vector<Bytes> one;
      const size_t packedSize = compressedBlock(f, f + 1, packed, one);
      Bytes plain;
      const size_t plainSize = uncompressedBlock(f, raw, apart, plain);
      if (packedSize < plainSize) {
        apart = packed;
        apartOut.push_back(std::move(one[0]));
        apartSize += packedSize;
      } else {
        apartOut.push_back(std::move(plain));
        apartSize += plainSize;
      }
      raw += group[f].size;
    }

    TreeState whole = start;
    std::vector<Bytes> wholeOut;
    size_t wholeSize = group.size() > 1 ? compressedBlock(0, group.size(), whole, wholeOut) : 0;

    // One block over all: only when smaller, and no frame outgrows what every
    // reader's input buffer takes (a frame may carry the trees, or bytes
    // the group's codes price badly).
    bool useWhole = group.size() > 1 && wholeSize < apartSize;
    for (size_t f = 0; useWhole && f < group.size(); ++f)
      if (wholeOut[f].size() > group[f].size + kMaxGrowth) useWhole = false;
    const TreeState& end = useWhole ? whole : apart;
    std::vector<Bytes>& out = useWhole ? wholeOut : apartOut;
    for (size_t f = 0; f < group.size(); ++f) ready.emplace_back(std::move(out[f]), group[f].size);
    std::memcpy(prevMain, end.main, sizeof prevMain);
    std::memcpy(prevLength, end.length, sizeof prevLength);
    firstBlock = end.first;
    havePrev = true;
    group.clear();
    groupRaw.clear();
    tokens.clear();
  }

  void encodeFrame(const uint8_t* input, uint32_t size) {
    const uint32_t start = finder.end();
    uint8_t* data = finder.append(input, size);
    if (e8Size && frames < kE8MaxFrames) e8Encode(data, size, start, e8Size);
    if (level.optimal) {
      parseOptimal(start, size);
    } else {
      parseLazy(start, size);
    }
    Pending p;
    p.size = size;
    p.tokenEnd = tokens.size();
    std::memcpy(p.repsAfter, reps, sizeof reps);
    group.push_back(p);
    groupRaw.append(reinterpret_cast<const char*>(data), size);
    ++frames;
    if (group.size() == kGroupFrames) writeGroup();
  }
};

LzxEncoder::LzxEncoder(const LzxEncoderOptions& options) : impl_(std::make_unique<Impl>(options)) {}
LzxEncoder::~LzxEncoder() = default;

void LzxEncoder::reset() {
  impl_->reset();
}

void LzxEncoder::encodeFrame(const uint8_t* data, uint32_t size) {
  impl_->encodeFrame(data, size);
}

void LzxEncoder::finish() {
  impl_->writeGroup();
}

bool LzxEncoder::takeFrame(Bytes& out, uint32_t& size) {
  if (impl_->ready.empty()) return false;
  out = std::move(impl_->ready.front().first);
  size = impl_->ready.front().second;
  impl_->ready.pop_front();
  return true;
}

}  // namespace pel::cab
