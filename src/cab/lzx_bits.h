// The LZX bit reader.
//
// LZX packs its bits into 16-bit little-endian words and hands them out most
// significant bit first. The reader keeps a 64-bit buffer, left-aligned: the
// next bit is bit 63. It refills two words at a time whenever 32 or fewer bits
// are left, so after refill() at least 33 bits are ready: enough for one
// Huffman code (at most 16 bits) plus a length code, or for up to 17 raw
// extra bits and an aligned code.
//
// Bytes past the end of the frame's data read as zero. `pos` counts the bytes
// taken into the buffer, including such zero bytes, and `overrun()` turns
// true once more than 8 of them were needed: a well-formed frame never needs
// that many, since the buffer holds at most 64 bits beyond what was consumed.
// Every decoding loop checks overrun() once per symbol, so hostile input ends
// with a data error after a few bytes of zeros, never a read past the data.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pel::cab::lzx {

struct BitReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  size_t origin =
      0;  // where the words began: the start of the frame, or after an uncompressed block
  uint64_t buf = 0;
  unsigned count = 0;

  void start(const uint8_t* d, size_t n, size_t at) {
    data = d;
    size = n;
    pos = at;
    origin = at;
    buf = 0;
    count = 0;
    refill();
  }

  // Two words, the first in the upper half.
  uint32_t nextTwoWords() {
    uint8_t b[4] = {0, 0, 0, 0};
    if (pos + 4 <= size) {
      std::memcpy(b, data + pos, 4);
    } else {
      for (size_t i = 0; i < 4; ++i)
        if (pos + i < size) b[i] = data[pos + i];
    }
    pos += 4;
    return (uint32_t{b[1]} << 24) | (uint32_t{b[0]} << 16) | (uint32_t{b[3]} << 8) | b[2];
  }

  void refill() {
    if (count <= 32) {
      buf |= uint64_t{nextTwoWords()} << (32 - count);
      count += 32;
    }
  }

  // n in 0..32.
  uint32_t peek(unsigned n) const { return static_cast<uint32_t>((buf >> 1) >> (63 - n)); }
  void skip(unsigned n) {
    buf <<= n;
    count -= n;
  }
  uint32_t read(unsigned n) {
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }

  // Bits taken since `origin`.
  size_t consumedBits() const { return (pos - origin) * 8 - count; }
  bool overrun() const { return pos > size + 8; }
};

// Decodes one symbol; needs at least 16 bits in the buffer.
template <unsigned RootBits>
inline uint32_t decodeSymbol(BitReader& br, const uint32_t* table) {
  uint32_t e = table[br.buf >> (64 - RootBits)];
  if (e & 0x80000000u) {
    br.skip(RootBits);
    e = table[(e & 0xFFFF) + br.peek((e >> 24) & 0xF)];
  }
  br.skip((e >> 16) & 0x1F);
  return e & 0xFFFF;
}

}  // namespace pel::cab::lzx
