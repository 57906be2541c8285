// Exact division by a model's total through a rounded-up reciprocal.
//
// The coder divides products below 2^28 (a cumulative frequency times a range
// of at most 65536) by a model total of at most 3800, twice per symbol. With
// s = bit width of (t - 1) and m = ceil(2^(28 + s) / t), the product n x m
// shifted right by 28 + s equals n / t rounded down for every n below 2^28,
// because m x t exceeds 2^(28 + s) by less than t <= 2^s. m is below 2^29 and
// the product below 2^57, so one 64-bit multiply replaces the division. The
// table is computed by the compiler.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace pel::cab {

inline constexpr uint32_t kQuantumTotalLimit = 4096;  // totals stay at or below 3800
inline constexpr unsigned kQuantumDividendBits = 28;

constexpr std::array<uint32_t, kQuantumTotalLimit> makeQuantumReciprocals() {
  std::array<uint32_t, kQuantumTotalLimit> r{};
  for (uint32_t t = 1; t < kQuantumTotalLimit; ++t) {
    const unsigned s = unsigned(std::bit_width(t - 1));
    const uint64_t p = uint64_t(1) << (kQuantumDividendBits + s);
    r[t] = uint32_t((p + t - 1) / t);
  }
  return r;
}

inline constexpr std::array<uint32_t, kQuantumTotalLimit> kQuantumReciprocals =
    makeQuantumReciprocals();

// n < 2^28, 1 <= t < 4096.
inline uint32_t quantumDivideByTotal(uint32_t n, uint32_t t) {
  const unsigned shift = kQuantumDividendBits + unsigned(std::bit_width(t - 1));
  return uint32_t((uint64_t(n) * kQuantumReciprocals[t & (kQuantumTotalLimit - 1)]) >> shift);
}

}  // namespace pel::cab
