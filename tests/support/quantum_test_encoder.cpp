/*
 * Produces Quantum-coded frames for tests. quantumParse splits the input into frames of LZ77
 * items, using hash chains over one window that spans every frame. QuantumTestEncoder codes each
 * frame's items with a 16-bit arithmetic coder over nine adaptive models. The models persist
 * across encodeFrame calls until reset(), while the interval, pending underflow bits and raw-bit
 * queue restart with each frame.
 */
#include "support/quantum_test_encoder.h"

#include <algorithm>
#include <stdexcept>

#include "cab/quantum_tables.h"

namespace pel::cab::qtmtest {

namespace {

// Indices into models_. Selector symbols 0 to 3 pick a literal group, and 4, 5 and 6 pick a match
// of length 3, 4 or longer.
constexpr int kSelector = 0;
constexpr int kLiteral0 = 1;
constexpr int kPosition3 = 5;
constexpr int kPosition4 = 6;
constexpr int kPositionLong = 7;
constexpr int kLength = 8;

}  // namespace

// Every symbol starts at frequency 1: for n = 7, cum is 7,6,5,4,3,2,1,0. cum[0] is the total, and
// sym[i] owns the range from cum[i+1] up to cum[i].
void initModel(QuantumTestEncoder::Model& m, int n) {
  m.cum.assign(size_t(n) + 1, 0);
  m.sym.assign(size_t(n) + 1, 0);
  for (int i = 0; i <= n; ++i) {
    m.cum[size_t(i)] = uint32_t(n - i);
    m.sym[size_t(i)] = i < n ? uint32_t(i) : 0;
  }
  m.rescalesLeft = 4;
}

// The model update written out plainly, one entry at a time.
void plainModelUpdate(QuantumTestEncoder::Model& m, size_t entry) {
  const size_t n = m.cum.size() - 1;
  // Raising cum[0..entry] by 8 adds 8 to that entry's frequency and to the total. A fresh 7-symbol
  // model updated at entry 2 becomes 15,14,13,4,3,2,1,0.
  for (size_t j = 0; j <= entry; ++j) m.cum[j] += 8;
  if (m.cum[0] <= 3800) return;
  m.rescalesLeft -= 1;
  // Starting from rescalesLeft 4, the first three rescales halve and the fourth rebuilds. After
  // that, 49 halvings pass between rebuilds.
  if (m.rescalesLeft > 0) {
    // Each halved cumulative is kept at least one above the next, so no frequency reaches zero;
    // cum[n] stays 0.
    for (size_t j = n; j-- > 0;) {
      m.cum[j] /= 2;
      if (m.cum[j] <= m.cum[j + 1]) m.cum[j] = m.cum[j + 1] + 1;
    }
    return;
  }
  m.rescalesLeft = 50;
  std::vector<uint32_t> freq(n);
  // Halving rounds up, so every frequency stays at least 1. The exchange sort orders entries by
  // falling frequency and carries their symbols along, and the cumulatives are then rebuilt from
  // the last entry.
  for (size_t j = 0; j < n; ++j) freq[j] = (m.cum[j] - m.cum[j + 1] + 1) / 2;
  for (size_t a = 0; a + 1 < n; ++a) {
    for (size_t b = a + 1; b < n; ++b) {
      if (freq[a] < freq[b]) {
        std::swap(freq[a], freq[b]);
        std::swap(m.sym[a], m.sym[b]);
      }
    }
  }
  uint32_t sum = 0;
  for (size_t j = n; j-- > 0;) {
    sum += freq[j];
    m.cum[j] = sum;
  }
}

QuantumTestEncoder::Model plainModel(int n) {
  QuantumTestEncoder::Model m;
  initModel(m, n);
  return m;
}

namespace {

// Largest slot whose base does not exceed `value`, among the first `slots`.
int slotFor(const uint32_t* base, int slots, uint32_t value) {
  int s = 0;
  while (s + 1 < slots && base[s + 1] <= value) ++s;
  return s;
}

}  // namespace

uint32_t quantumMaxOffset(unsigned exponent, uint32_t length) {
  const QuantumSlotCounts counts = quantumSlotCounts(exponent);
  const int slots = length == 3 ? counts.length3 : length == 4 ? counts.length4 : counts.longer;
  // Offsets are coded as offset minus 1 over a slot base plus extra bits, so the last slot reaches
  // base plus 2^extra; the window caps it.
  const uint32_t last = kQuantumSlots.positionBase[size_t(slots - 1)] +
                        (1u << kQuantumSlots.positionExtra[size_t(slots - 1)]);
  return std::min(last, 1u << exponent);
}

QuantumTestEncoder::QuantumTestEncoder(unsigned exponent) : exponent_(exponent) {
  init();
}

void QuantumTestEncoder::reset() {
  init();
}

void QuantumTestEncoder::init() {
  const QuantumSlotCounts counts = quantumSlotCounts(exponent_);
  initModel(models_[kSelector], 7);
  // A literal's top two bits choose one of these four 64-symbol models.
  for (int k = 0; k < 4; ++k) initModel(models_[kLiteral0 + k], 64);
  initModel(models_[kPosition3], counts.length3);
  initModel(models_[kPosition4], counts.length4);
  initModel(models_[kPositionLong], counts.longer);
  initModel(models_[kLength], kQuantumLengthSlots);
}

void QuantumTestEncoder::emitBit(unsigned bit) {
  code_.push_back(uint8_t(bit));
  // Bits held back by underflow follow as the opposite of the bit just settled.
  for (; underflow_ != 0; --underflow_) code_.push_back(uint8_t(bit ^ 1));
}

void QuantumTestEncoder::encodeSymbol(int modelIndex, uint32_t symbol) {
  Model& m = models_[modelIndex];
  size_t i = 0;
  while (i + 1 < m.cum.size() && m.sym[i] != symbol) ++i;
  if (i + 1 >= m.cum.size()) throw std::logic_error("symbol outside its model");
  const uint32_t range = high_ - low_ + 1;
  const uint32_t total = m.cum[0];
  // Cumulatives stay at most 3808, so the products with a range of up to 65536 fit in 32 bits.
  high_ = low_ + (m.cum[i] * range) / total - 1;
  low_ = low_ + (m.cum[i + 1] * range) / total;
  for (;;) {
    // Equal top bits are settled and sent. If low lies in the second quarter and high in the
    // third, the interval is widened and the bit counted as pending. Otherwise nothing is decided
    // yet. shifts_ counts every shift so raw bits can be placed.
    if (((low_ ^ high_) & 0x8000) == 0) {
      emitBit(high_ >> 15);
    } else if ((low_ & 0x4000) && !(high_ & 0x4000)) {
      ++underflow_;
      low_ &= 0x3FFF;
      high_ |= 0x4000;
    } else {
      break;
    }
    low_ = (low_ << 1) & 0xFFFF;
    high_ = ((high_ << 1) | 1) & 0xFFFF;
    ++shifts_;
  }
  // The symbol is coded with the frequencies as they were before this update.
  plainModelUpdate(m, i);
}

void QuantumTestEncoder::putRaw(uint32_t value, unsigned bits) {
  // The decoder meets raw bits after the 16 code bits its register holds.
  if (bits != 0) raw_.push_back({shifts_ + 16, value, bits});
}

std::vector<uint8_t> QuantumTestEncoder::encodeFrame(const std::vector<QuantumItem>& items) {
  low_ = 0;
  high_ = 0xFFFF;
  underflow_ = 0;
  shifts_ = 0;
  code_.clear();
  raw_.clear();
  const QuantumSlotTable& t = kQuantumSlots;
  const QuantumSlotCounts counts = quantumSlotCounts(exponent_);
  for (const QuantumItem& it : items) {
    if (it.length == 0) {
      encodeSymbol(kSelector, it.literal >> 6);
      encodeSymbol(kLiteral0 + (it.literal >> 6), it.literal & 63);
      continue;
    }
    // Offsets are checked against the same limit that quantumParse respects.
    if (it.length < 3 || it.length > 259 || it.offset == 0 ||
        it.offset > quantumMaxOffset(exponent_, it.length))
      throw std::logic_error("match outside what the format can say");
    int model;
    int slots;
    if (it.length == 3) {
      encodeSymbol(kSelector, 4);
      model = kPosition3;
      slots = counts.length3;
    } else if (it.length == 4) {
      encodeSymbol(kSelector, 5);
      model = kPosition4;
      slots = counts.length4;
    } else {
      encodeSymbol(kSelector, 6);
      // Lengths from 5 up are coded as length minus 5: the length slot, then its extra bits raw,
      // both ahead of the position.
      const uint32_t rest = it.length - 5;
      const int ls = slotFor(t.lengthBase.data(), kQuantumLengthSlots, rest);
      encodeSymbol(kLength, uint32_t(ls));
      putRaw(rest - t.lengthBase[size_t(ls)], t.lengthExtra[size_t(ls)]);
      model = kPositionLong;
      slots = counts.longer;
    }
    const uint32_t rest = it.offset - 1;
    const int slot = slotFor(t.positionBase.data(), slots, rest);
    encodeSymbol(model, uint32_t(slot));
    putRaw(rest - t.positionBase[size_t(slot)], t.positionExtra[size_t(slot)]);
  }
  // Flush: two more bits put the code value inside the final interval
  // whatever follows.
  ++underflow_;
  emitBit(low_ < 0x4000 ? 0 : 1);

  // Zero code bits are added until the decoder can fill its 16-bit register after the last shift.
  size_t need = std::max<size_t>(code_.size(), size_t(shifts_) + 16);
  code_.resize(need, 0);
  std::vector<uint8_t> bits;
  size_t r = 0;
  // Each raw group goes in just before the code bit whose index it recorded, most significant bit
  // first. k runs to need inclusive so that groups recorded at need are placed too.
  for (size_t k = 0; k <= need; ++k) {
    for (; r < raw_.size() && raw_[r].before <= k; ++r) {
      for (unsigned b = raw_[r].count; b-- > 0;) bits.push_back(uint8_t((raw_[r].value >> b) & 1));
    }
    if (k < need) bits.push_back(code_[k]);
  }
  for (; r < raw_.size(); ++r) {
    for (unsigned b = raw_[r].count; b-- > 0;) bits.push_back(uint8_t((raw_[r].value >> b) & 1));
  }
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (size_t k = 0; k < bits.size(); ++k) out[k / 8] |= uint8_t(bits[k] << (7 - k % 8));
  return out;
}

std::vector<QuantumFrameItems> quantumParse(const std::vector<uint8_t>& data, unsigned exponent,
                                            uint32_t frameSize) {
  const uint32_t window = 1u << exponent;
  const uint32_t max3 = quantumMaxOffset(exponent, 3);
  const uint32_t max4 = quantumMaxOffset(exponent, 4);
  constexpr int kHashBits = 16;
  constexpr int kChainDepth = 48;
  std::vector<int32_t> head(size_t(1) << kHashBits, -1);
  std::vector<int32_t> prev(data.size(), -1);
  // A multiplicative hash of three bytes picks one of 65536 chain heads; prev links each position
  // to the previous one with the same hash.
  auto hashAt = [&](size_t p) {
    uint32_t v = uint32_t(data[p]) << 16 | uint32_t(data[p + 1]) << 8 | data[p + 2];
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  auto insert = [&](size_t p) {
    // Positions with fewer than three bytes left are never hashed or inserted.
    if (p + 3 > data.size()) return;
    uint32_t h = hashAt(p);
    prev[p] = head[h];
    head[h] = int32_t(p);
  };

  std::vector<QuantumFrameItems> frames;
  size_t pos = 0;
  while (pos < data.size()) {
    QuantumFrameItems frame;
    const size_t frameStart = pos;
    const size_t frameEnd = std::min(data.size(), pos + frameSize);
    while (pos < frameEnd) {
      uint32_t bestLen = 0, bestOff = 0;
      // Matches stop at frameEnd, so none crosses into the next frame, but the chains keep
      // positions from earlier frames.
      const size_t limit = std::min<size_t>(259, frameEnd - pos);
      if (limit >= 3) {
        int32_t cand = head[hashAt(pos)];
        // Chains run newest first, so once an offset passes the window every later one does too,
        // and at most 48 candidates are tried. A match may run past pos, which gives an
        // overlapping copy.
        for (int depth = 0; cand >= 0 && depth < kChainDepth; ++depth, cand = prev[size_t(cand)]) {
          const uint32_t off = uint32_t(pos - size_t(cand));
          if (off > window) break;
          uint32_t len = 0;
          while (len < limit && data[size_t(cand) + len] == data[pos + len]) ++len;
          // A length 3 or 4 match beyond its model's reach is dropped, not shortened.
          if (len == 3 && off > max3) continue;
          if (len == 4 && off > max4) continue;
          // Only a strictly longer match replaces the best, so among equal lengths the nearest
          // wins.
          if (len > bestLen) {
            bestLen = len;
            bestOff = off;
          }
        }
      }
      if (bestLen >= 3) {
        frame.items.push_back(QuantumItem::match(bestLen, bestOff));
        for (uint32_t k = 0; k < bestLen; ++k) insert(pos + k);
        pos += bestLen;
      } else {
        frame.items.push_back(QuantumItem::byte(data[pos]));
        insert(pos);
        ++pos;
      }
    }
    frame.size = uint32_t(frameEnd - frameStart);
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<QuantumFrame> quantumCompress(const std::vector<uint8_t>& data, unsigned exponent,
                                          uint32_t frameSize) {
  // One encoder for all frames lets the models keep adapting across the folder.
  QuantumTestEncoder encoder(exponent);
  std::vector<QuantumFrame> out;
  for (const QuantumFrameItems& f : quantumParse(data, exponent, frameSize))
    out.push_back({encoder.encodeFrame(f.items), f.size});
  return out;
}

}  // namespace pel::cab::qtmtest
