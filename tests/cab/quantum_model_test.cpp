// The Quantum decoder's pieces against plain restatements of their rules:
// the slot tables, the adaptive model (vectorised search and update,
// rescaling, re-sorting) and the arithmetic decoder's renormalisation.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cab/quantum_coder.h"
#include "cab/quantum_divide.h"
#include "cab/quantum_model.h"
#include "cab/quantum_tables.h"
#include "support/quantum_test_encoder.h"

namespace pel::cab {
namespace {

TEST(QuantumTables, SlotCountsFollowTheWindow) {
  struct Row {
    unsigned exponent;
    int length3, length4, longer;
  };
  const Row rows[] = {{10, 20, 20, 20}, {11, 22, 22, 22}, {12, 24, 24, 24}, {15, 24, 30, 30},
                      {18, 24, 36, 36}, {20, 24, 36, 40}, {21, 24, 36, 42}};
  for (const Row& r : rows) {
    QuantumSlotCounts c = quantumSlotCounts(r.exponent);
    EXPECT_EQ(c.length3, r.length3) << r.exponent;
    EXPECT_EQ(c.length4, r.length4) << r.exponent;
    EXPECT_EQ(c.longer, r.longer) << r.exponent;
  }
}

TEST(QuantumTables, BasesAreRunningSumsOfExtraBits) {
  const uint32_t positions[] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96};
  for (size_t s = 0; s < std::size(positions); ++s)
    EXPECT_EQ(kQuantumSlots.positionBase[s], positions[s]) << s;
  const uint32_t lengths[] = {0,  1,  2,  3,  4,  5,  6,  8,   10,  12,  14,  18,  22, 26,
                              30, 38, 46, 54, 62, 78, 94, 110, 126, 158, 190, 222, 254};
  for (size_t s = 0; s < std::size(lengths); ++s)
    EXPECT_EQ(kQuantumSlots.lengthBase[s], lengths[s]);
  EXPECT_EQ(kQuantumSlots.lengthExtra[26], 0);
  // Offsets of the last long slot reach exactly the largest window.
  EXPECT_EQ(kQuantumSlots.positionBase[41] + (1u << kQuantumSlots.positionExtra[41]), 1u << 21);
}

// The model rules restated one entry at a time (the test encoder's copy).
struct PlainModel {
  std::vector<uint32_t> cum, sym;
  int rescalesLeft = 4;
  explicit PlainModel(int n) : cum(size_t(n) + 1), sym(size_t(n) + 1) {
    for (int i = 0; i <= n; ++i) {
      cum[size_t(i)] = uint32_t(n - i);
      sym[size_t(i)] = i < n ? uint32_t(i) : 0;
    }
  }
  size_t find(uint32_t target) const {
    size_t i = 0;
    while (!(cum[i] > target && target >= cum[i + 1])) ++i;
    return i;
  }
};

template <int kMax>
void expectSame(const QuantumModel<kMax>& m, const qtmtest::QuantumTestEncoder::Model& p,
                int step) {
  ASSERT_EQ(m.rescalesLeft, p.rescalesLeft) << step;
  for (int i = 0; i <= m.count; ++i) {
    ASSERT_EQ(m.cumFreq[i], p.cum[size_t(i)]) << "step " << step << " entry " << i;
    if (i < m.count) {
      ASSERT_EQ(m.symbol[i], p.sym[size_t(i)]) << "step " << step << " entry " << i;
    }
  }
  for (int i = m.count + 1; i < QuantumModel<kMax>::kStored; ++i) ASSERT_EQ(m.cumFreq[i], 0);
}

template <int kMax>
void searchAndUpdateMatchThePlainRules(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  QuantumModel<kMax> m;
  m.init(n);
  qtmtest::QuantumTestEncoder::Model p = qtmtest::plainModel(n);
  PlainModel plain(n);
  int resorts = 0;
  for (int step = 0; step < 40000; ++step) {
    // Every target below the total lands where the plain search lands.
    const uint32_t target = uint32_t(rng() % m.total());
    plain.cum = p.cum;
    ASSERT_EQ(size_t(m.find(target)), plain.find(target)) << "n " << n << " step " << step;
    // Skewed choice of entries so that frequencies diverge and re-sorts reorder.
    const int entry = rng() % 3 == 0 ? int(rng() % uint32_t(n)) : int(rng() % 2);
    const int before = m.rescalesLeft;
    m.update(entry);
    if (before == 1 && m.rescalesLeft == kQuantumLaterRescales) ++resorts;
    qtmtest::plainModelUpdate(p, size_t(entry));
    expectSame(m, p, step);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(resorts, 1) << n;
}

TEST(QuantumModel, SearchAndUpdateMatchThePlainRules) {
  // Fewer symbols than the model holds (as for the position models of small
  // windows), and each model size the decoder uses, full.
  for (int n : {7, 20, 24, 27, 36, 42, 64}) searchAndUpdateMatchThePlainRules<64>(n, 7);
  searchAndUpdateMatchThePlainRules<7>(7, 8);
  searchAndUpdateMatchThePlainRules<24>(24, 9);
  searchAndUpdateMatchThePlainRules<24>(20, 10);
  searchAndUpdateMatchThePlainRules<27>(27, 11);
  searchAndUpdateMatchThePlainRules<36>(36, 12);
  searchAndUpdateMatchThePlainRules<42>(42, 13);
}

TEST(QuantumModel, FourthRescaleResortsAndSetsTheCounterToFifty) {
  QuantumModel<7> m;
  m.init(7);
  // Symbol 6 (last entry) gets every update: the totals pass 3800 again and again.
  std::vector<int> countersAtRescale;
  int lastTotal = int(m.total());
  for (int step = 0; step < 4000 && countersAtRescale.size() < 5; ++step) {
    int entry = 0;
    while (m.symbol[entry] != 6) ++entry;
    m.update(entry);
    if (int(m.total()) < lastTotal) countersAtRescale.push_back(m.rescalesLeft);
    lastTotal = int(m.total());
  }
  ASSERT_GE(countersAtRescale.size(), 5u);
  EXPECT_EQ(countersAtRescale[0], 3);
  EXPECT_EQ(countersAtRescale[1], 2);
  EXPECT_EQ(countersAtRescale[2], 1);
  EXPECT_EQ(countersAtRescale[3], 50);
  EXPECT_EQ(countersAtRescale[4], 49);
  // After the re-sort the favoured symbol heads the table.
  EXPECT_EQ(m.symbol[0], 6);
  for (int i = 0; i < 7; ++i) EXPECT_GT(m.cumFreq[i], m.cumFreq[i + 1]);
  EXPECT_EQ(m.cumFreq[7], 0);
}

// Renormalisation, one bit at a time, as the format describes it.
struct PlainCoder {
  uint32_t low, high, code;
  std::vector<uint8_t> bits;
  size_t next = 0;
  uint32_t bit() { return next < bits.size() ? bits[next++] : 0; }
  void renormalise() {
    for (;;) {
      if (((low ^ high) & 0x8000) == 0) {
      } else if ((low & 0x4000) && !(high & 0x4000)) {
        code ^= 0x4000;
        low &= 0x3FFF;
        high |= 0x4000;
      } else {
        break;
      }
      low = (low << 1) & 0xFFFF;
      high = ((high << 1) | 1) & 0xFFFF;
      code = ((code << 1) | bit()) & 0xFFFF;
    }
  }
};

TEST(QuantumCoder, RenormalisationMatchesTheBitwiseRule) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200000; ++round) {
    // Random interval with low <= code <= high, biased towards long runs of
    // equal and of underflow bits.
    uint32_t a = rng() & 0xFFFF, b = rng() & 0xFFFF;
    if (round % 3 == 0) {
      uint32_t prefix = rng() & 0xFFFF;
      unsigned keep = rng() % 16;
      uint32_t maskHi = (0xFFFFu << (16 - keep)) & 0xFFFF;
      a = (prefix & maskHi) | (a & ~maskHi & 0xFFFF);
      b = (prefix & maskHi) | (b & ~maskHi & 0xFFFF);
    } else if (round % 3 == 1) {
      unsigned m = 1 + rng() % 14;
      uint32_t ones = ((1u << m) - 1) << (15 - m);
      a = ones | (a & ((1u << (15 - m)) - 1));    // 0 1..1 x
      b = 0x8000 | (b & ((1u << (15 - m)) - 1));  // 1 0..0 x
    }
    uint32_t low = std::min(a, b), high = std::max(a, b);
    uint32_t code = low + (high > low ? rng() % (high - low + 1) : 0);
    std::vector<uint8_t> stream(8);
    for (auto& x : stream) x = uint8_t(rng());
    PlainCoder plain{low, high, code, {}, 0};
    for (uint8_t x : stream)
      for (int k = 7; k >= 0; --k) plain.bits.push_back(uint8_t((x >> k) & 1));
    plain.renormalise();
    QuantumBitReader reader(stream.data(), uint32_t(stream.size()));
    QuantumArithmeticDecoder fast{low, high, code};
    fast.renormalise(reader);
    ASSERT_EQ(fast.low, plain.low) << std::hex << low << " " << high;
    ASSERT_EQ(fast.high, plain.high) << std::hex << low << " " << high;
    ASSERT_EQ(fast.code, plain.code) << std::hex << low << " " << high;
    // Both consumed the same number of bits.
    ASSERT_EQ(reader.read(5), (uint32_t(stream[plain.next / 8] << 8 | stream[plain.next / 8 + 1]) >>
                               (11 - plain.next % 8)) &
                                  31);
  }
}

TEST(QuantumBitReader, CountsBitsTakenPastTheEnd) {
  const uint8_t bytes[11] = {0xA5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF};
  QuantumBitReader r(bytes, sizeof bytes);
  EXPECT_EQ(r.read(4), 0xAu);
  EXPECT_EQ(r.read(4), 0x5u);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(r.read(8), uint32_t(i));
  EXPECT_FALSE(r.exhausted());
  EXPECT_EQ(r.read(8), 0xFFu);
  EXPECT_FALSE(r.exhausted());  // every bit taken so far was there
  EXPECT_EQ(r.read(1), 0u);
  EXPECT_TRUE(r.exhausted());
}

}  // namespace
}  // namespace pel::cab

namespace pel::cab {
namespace {

TEST(QuantumDivide, ReciprocalDivisionIsExact) {
  // Every total a model can hold, with ranges at both ends and between, and
  // cumulative frequencies from 0 to the total, some chosen so that the
  // product lands on or just below a multiple of the total.
  std::mt19937 rng(5);
  for (uint32_t t = 1; t <= 3808; ++t) {
    std::vector<uint32_t> ranges = {1, 2, 3, 255, 4096, 65535, 65536};
    for (int k = 0; k < 6; ++k) ranges.push_back(rng() % 65536 + 1);
    for (uint32_t r : ranges) {
      const QuantumScaledDivisor d(r, t);
      std::vector<uint32_t> cs = {0, 1, t / 2, t - 1, t};
      for (int k = 0; k < 4; ++k) cs.push_back(rng() % (t + 1));
      for (uint32_t c : cs)
        ASSERT_EQ(d.of(c), uint64_t(c) * r / t) << c << " x " << r << " / " << t;
    }
  }
}

}  // namespace
}  // namespace pel::cab
