// Exact division by a model's total through a rounded-up reciprocal.
//
// The coder divides products below 2^28 (a cumulative frequency of at most
// 4095 times a range of at most 65536) by a model total below 4096, twice per
// symbol. With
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

// c x r / t rounded down for c up to t and one r of at most 65536: the
// reciprocal is multiplied by r once, before c is known, so each quotient
// costs one multiply and a shift. c x (r x m) is the same product as
// (c x r) x m, below 2^57, so the quotient is exact as said above.
struct QuantumScaledDivisor {
  uint64_t factor;
  unsigned shift;

  QuantumScaledDivisor(uint32_t r, uint32_t t)
      : factor(uint64_t(r) * kQuantumReciprocals[t & (kQuantumTotalLimit - 1)]),
        shift(kQuantumDividendBits + unsigned(std::bit_width(t - 1))) {}
  uint32_t of(uint32_t c) const { return uint32_t((c * factor) >> shift); }
};

}  // namespace pel::cab
