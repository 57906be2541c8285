/*
 * Writes LZX bit streams that a decoder can read. BitWriter packs bits high-first into 16-bit
 * words stored low byte first, and canonical turns code lengths into codes. Encoder keeps the tree
 * lengths, the three repeated offsets and the output position across blocks. For each BlockPlan it
 * writes a header, the tree deltas and the symbols, and cuts a RawBlock whenever kFrameSize output
 * bytes are done. huffmanLengths builds length-limited codes by halving frequencies until the tree
 * fits. compress finds matches greedily through a hash chain and hands the resulting plans to
 * encodeBlocks.
 */
#include "support/lzx_test_encoder.h"

#include <algorithm>
#include <queue>
#include <stdexcept>

#include "cab/lzx_tables.h"

namespace pel::cab::lzxtest {
namespace {

using namespace pel::cab::lzx;

struct BitWriter {
  Bytes out;
  uint32_t acc = 0;
  unsigned n = 0;
  // Example: bits(1, 1) followed by 15 zero bits fills the word as 0x8000, stored as bytes 0x00,
  // 0x80.
  void bits(uint32_t v, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++n == 16) {
        out.push_back(static_cast<uint8_t>(acc));
        out.push_back(static_cast<uint8_t>(acc >> 8));
        acc = 0;
        n = 0;
      }
    }
  }
  void flushWord() {
    if (n) bits(0, 16 - n);
  }
};

struct Code {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
};

// First codes per length come from the counts of shorter lengths, and codes are given in symbol
// order. Example: lengths {1,2,2} give next[1]=0 and next[2]=(0+1)<<1=2, so the codes are 0, 10
// and 11.
Code canonical(const std::vector<uint8_t>& lengths) {
  Code c{lengths, std::vector<uint32_t>(lengths.size())};
  uint32_t count[18] = {};
  for (uint8_t l : lengths) ++count[l];
  // Unused symbols must not shift the first code of length 1.
  count[0] = 0;
  uint32_t next[18] = {};
  uint32_t code = 0;
  for (unsigned l = 1; l <= 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) c.codes[s] = next[lengths[s]]++;
  return c;
}

// A symbol without a code is left out: only forced (hostile) trees lack one.
void put(BitWriter& w, const Code& c, uint32_t sym) {
  if (sym >= c.lengths.size() || c.lengths[sym] == 0) return;
  w.bits(c.codes[sym], c.lengths[sym]);
}

class Encoder {
 public:
  // positionSlots yields 0 for an exponent it does not support. The main tree has kNumChars
  // literals plus 8 symbols per slot. All lengths start at 0 because the first trees are sent as
  // deltas against zeros.
  Encoder(const EncodeOptions& o, Bytes* decoded) : opt_(o), decoded_(decoded) {
    slots_ = positionSlots(o.windowExponent);
    if (!slots_) throw std::invalid_argument("window exponent");
    mainLens_.assign(kNumChars + 8 * slots_, 0);
    lengthLens_.assign(kLengthSymbols, 0);
  }

  void block(const BlockPlan& plan) {
    // An odd-length uncompressed block leaves a pad byte owed, and it is written before the next
    // header.
    if (padPending_) {
      cur_.out.push_back(0);
      padPending_ = false;
    }
    if (first_) {
      first_ = false;
      // The E8 header appears only before the first block: one bit, then a nonzero size as two
      // 16-bit halves, high half first.
      if (opt_.writeE8Bit) {
        cur_.bits(opt_.e8Size ? 1 : 0, 1);
        if (opt_.e8Size) {
          cur_.bits(opt_.e8Size >> 16, 16);
          cur_.bits(opt_.e8Size & 0xFFFF, 16);
        }
      }
    }
    uint32_t trueLength = 0;
    if (plan.kind == BlockKind::Uncompressed) {
      trueLength = static_cast<uint32_t>(plan.raw.size());
    } else {
      // A literal counts as 1 output byte and a match as its length. A non-zero declaredLength
      // overrides this total in the header.
      for (const Token& t : plan.tokens) trueLength += t.length ? t.length : 1;
    }
    const uint32_t length = plan.declaredLength ? plan.declaredLength : trueLength;
    cur_.bits(static_cast<uint32_t>(plan.kind), 3);
    cur_.bits(length >> 16, 8);
    cur_.bits((length >> 8) & 0xFF, 8);
    cur_.bits(length & 0xFF, 8);
    if (plan.kind == BlockKind::Uncompressed) {
      uncompressed(plan);
    } else {
      compressed(plan);
    }
  }

  std::vector<RawBlock> finish() {
    // The last frame may be partial. It is kept if any output was counted or any bytes were
    // written since the previous cut.
    cur_.flushWord();
    if (padPending_) cur_.out.push_back(0);
    if (outPos_ > frameStart_ || !cur_.out.empty())
      frames_.push_back(blockOf(cur_.out, outPos_ - frameStart_));
    return frames_;
  }

 private:
  // A token may end on a frame boundary but never cross one. On an exact boundary, the stream is
  // word-aligned and the bytes so far are cut off with kFrameSize, and a fresh writer starts the
  // next frame.
  void emitted(uint32_t n) {
    outPos_ += n;
    if (outPos_ > frameStart_ + kFrameSize) throw std::logic_error("token crosses a frame");
    if (outPos_ == frameStart_ + kFrameSize) {
      cur_.flushWord();
      frames_.push_back(blockOf(cur_.out, kFrameSize));
      cur_ = BitWriter();
      frameStart_ = outPos_;
    }
  }

  void uncompressed(const BlockPlan& plan) {
    // 1 to 16 bits of padding up to the word boundary.
    cur_.bits(0, cur_.n ? 16 - cur_.n : 16);
    if (plan.overrideRepeats) {
      r_[0] = plan.repeats[0];
      r_[1] = plan.repeats[1];
      r_[2] = plan.repeats[2];
    }
    for (uint32_t r : r_)
      for (int i = 0; i < 4; ++i) cur_.out.push_back(static_cast<uint8_t>(r >> (8 * i)));
    for (uint8_t b : plan.raw) {
      cur_.out.push_back(b);
      if (decoded_) decoded_->push_back(b);
      emitted(1);
    }
    padPending_ = plan.raw.size() & 1;
  }

  // main is the main-tree symbol, lengthSym is the length-tree symbol or -1, and length is the
  // output bytes the token covers.
  struct Sym {
    uint32_t main = 0;
    int32_t lengthSym = -1;
    uint32_t slot = 0;
    uint32_t extra = 0;
    uint32_t length = 1;
  };

  // The first pass turns tokens into symbols, counts frequencies and updates r_ exactly as a
  // decoder would. The second pass, after the trees are sent, writes the symbols.
  void compressed(const BlockPlan& plan) {
    const bool aligned = plan.kind == BlockKind::Aligned;
    std::vector<Sym> syms;
    std::vector<uint32_t> mainFreq(mainLens_.size()), lengthFreq(kLengthSymbols), alignFreq(8);
    for (const Token& t : plan.tokens) {
      Sym s;
      if (t.length == 0) {
        s.main = t.literal;
        if (decoded_) decoded_->push_back(t.literal);
      } else {
        if (t.length < kMinMatch || t.length > kMaxMatch) throw std::logic_error("match length");
        if (decoded_) {
          for (uint32_t i = 0; i < t.length; ++i) {
            const size_t have = decoded_->size();
            // Bytes are copied one at a time so that an overlapping match (offset < length)
            // repeats the bytes it has just produced. An offset reaching before the start yields
            // zeros.
            decoded_->push_back(t.offset <= have && t.offset ? (*decoded_)[have - t.offset] : 0);
          }
        }
        uint32_t slot;
        if (t.offset == r_[0]) {
          slot = 0;
        } else if (t.offset == r_[1]) {
          slot = 1;
          std::swap(r_[0], r_[1]);
        } else if (t.offset == r_[2]) {
          slot = 2;
          std::swap(r_[0], r_[2]);
        } else {
          // Slot search starts at 3 because slots 0 to 2 are the repeated offsets. It takes the
          // highest slot whose base + 2 does not exceed offset + 2.
          const uint32_t formatted = t.offset + 2;
          slot = 3;
          while (slot + 1 < slots_ && uint32_t(kPositionBase[slot + 1] + 2) <= formatted) ++slot;
          s.extra = formatted - uint32_t(kPositionBase[slot] + 2);
          if (s.extra >= (1u << kExtraBits[slot])) throw std::logic_error("offset too large");
          r_[2] = r_[1];
          r_[1] = r_[0];
          r_[0] = t.offset;
        }
        // Example: a length of kMinMatch + 10 gives header 7 and length symbol 3.
        const uint32_t header = std::min<uint32_t>(t.length - kMinMatch, 7);
        s.main = kNumChars + slot * 8 + header;
        if (header == 7) s.lengthSym = static_cast<int32_t>(t.length - kMinMatch - 7);
        s.slot = slot;
        s.length = t.length;
        if (s.lengthSym >= 0) ++lengthFreq[s.lengthSym];
        // Only slots with at least 3 extra bits send their low 3 bits through the aligned tree.
        if (aligned && slot >= 3 && kExtraBits[slot] >= 3) ++alignFreq[s.extra & 7];
      }
      ++mainFreq[s.main];
      syms.push_back(s);
    }
    Code alignCode;
    if (aligned) {
      auto lens = huffmanLengths(alignFreq, 7);
      // When no offset uses the aligned tree, all eight lengths become 3, which is a complete
      // code.
      if (std::all_of(lens.begin(), lens.end(), [](uint8_t l) { return l == 0; }))
        lens.assign(8, 3);
      if (!plan.forceAlignedLengths.empty()) lens = plan.forceAlignedLengths;
      for (uint8_t l : lens) cur_.bits(l, 3);
      alignCode = canonical(lens);
    }
    auto mainNew = huffmanLengths(mainFreq, 16);
    if (!plan.forceMainLengths.empty()) mainNew = plan.forceMainLengths;
    // The literal part and the slot part of the main tree are sent as two separate delta runs,
    // each with its own pre-tree. Codes are built afterwards from mainLens_, which writeTree has
    // updated.
    writeTree(mainLens_, mainNew, 0, kNumChars);
    writeTree(mainLens_, mainNew, kNumChars, static_cast<unsigned>(mainNew.size()));
    auto lengthNew = huffmanLengths(lengthFreq, 16);
    if (!plan.forceLengthLengths.empty()) lengthNew = plan.forceLengthLengths;
    writeTree(lengthLens_, lengthNew, 0, kLengthSymbols);
    const Code mainCode = canonical(mainLens_);
    const Code lengthCode = canonical(lengthLens_);
    for (const Sym& s : syms) {
      put(cur_, mainCode, s.main);
      if (s.lengthSym >= 0) put(cur_, lengthCode, static_cast<uint32_t>(s.lengthSym));
      if (s.slot >= 3) {
        const unsigned extra = kExtraBits[s.slot];
        // In aligned blocks, the upper extra bits go out plainly and the low 3 bits go through the
        // aligned code.
        if (aligned && extra >= 3) {
          cur_.bits(s.extra >> 3, extra - 3);
          put(cur_, alignCode, s.extra & 7);
        } else {
          cur_.bits(s.extra, extra);
        }
      }
      // Frames are cut only between tokens, so each emitted call follows a whole symbol.
      emitted(s.length);
    }
  }

  // Sends newLens[first, last) as pre-tree coded deltas against prev, then
  // makes them the previous lengths.
  void writeTree(std::vector<uint8_t>& prev, const std::vector<uint8_t>& newLens, unsigned first,
                 unsigned last) {
    // second is the delta symbol that code 19 carries after its run bit.
    struct Item {
      uint32_t code, extraBits, extraCount;
      int32_t second = -1;
    };
    std::vector<Item> items;
    unsigned x = first;
    while (x < last) {
      unsigned run = 1;
      while (x + run < last && newLens[x + run] == newLens[x]) ++run;
      // Zero runs of 20 or more use code 18 (run - 20 in 5 bits, so at most 51). Zero runs of 4 to
      // 19 use code 17 (run - 4 in 4 bits). Any other run of 4 or more uses code 19 for 4 or 5
      // entries. With runCodes off, each length is sent alone.
      if (opt_.runCodes && newLens[x] == 0 && run >= 4) {
        if (run >= 20) {
          run = std::min(run, 51u);
          items.push_back({18, run - 20, 5});
        } else {
          items.push_back({17, run - 4, 4});
        }
      } else if (opt_.runCodes && run >= 4) {
        run = std::min(run, 5u);
        items.push_back({19, run - 4, 1, int32_t((prev[x] + 17 - newLens[x]) % 17)});
      } else {
        run = 1;
        // The delta is (prev - new) mod 17. Example: prev 0 and new 5 give symbol 12.
        items.push_back({uint32_t((prev[x] + 17 - newLens[x]) % 17), 0, 0});
      }
      x += run;
    }
    std::vector<uint32_t> freq(kPreTreeSymbols);
    for (const Item& it : items) {
      ++freq[it.code];
      if (it.second >= 0) ++freq[static_cast<uint32_t>(it.second)];
    }
    const auto preLens = huffmanLengths(freq, 15);
    // Pre-tree lengths are sent 4 bits each, which is why they are limited to 15.
    for (uint8_t l : preLens) cur_.bits(l, 4);
    const Code pre = canonical(preLens);
    for (const Item& it : items) {
      put(cur_, pre, it.code);
      if (it.extraCount) cur_.bits(it.extraBits, it.extraCount);
      if (it.second >= 0) put(cur_, pre, static_cast<uint32_t>(it.second));
    }
    for (unsigned i = first; i < last; ++i) prev[i] = newLens[i];
  }

  EncodeOptions opt_;
  Bytes* decoded_;
  unsigned slots_ = 0;
  std::vector<uint8_t> mainLens_, lengthLens_;
  // Every repeated offset starts at 1, and compress starts its reps the same way.
  uint32_t r_[3] = {1, 1, 1};
  bool first_ = true;
  bool padPending_ = false;
  uint64_t outPos_ = 0, frameStart_ = 0;
  BitWriter cur_;
  std::vector<RawBlock> frames_;
};

}  // namespace

std::vector<uint8_t> huffmanLengths(const std::vector<uint32_t>& freq, unsigned maxLength) {
  const size_t n = freq.size();
  std::vector<uint8_t> lens(n, 0);
  std::vector<size_t> used;
  for (size_t i = 0; i < n; ++i)
    if (freq[i]) used.push_back(i);
  // With no used symbols, every length is 0. A single used symbol gets a partner (symbol 1 if it
  // is symbol 0, otherwise symbol 0) so that both are 1-bit codes.
  if (used.empty()) return lens;
  if (used.size() == 1) {
    lens[used[0]] = 1;
    lens[used[0] == 0 ? 1 : 0] = 1;
    return lens;
  }
  std::vector<uint64_t> f(freq.begin(), freq.end());
  for (;;) {
    using Node = std::pair<uint64_t, size_t>;
    // The min-heap pops the lowest frequency first, with ties broken by the lower index, so the
    // result is deterministic. Internal nodes are numbered from n. Example: freqs {1,1,2} merge 0
    // and 1 into node 3, then 2 with 3, giving lengths {2,2,1}.
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
    std::vector<size_t> parent(2 * n, 0);
    for (size_t i : used) q.push({f[i], i});
    size_t next = n;
    while (q.size() > 1) {
      const Node a = q.top();
      q.pop();
      const Node b = q.top();
      q.pop();
      parent[a.second] = next;
      parent[b.second] = next;
      q.push({a.first + b.first, next++});
    }
    const size_t root = next - 1;
    unsigned longest = 0;
    for (size_t i : used) {
      unsigned depth = 0;
      for (size_t k = i; k != root; k = parent[k]) ++depth;
      lens[i] = static_cast<uint8_t>(std::min(depth, 255u));
      longest = std::max(longest, depth);
    }
    if (longest <= maxLength) return lens;
    // Halving (never below 1) flattens the tree. The loop rebuilds until the longest code fits
    // maxLength.
    for (size_t i : used) f[i] = std::max<uint64_t>(1, f[i] / 2);
  }
}

std::vector<RawBlock> encodeBlocks(const EncodeOptions& options,
                                   const std::vector<BlockPlan>& blocks, Bytes* decoded) {
  Encoder enc(options, decoded);
  for (const BlockPlan& b : blocks) enc.block(b);
  return enc.finish();
}

void e8Encode(uint8_t* frame, uint32_t length, uint32_t streamPos, int32_t e8Size) {
  // The last 10 bytes are never scanned.
  if (e8Size == 0 || length <= 10) return;
  const int64_t size = e8Size;
  for (uint32_t i = 0; i < length - 10; ++i) {
    if (frame[i] != 0xE8) continue;
    const int64_t rel =
        static_cast<int32_t>(uint32_t{frame[i + 1]} | (uint32_t{frame[i + 2]} << 8) |
                             (uint32_t{frame[i + 3]} << 16) | (uint32_t{frame[i + 4]} << 24));
    const int64_t here = int64_t{streamPos} + i;
    // Only values in [-here, size) are rewritten: below size - here to rel + here, otherwise to
    // rel - size. Example: here = 100, rel = 50, size = 1000 stores 150. The 4 operand bytes are
    // skipped whether or not they change.
    if (rel >= -here && rel < size) {
      const int64_t abs = rel < size - here ? rel + here : rel - size;
      const auto v = static_cast<uint32_t>(abs);
      for (int k = 0; k < 4; ++k) frame[i + 1 + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    i += 4;
  }
}

std::vector<RawBlock> compress(const Bytes& input, const EncodeOptions& options, uint32_t blockSize,
                               BlockKind kind) {
  Bytes data = input;
  if (options.e8Size) {
    for (size_t start = 0; start < data.size(); start += kFrameSize) {
      const auto len = static_cast<uint32_t>(std::min<size_t>(kFrameSize, data.size() - start));
      // Only frames with an index below 32768 are translated.
      if (start / kFrameSize < 32768)
        e8Encode(data.data() + start, len, static_cast<uint32_t>(start), options.e8Size);
    }
  }
  const uint32_t window = 1u << options.windowExponent;
  // Example: window exponent 16 gives a maximum offset of 65536 - 3 = 65533.
  const uint32_t maxOffset = window - 3;
  constexpr unsigned kHashBits = 15;
  std::vector<int64_t> head(size_t{1} << kHashBits, -1), prev(data.size(), -1);
  auto hash = [&](size_t i) {
    return ((uint32_t{data[i]} << 10) ^ (uint32_t{data[i + 1]} << 5) ^ data[i + 2]) &
           ((1u << kHashBits) - 1);
  };
  // Positions within 2 bytes of the end are not hashed, because the hash reads 3 bytes.
  auto insert = [&](size_t i) {
    if (i + 2 < data.size()) {
      const uint32_t h = hash(i);
      prev[i] = head[h];
      head[h] = static_cast<int64_t>(i);
    }
  };
  std::vector<BlockPlan> blocks;
  uint32_t reps[3] = {1, 1, 1};
  for (size_t blockStart = 0; blockStart < data.size(); blockStart += blockSize) {
    const size_t blockEnd = std::min<size_t>(data.size(), blockStart + blockSize);
    BlockPlan plan;
    plan.kind = kind;
    if (kind == BlockKind::Uncompressed) {
      plan.raw.assign(data.begin() + blockStart, data.begin() + blockEnd);
      // Uncompressed bytes still enter the hash chains, so later blocks can match against them.
      for (size_t i = blockStart; i < blockEnd; ++i) insert(i);
      blocks.push_back(std::move(plan));
      continue;
    }
    size_t i = blockStart;
    while (i < blockEnd) {
      const size_t frameEnd = (i / kFrameSize + 1) * kFrameSize;
      // Matches stop at the block end, the frame end and kMaxMatch. Crossing a frame would make
      // Encoder::emitted throw.
      const size_t limit = std::min({blockEnd, frameEnd, i + size_t{kMaxMatch}});
      auto matchLen = [&](size_t from) {
        size_t l = 0;
        while (i + l < limit && data[from + l] == data[i + l]) ++l;
        return l;
      };
      size_t bestLen = 0, bestOff = 0;
      // Repeated offsets are tried first and may yield matches as short as 2.
      for (uint32_t r : reps) {
        if (r <= i && r <= maxOffset) {
          const size_t l = matchLen(i - r);
          if (l >= 2 && l > bestLen) {
            bestLen = l;
            bestOff = r;
          }
        }
      }
      if (i + 2 < data.size() && limit - i >= 3) {
        int64_t cand = head[hash(i)];
        // Chains run newest first, so once one candidate is too far away, all later ones are too.
        // At most 24 candidates are checked.
        for (int depth = 0; cand >= 0 && depth < 24; ++depth, cand = prev[cand]) {
          const size_t off = i - static_cast<size_t>(cand);
          if (off > maxOffset) break;
          const size_t l = matchLen(static_cast<size_t>(cand));
          // A new offset must beat the best length by at least 2 bytes, so a cheaper
          // repeated-offset match wins close calls.
          if (l >= 3 && l > bestLen + 1) {
            bestLen = l;
            bestOff = off;
          }
        }
      }
      if (bestLen >= 2) {
        plan.tokens.push_back({static_cast<uint32_t>(bestLen), static_cast<uint32_t>(bestOff), 0});
        const auto off = static_cast<uint32_t>(bestOff);
        // reps is updated in the same order as Encoder::compressed updates r_, so the offsets
        // tried here are the ones the encoder will hold.
        if (off == reps[0]) {
        } else if (off == reps[1]) {
          std::swap(reps[0], reps[1]);
        } else if (off == reps[2]) {
          std::swap(reps[0], reps[2]);
        } else {
          reps[2] = reps[1];
          reps[1] = reps[0];
          reps[0] = off;
        }
        for (size_t k = 0; k < bestLen; ++k) insert(i + k);
        i += bestLen;
      } else {
        plan.tokens.push_back({0, 0, data[i]});
        insert(i);
        ++i;
      }
    }
    blocks.push_back(std::move(plan));
  }
  return encodeBlocks(options, blocks);
}

}  // namespace pel::cab::lzxtest
