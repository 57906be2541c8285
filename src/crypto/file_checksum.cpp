// The 16-bit file checksum (reflected polynomial 0x8408, start 0xFFFF, no
// final exclusive-or).
//
// The reference step folds one byte through a 256-entry table:
//   crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8).
// The fast path folds sixteen bytes per step. Table k tells what a byte does
// to the register when k zero bytes follow it, so the new register is the
// exclusive-or of sixteen independent look-ups, one per byte; only the first
// two bytes meet the old register, which keeps the dependency chain from one
// step to the next short: the other fourteen look-ups are summed first and
// the two that wait for the register are added last. Runs of a few hundred
// bytes and more go through carry-less-multiply folding instead when the
// processor offers it (file_checksum_clmul.cpp); the result is the same. The tables are computed at
// compile time from the same rule as the byte table, so both paths give identical values.
#include "crypto/file_checksum.h"

#include <bit>
#include <cstring>

#include "common/bytes.h"
#include "crypto/file_checksum_clmul.h"

namespace pel::crypto {
namespace {

constexpr int kSlices = 16;

constexpr uint16_t tableEntry(unsigned i) {
  uint16_t v = uint16_t(i);
  for (int bit = 0; bit < 8; ++bit)
    v = (v & 1) ? uint16_t((v >> 1) ^ FileChecksum16::kPolynomial) : uint16_t(v >> 1);
  return v;
}

struct SliceTables {
  uint16_t t[kSlices][256];
};

constexpr SliceTables makeSliceTables() {
  SliceTables s{};
  for (unsigned i = 0; i < 256; ++i) s.t[0][i] = tableEntry(i);
  for (int k = 1; k < kSlices; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      const uint16_t prev = s.t[k - 1][i];
      s.t[k][i] = uint16_t(s.t[0][prev & 0xFF] ^ (prev >> 8));
    }
  return s;
}

alignas(64) constexpr SliceTables kTables = makeSliceTables();

constexpr std::array<uint16_t, 256> makeByteTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = tableEntry(i);
  return t;
}

constexpr std::array<uint16_t, 256> kByteTable = makeByteTable();

inline uint64_t load64(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  } else {
    return loadLe64(p);
  }
}

}  // namespace

const std::array<uint16_t, 256>& FileChecksum16::table() const {
  return kByteTable;
}

uint16_t FileChecksum16::updateBytewise(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint16_t crc = crcValue_;
  for (size_t i = 0; i < length; ++i) crc = uint16_t(kByteTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
  crcValue_ = crc;
  return crc;
}

uint16_t FileChecksum16::update(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const auto& t = kTables.t;
  uint32_t crc = crcValue_;
  // Long runs fold with carry-less multiplication where the processor has it.
  constexpr size_t kFoldMinimum = 256;
  if (length >= kFoldMinimum && detail::canFoldChecksum()) {
    const size_t blocks = length / 16;
    crc = detail::foldChecksumBlocks(uint16_t(crc), p, blocks, t[0]);
    p += blocks * 16;
    length -= blocks * 16;
  }
  while (length >= kSlices) {
    const uint64_t lo = load64(p);
    const uint64_t hi = load64(p + 8);
    // Bytes 2..15 do not meet the register: their look-ups start at once.
    const uint32_t rest = (t[13][(lo >> 16) & 0xFF] ^ t[12][(lo >> 24) & 0xFF]) ^
                          (t[11][(lo >> 32) & 0xFF] ^ t[10][(lo >> 40) & 0xFF]) ^
                          (t[9][(lo >> 48) & 0xFF] ^ t[8][lo >> 56]) ^
                          (t[7][hi & 0xFF] ^ t[6][(hi >> 8) & 0xFF]) ^
                          (t[5][(hi >> 16) & 0xFF] ^ t[4][(hi >> 24) & 0xFF]) ^
                          (t[3][(hi >> 32) & 0xFF] ^ t[2][(hi >> 40) & 0xFF]) ^
                          (t[1][(hi >> 48) & 0xFF] ^ t[0][hi >> 56]);
    const uint32_t head = uint32_t(lo & 0xFFFF) ^ crc;
    crc = (t[15][head & 0xFF] ^ t[14][head >> 8]) ^ rest;
    p += kSlices;
    length -= kSlices;
  }
  while (length--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  crcValue_ = uint16_t(crc);
  return crcValue_;
}

uint16_t FileChecksum16::of(const void* data, size_t length) {
  FileChecksum16 c;
  return c.update(data, length);
}

}  // namespace pel::crypto
