// The 16-bit file checksum stored for every archived file and every volume.
//
// Width 16, polynomial 0x1021 reflected (0x8408), least significant bit first,
// initial value 0xFFFF, no final exclusive-or (the parameter set known as
// CRC-16/MCRF4XX). Stored checksums compare with `currentValue` directly.
//
// `updateBytewise` is the reference: one byte per step through a 256-entry
// table. `update` gives the identical value faster and is the one every
// caller should use: runs of 256 bytes and more are folded 16 bytes per step
// with carry-less multiplication where the processor has it
// (file_checksum_clmul.h); what remains goes 16 bytes per step through
// sixteen look-up tables, and the last bytes one at a time. Every table is
// computed at compile time and shared by all objects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pel::crypto {

class FileChecksum16 final {
 public:
  static constexpr uint16_t kInitialValue = 0xFFFF;
  static constexpr uint16_t kPolynomial = 0x8408;

  FileChecksum16() = default;

  void reset() { crcValue_ = kInitialValue; }
  // Folds the bytes into the running value in order and returns it.
  uint16_t update(const void* data, size_t length);
  // The same, one byte per step through the byte table (reference).
  uint16_t updateBytewise(const void* data, size_t length);
  uint16_t currentValue() const { return crcValue_; }

  // The byte-at-a-time table (one for every object: made once, at compile time).
  const std::array<uint16_t, 256>& table() const;

  // One-shot checksum of a byte range, starting from 0xFFFF.
  static uint16_t of(const void* data, size_t length);

 private:
  uint16_t crcValue_ = kInitialValue;
};

}  // namespace pel::crypto
