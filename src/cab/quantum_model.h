// The adaptive frequency model of the Quantum coder.
//
// A model over n symbols keeps n + 1 entries of (cumulative frequency, symbol),
// sorted so that entry 0 holds the total and the cumulative frequency falls
// strictly from entry to entry down to entry n, which holds 0. Decoding a
// symbol finds the entry i with cumFreq[i] > target >= cumFreq[i + 1]; the
// update then adds 8 to entries 0..i, and a model whose total passes 3800 is
// rescaled: halved three times out of four, and on every fourth rescale (then
// every fiftieth) turned into single frequencies, halved, re-sorted by
// frequency and summed up again.
//
// The frequencies and the symbols live in two separate arrays padded to a
// multiple of eight entries (and eight more) with zero frequencies, so that
// the search and the update run as a handful of 8-lane vector operations
// instead of a loop over up to 65 entries. The padding never changes: the
// update touches entries at or before the decoded one, and rescaling touches
// entries 0..n - 1 only. Strictly falling cumulative frequencies with totals
// at most 3800 keep every decoded index below n whatever bits the coder is
// given.
//
// The search compares entries 1..n - 1 with the target (entry 0, the total,
// is always above it and entry n, 0, never), packs the comparisons into one
// bit per entry and counts the leading run of set bits: no chain of additions
// from vector to vector, which matters since every symbol waits for it.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pel::cab {

inline constexpr uint32_t kQuantumRescaleLimit = 3800;
inline constexpr uint32_t kQuantumUpdateStep = 8;
inline constexpr int kQuantumFirstRescales = 4;
inline constexpr int kQuantumLaterRescales = 50;

template <int kMaxSymbols>
struct QuantumModel {
  static_assert(kMaxSymbols >= 2 && kMaxSymbols <= 64, "the search keeps one bit per entry");
  static constexpr int kEntries = ((kMaxSymbols + 1 + 7) / 8) * 8;
  // Vectors of eight entries from entry 1 that cover entries 1..n - 1.
  static constexpr int kSearchVectors = (kMaxSymbols - 1 + 7) / 8;
  // At least 66 entries whatever the model's size: the search's result is a
  // bit count the compiler can only bound by 64, and the decoder reads the
  // entry after it, so every index it could form stays inside the arrays.
  static constexpr int kStored = kEntries + 8 > 66 ? kEntries + 8 : 66;
  static_assert(1 + 8 * kSearchVectors <= kStored);
  // Vectors from entry 0 that cover entries 0..n - 1, which the update changes.
  static constexpr int kUpdateVectors = (kMaxSymbols + 7) / 8;
  static constexpr struct StepRow {
    uint16_t v[2 * kEntries];
    constexpr StepRow() : v() {
      for (int k = 0; k < kEntries; ++k) v[k] = uint16_t(kQuantumUpdateStep);
    }
  } kStepRow{};
  static constexpr const uint16_t* kSteps = kStepRow.v;

  uint16_t cumFreq[kStored];
  uint16_t symbol[kStored];
  int count = 0;         // n, at most kMaxSymbols
  int rescalesLeft = 0;  // counts down to the next re-sort

  void init(int n) {
    count = n;
    rescalesLeft = kQuantumFirstRescales;
    for (int i = 0; i < kStored; ++i) {
      cumFreq[i] = i <= n ? uint16_t(n - i) : 0;
      symbol[i] = i < n ? uint16_t(i) : 0;
    }
  }

  uint32_t total() const { return cumFreq[0]; }

  // The entry i with cumFreq[i] > target >= cumFreq[i + 1]; target must be
  // below the total, which makes i at most n - 1.
  [[gnu::always_inline]] int find(uint32_t target) const {
#if defined(__SSE2__)
    // Bit k of `above` is set when entry k + 1 is above the target; entries
    // fall, so the set bits are a run from bit 0 and bit n - 1 (entry n) is
    // clear. Frequencies stay below 32768, so the signed compare is exact;
    // padding entries hold 0.
    const __m128i t = _mm_set1_epi16(int16_t(target));
    uint64_t above = 0;
    for (int k = 0; k < kSearchVectors; k += 2) {
      const __m128i a = _mm_cmpgt_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(cumFreq + 1 + 8 * k)), t);
      const __m128i b =
          k + 1 < kSearchVectors
              ? _mm_cmpgt_epi16(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(cumFreq + 9 + 8 * k)), t)
              : _mm_setzero_si128();
      above |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << (8 * k);
    }
    return std::countr_zero(~above);
#else
    int i = 1;
    while (cumFreq[i] > target) ++i;
    return i - 1;
#endif
  }

  // Adds the update step to entries 0..i, then rescales when the total
  // passes the limit.
  [[gnu::always_inline]] void update(int i) {
#if defined(__SSE2__)
    // Every vector that holds entries 0..n - 1, lanes at or before i: no
    // branch on where i lies. The steps to add are read from a row of
    // kEntries steps followed by kEntries zeros, starting so that the last
    // step lands on entry i.
    const uint16_t* steps = kSteps + (kEntries - 1 - i);
    for (int base = 0; base < 8 * kUpdateVectors; base += 8) {
      __m128i* p = reinterpret_cast<__m128i*>(cumFreq + base);
      const __m128i add = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + base));
      _mm_storeu_si128(p, _mm_add_epi16(_mm_loadu_si128(p), add));
    }
#else
    for (int j = 0; j <= i; ++j) cumFreq[j] = uint16_t(cumFreq[j] + kQuantumUpdateStep);
#endif
    if (cumFreq[0] > kQuantumRescaleLimit) rescale();
  }

  [[gnu::noinline]] void rescale() {
    const int n = count;
    if (--rescalesLeft > 0) {
      for (int i = n - 1; i >= 0; --i) {
        cumFreq[i] = uint16_t(cumFreq[i] >> 1);
        if (cumFreq[i] <= cumFreq[i + 1]) cumFreq[i] = uint16_t(cumFreq[i + 1] + 1);
      }
      return;
    }
    rescalesLeft = kQuantumLaterRescales;
    for (int i = 0; i < n; ++i) {
      uint32_t f = uint32_t(cumFreq[i]) - cumFreq[i + 1];
      cumFreq[i] = uint16_t((f + 1) >> 1);
    }
    // Exchange sort, highest frequency first; equal frequencies keep the
    // order the exchanges leave them in.
    for (int i = 0; i < n - 1; ++i) {
      for (int j = i + 1; j < n; ++j) {
        if (cumFreq[i] < cumFreq[j]) {
          uint16_t f = cumFreq[i];
          cumFreq[i] = cumFreq[j];
          cumFreq[j] = f;
          uint16_t s = symbol[i];
          symbol[i] = symbol[j];
          symbol[j] = s;
        }
      }
    }
    for (int i = n - 1; i >= 0; --i) cumFreq[i] = uint16_t(cumFreq[i] + cumFreq[i + 1]);
  }
};

}  // namespace pel::cab
