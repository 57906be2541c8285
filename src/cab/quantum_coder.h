// The bit reader and the arithmetic decoder of a Quantum frame.
//
// Bits are taken most significant first from the frame's input. The coder's
// code register C holds the next 16 bits of the code stream; every shift of
// the renormalisation pulls one more bit from the same reader, and the raw
// extra bits of match positions and lengths are read from it in between, so
// coder bits and raw bits share one stream.
//
// The reader keeps up to 64 bits in a register and refills it eight bytes at
// a time while the input lasts; past the end it supplies zero bytes and counts
// them, so that a frame which asks for more bits than it has is detected (see
// exhausted()) without a check on every bit.
//
// Renormalisation is done in at most two steps rather than bit by bit: first
// all leading bits on which L and H agree are shifted out at once, then every
// underflow step (L = 01..., H = 10...) is applied at once. After the first
// step the top bits of L and H differ, and the underflow steps keep them
// different, so nothing else can follow. The result is the same as shifting
// one bit at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "cab/quantum_divide.h"

#if defined(__GNUC__)
#define PEL_QTM_INLINE [[gnu::always_inline]] inline
#define PEL_QTM_NOINLINE [[gnu::noinline]]
#else
#define PEL_QTM_INLINE inline
#define PEL_QTM_NOINLINE
#endif

namespace pel::cab {

class QuantumBitReader final {
 public:
  QuantumBitReader(const uint8_t* input, uint32_t count) : p_(input), end_(input + count) {}

  // n in 0..32.
  PEL_QTM_INLINE uint32_t read(unsigned n) {
    if (avail_ < int(n)) refill();
    // Two shifts, so that n = 0 gives 0 without a branch.
    uint32_t v = uint32_t((buf_ >> 1) >> (63 - n));
    buf_ <<= n;
    avail_ -= int(n);
    return v;
  }

  // True when more bits were taken than the input holds.
  bool exhausted() const { return uint64_t(zeroBytes_) * 8 > uint64_t(avail_); }

 private:
  PEL_QTM_NOINLINE void refill() {
    if (end_ - p_ >= 8) {
      uint64_t v;
      std::memcpy(&v, p_, 8);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
      // Bits beyond the whole bytes taken are the same bytes that the next
      // refill loads at the same place, so or-ing them in twice is harmless.
      buf_ |= v >> avail_;
      p_ += (63 - avail_) >> 3;
      avail_ |= 56;
      return;
    }
    while (avail_ <= 56) {
      uint64_t byte = 0;
      if (p_ < end_) {
        byte = *p_++;
      } else {
        ++zeroBytes_;
      }
      buf_ |= byte << (56 - avail_);
      avail_ += 8;
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t buf_ = 0;
  int avail_ = 0;
  uint32_t zeroBytes_ = 0;
};

// The 16-bit arithmetic decoder. Invariant: L <= C <= H, which holds for any
// input bits, so every decoded entry lies inside its model.
struct QuantumArithmeticDecoder {
  uint32_t low = 0;
  uint32_t high = 0xFFFF;
  uint32_t code = 0;

  void start(QuantumBitReader& bits) {
    low = 0;
    high = 0xFFFF;
    code = bits.read(16);
  }

  template <class Model>
  PEL_QTM_INLINE int decode(Model& m, QuantumBitReader& bits) {
    const uint32_t range = high - low + 1;
    const uint32_t total = m.total();
    const uint32_t target = ((code - low + 1) * total - 1) / range;
    // Made while the division runs: the entry found then waits for one
    // multiply less.
    const QuantumScaledDivisor scaled(range, total);
    const int i = m.find(target);
    high = low + scaled.of(m.cumFreq[i]) - 1;
    low = low + scaled.of(m.cumFreq[i + 1]);
    renormalise(bits);
    const int sym = m.symbol[i];
    m.update(i);
    return sym;
  }

  PEL_QTM_INLINE void renormalise(QuantumBitReader& bits) {
    // k: leading bits on which L and H agree (16 when L == H).
    const unsigned k = unsigned(__builtin_clz((((low ^ high) & 0xFFFF) << 16) | 0x8000));
    low = (low << k) & 0xFFFF;
    high = ((high << k) | ((1u << k) - 1)) & 0xFFFF;
    // Now L = 0..., H = 1...; m: underflow steps, the run of L = 01..,
    // H = 10.. from bit 14 down (the shifted value has bit 0 clear, so its
    // complement is never 0).
    const uint32_t under = low & ~high & 0x7FFF;
    const unsigned m = unsigned(__builtin_clz(((~(under << 1)) & 0xFFFF) << 16));
    const uint32_t ones = (1u << m) - 1;
    low = (low << m) & 0x7FFF;
    high = ((high << m) | 0x8000 | ones) & 0xFFFF;
    const uint32_t in = bits.read(k + m);
    code = ((code << k) | (in >> m)) & 0xFFFF;
    code = (((code ^ (ones << (15 - m))) << m) | (in & ones)) & 0xFFFF;
  }
};

}  // namespace pel::cab
