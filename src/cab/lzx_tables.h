// Constant tables of the LZX format, computed at compile time.
//
// A match offset is coded as a position slot plus raw "extra" bits. Slots 0 to
// 2 name the three repeated offsets; from slot 3 on, offset = base + extra
// bits, with the bases held here already reduced by 2 so that no subtraction
// is needed while decoding. The generator is the constexpr code below: slots 0
// to 3 take no extra bits, slot n >= 4 takes n / 2 - 1, capped at 17 from slot
// 36 on, and each base is the previous base plus 2^(previous extra bits).
#pragma once

#include <array>
#include <cstdint>

namespace pel::cab::lzx {

inline constexpr unsigned kMinWindowExponent = 15;
inline constexpr unsigned kMaxWindowExponent = 21;
inline constexpr unsigned kMaxPositionSlots = 51;
inline constexpr unsigned kNumChars = 256;
inline constexpr unsigned kLengthSymbols = 249;
inline constexpr unsigned kAlignedSymbols = 8;
inline constexpr unsigned kPreTreeSymbols = 20;
inline constexpr unsigned kMinMatch = 2;
inline constexpr unsigned kMaxMatch = 257;
inline constexpr unsigned kFrameSize = 32768;
inline constexpr unsigned kMaxMainSymbols = kNumChars + 8 * 50;

inline constexpr std::array<uint8_t, kMaxPositionSlots> kExtraBits = [] {
  std::array<uint8_t, kMaxPositionSlots> t{};
  for (unsigned i = 0; i < kMaxPositionSlots; ++i) {
    unsigned e = i < 4 ? 0 : i / 2 - 1;
    t[i] = static_cast<uint8_t>(e > 17 ? 17 : e);
  }
  return t;
}();

// Position base of each slot minus 2 (so slot 3, base 3, gives offset 1).
inline constexpr std::array<int32_t, kMaxPositionSlots> kPositionBase = [] {
  std::array<int32_t, kMaxPositionSlots> t{};
  int32_t base = 0;
  for (unsigned i = 0; i < kMaxPositionSlots; ++i) {
    t[i] = base - 2;
    base += int32_t{1} << kExtraBits[i];
  }
  return t;
}();

// Number of position slots for a window of 2^exponent bytes: slots are added
// until the next slot's base reaches the window size. 0 for an exponent
// outside 15..21.
constexpr unsigned positionSlots(unsigned exponent) {
  if (exponent < kMinWindowExponent || exponent > kMaxWindowExponent) return 0;
  const uint32_t window = uint32_t{1} << exponent;
  unsigned slot = 4;
  uint32_t base = 4;
  while (base < window) {
    base += uint32_t{1} << kExtraBits[slot];
    ++slot;
  }
  return slot;
}

static_assert(kExtraBits[4] == 1 && kExtraBits[35] == 16 && kExtraBits[36] == 17);
static_assert(kPositionBase[3] == 1 && kPositionBase[4] == 2 && kPositionBase[50] == 2097150);
static_assert(positionSlots(15) == 30 && positionSlots(16) == 32 && positionSlots(17) == 34 &&
              positionSlots(18) == 36 && positionSlots(19) == 38 && positionSlots(20) == 42 &&
              positionSlots(21) == 50);

}  // namespace pel::cab::lzx
