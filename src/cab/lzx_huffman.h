// Canonical Huffman decode tables for the LZX trees.
//
// Codes are read most significant bit first, so a code's value indexes the
// table directly. A table has a first level of 2^rootBits entries; a code no
// longer than rootBits fills the range of first-level entries that begin with
// it. Codes longer than rootBits share a first-level entry per prefix, which
// points to a sub-table sized for the longest code under that prefix. One
// entry is a 32-bit word:
//   bits 0-4    bits to consume (for a sub-table entry: beyond the rootBits)
//   bits 8-23   the symbol, or for a sub-table link the sub-table's offset
//   bits 24-27  a link's sub-table width
//   bit 31      set on a sub-table link
// so a symbol's entry is (symbol << 8) | length, and the bit count sits
// where a shift by it needs no extraction.
// The lengths must form a complete prefix code (Kraft sum exactly 1) or be
// all zero. An all-zero tree is a table of zeros: every lookup yields symbol
// 0 and consumes no bits, which is how the format defines such a tree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pel::cab::lzx {

inline constexpr uint32_t kSubTableFlag = 0x80000000u;
inline constexpr unsigned kMaxCodeLength = 16;

enum class TreeResult { Built, Empty, Invalid };

// Entries needed for a table of `symbols` symbols, first level rootBits, codes
// of at most 16 bits: a sub-table of width k holds at least k + 1 symbols, so
// the sub-tables of a complete code need at most symbols * 2^k / (k + 1).
constexpr size_t tableCapacity(unsigned symbols, unsigned rootBits) {
  const unsigned k = kMaxCodeLength > rootBits ? kMaxCodeLength - rootBits : 0;
  return (size_t{1} << rootBits) + (symbols * (size_t{1} << k) + k) / (k + 1);
}

// Builds the table for `lengths[0..symbols)` into `table[0..capacity)`.
TreeResult buildDecodeTable(const uint8_t* lengths, unsigned symbols, unsigned rootBits,
                            uint32_t* table, size_t capacity);

}  // namespace pel::cab::lzx
