// The LZX bit reader.
//
// LZX packs its bits into 16-bit little-endian words and hands them out most
// significant bit first. The reader keeps a 64-bit buffer, left-aligned: the
// next bit is bit 63. After refill() at least 48 bits are ready: enough for
// three Huffman codes (at most 16 bits each), or a code and up to 17 raw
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

constexpr uint64_t byteswap64(uint64_t v) {
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  return (v << 32) | (v >> 32);
}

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

  // Tops the buffer up to at least 48 bits. Where 8 bytes of data remain,
  // four words are loaded at once and as many whole words as fit are
  // counted; the bits of a word that only partly fit are the stream's own,
  // so the next load ORs the same values over them.
  void refill() {
    if (count >= 48) return;
    if (pos + 8 <= size) {
      uint64_t v;
      std::memcpy(&v, data + pos, 8);
      if constexpr (std::endian::native == std::endian::big) v = byteswap64(v);
      v = (v << 48) | ((v & 0xFFFF0000u) << 16) | ((v >> 16) & 0xFFFF0000u) | (v >> 48);
      buf |= v >> count;
      const unsigned words = (64 - count) >> 4;
      pos += words * 2;
      count += words * 16;
      return;
    }
    while (count <= 48) {
      const uint32_t lo = pos < size ? data[pos] : 0;
      const uint32_t hi = pos + 1 < size ? data[pos + 1] : 0;
      buf |= uint64_t{(hi << 8) | lo} << (48 - count);
      pos += 2;
      count += 16;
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
