// Position and length slot tables of the Quantum format.
//
// Position slots 0 to 41 carry 0, 0, 0, 0, 1, 1, 2, 2, ... 19, 19 extra bits;
// length slots 0 to 26 carry 0 x6, then 1 to 5 extra bits four slots each, and
// the last slot none. Each base is the running sum of 2^(extra bits) of the
// slots before it, which these constexpr builders compute, so the tables
// cannot drift from the rule that defines them.
#pragma once

#include <array>
#include <cstdint>

namespace pel::cab {

inline constexpr int kQuantumPositionSlots = 42;
inline constexpr int kQuantumLengthSlots = 27;
inline constexpr unsigned kQuantumMinExponent = 10;
inline constexpr unsigned kQuantumMaxExponent = 21;

struct QuantumSlotTable {
  std::array<uint32_t, kQuantumPositionSlots> positionBase{};
  std::array<uint8_t, kQuantumPositionSlots> positionExtra{};
  std::array<uint32_t, kQuantumLengthSlots> lengthBase{};
  std::array<uint8_t, kQuantumLengthSlots> lengthExtra{};
};

constexpr QuantumSlotTable makeQuantumSlotTable() {
  QuantumSlotTable t;
  uint32_t base = 0;
  for (int s = 0; s < kQuantumPositionSlots; ++s) {
    const uint8_t extra = s < 4 ? 0 : uint8_t((s - 2) / 2);
    t.positionExtra[s] = extra;
    t.positionBase[s] = base;
    base += 1u << extra;
  }
  base = 0;
  for (int s = 0; s < kQuantumLengthSlots; ++s) {
    const uint8_t extra = (s < 6 || s == kQuantumLengthSlots - 1) ? 0 : uint8_t((s - 2) / 4);
    t.lengthExtra[s] = extra;
    t.lengthBase[s] = base;
    base += 1u << extra;
  }
  return t;
}

inline constexpr QuantumSlotTable kQuantumSlots = makeQuantumSlotTable();

static_assert(kQuantumSlots.positionExtra[41] == 19 && kQuantumSlots.positionBase[41] == 1572864);
static_assert(kQuantumSlots.lengthExtra[25] == 5 && kQuantumSlots.lengthBase[26] == 254);

// Position slots of the three position models for a window of 2^exponent
// bytes: the slots whose base lies below min(window, 4096), min(window, 2^18)
// and the window.
struct QuantumSlotCounts {
  int length3;
  int length4;
  int longer;
};

constexpr int quantumSlotsBelow(uint32_t limit) {
  int n = 0;
  while (n < kQuantumPositionSlots && kQuantumSlots.positionBase[n] < limit) ++n;
  return n;
}

constexpr QuantumSlotCounts quantumSlotCounts(unsigned exponent) {
  const uint32_t window = 1u << exponent;
  return {quantumSlotsBelow(window < 4096 ? window : 4096),
          quantumSlotsBelow(window < (1u << 18) ? window : (1u << 18)), quantumSlotsBelow(window)};
}

}  // namespace pel::cab
