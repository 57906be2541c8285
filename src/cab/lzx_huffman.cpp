#include "cab/lzx_huffman.h"

#include <array>
#include <cstring>

namespace pel::cab::lzx {

TreeResult buildDecodeTable(const uint8_t* lengths, unsigned symbols, unsigned rootBits,
                            uint32_t* table, size_t capacity) {
  const size_t rootSize = size_t{1} << rootBits;
  if (rootSize > capacity || rootBits > 12) return TreeResult::Invalid;

  std::array<unsigned, kMaxCodeLength + 1> count{};
  for (unsigned s = 0; s < symbols; ++s) {
    if (lengths[s] > kMaxCodeLength) return TreeResult::Invalid;
    ++count[lengths[s]];
  }
  if (count[0] == symbols) {
    for (size_t i = 0; i < rootSize; ++i) table[i] = 0;  // symbol 0, no bits
    return TreeResult::Empty;
  }

  // Kraft sum: an over-subscribed or incomplete code is refused.
  int64_t left = 1;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return TreeResult::Invalid;
  }
  if (left != 0) return TreeResult::Invalid;

  // First code of each length, shorter codes first, in symbol order within a length.
  std::array<uint32_t, kMaxCodeLength + 2> next{};
  uint32_t code = 0;
  count[0] = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }

  // Width of the sub-table under each first-level prefix.
  // Codes longer than rootBits come after all shorter ones, so their
  // prefixes form one run at the end of the first level: only that run is
  // looked at.
  std::array<uint8_t, 1u << 12> subBits;
  std::array<uint32_t, kMaxCodeLength + 2> walk = next;
  size_t firstLong = rootSize;
  for (unsigned len = rootBits + 1; len <= kMaxCodeLength; ++len) {
    if (count[len]) {
      firstLong = next[len] >> (len - rootBits);
      break;
    }
  }
  std::memset(subBits.data() + firstLong, 0, rootSize - firstLong);
  for (unsigned s = 0; s < symbols; ++s) {
    const unsigned len = lengths[s];
    if (len <= rootBits) continue;
    const uint32_t c = walk[len]++;
    const uint32_t prefix = c >> (len - rootBits);
    const uint8_t width = static_cast<uint8_t>(len - rootBits);
    if (subBits[prefix] < width) subBits[prefix] = width;
  }

  size_t offset = rootSize;
  for (size_t prefix = firstLong; prefix < rootSize; ++prefix) {
    if (!subBits[prefix]) continue;
    const size_t size = size_t{1} << subBits[prefix];
    if (offset + size > capacity || offset > 0xFFFF) return TreeResult::Invalid;
    table[prefix] = kSubTableFlag | (uint32_t{subBits[prefix]} << 24) |
                    (static_cast<uint32_t>(offset) << 8) | rootBits;
    offset += size;
  }

  for (unsigned s = 0; s < symbols; ++s) {
    const unsigned len = lengths[s];
    if (!len) continue;
    const uint32_t c = next[len]++;
    if (len <= rootBits) {
      const size_t first = size_t{c} << (rootBits - len);
      const size_t n = size_t{1} << (rootBits - len);
      const uint32_t entry = (s << 8) | len;
      for (size_t i = 0; i < n; ++i) table[first + i] = entry;
    } else {
      const unsigned extra = len - rootBits;
      const uint32_t link = table[c >> extra];
      const unsigned width = (link >> 24) & 0xF;
      const size_t first =
          ((link >> 8) & 0xFFFF) + (size_t{c & ((1u << extra) - 1)} << (width - extra));
      const size_t n = size_t{1} << (width - extra);
      const uint32_t entry = (s << 8) | extra;
      for (size_t i = 0; i < n; ++i) table[first + i] = entry;
    }
  }
  return TreeResult::Built;
}

}  // namespace pel::cab::lzx
