// The LZX bit reader.
//
// LZX packs its bits into 16-bit little-endian words and hands them out most
// significant bit first. The decoder first copies a frame's input with the
// two bytes of every word exchanged (swapWords below), which turns it into a
// plain big-endian bit stream, followed by kReadPad zero bytes. The reader
// keeps a 64-bit buffer, left-aligned: the next bit is bit 63. refill() loads
// eight bytes at the read position without a branch and leaves 56 to 63 bits
// ready: enough for three Huffman codes (at most 16 bits each), or a code and
// up to 17 raw extra bits and an aligned code.
//
// Bytes past the end of the frame's data read as zero. `pos` counts the bytes
// taken into the buffer, including such zero bytes, and `overrun()` turns
// true once more than 8 of them were needed: a well-formed frame never needs
// that many, since the buffer holds at most 64 bits beyond what was consumed.
// Every decoding loop checks overrun() once per symbol, and no path takes
// more than a few dozen bits between two checks, so the reads stay inside
// the zero padding and hostile input ends with a data error, never a read
// past the buffer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pel::cab::lzx {

inline uint64_t byteswap64(uint64_t v) {
  return __builtin_bswap64(v);
}

// Zero bytes after the swapped input; see the header comment.
inline constexpr size_t kReadPad = 64;

// Writes in[from..n) into out[from..n + kReadPad) with the bytes of each
// word exchanged, the words counted from `from`; bytes past n are zero.
// out[from - 1] is left alone.
inline void swapWords(const uint8_t* in, size_t n, size_t from, uint8_t* out) {
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, in + i, 8);
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    std::memcpy(out + i, &v, 8);
  }
  std::memset(out + i, 0, n - i + kReadPad);
  for (; i + 1 < n; i += 2) {
    out[i] = in[i + 1];
    out[i + 1] = in[i];
  }
  if (i < n) out[i + 1] = in[i];  // an odd last byte is the low half of its word
}

struct BitReader {
  const uint8_t* data = nullptr;  // swapped input, kReadPad zero bytes past `size`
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

  // Tops the buffer up to 56..63 bits. The bits beyond the whole bytes taken
  // are the stream's own, so the next load ORs the same values over them.
  [[gnu::always_inline]] void refill() {
    uint64_t v;
    std::memcpy(&v, data + pos, 8);
    if constexpr (std::endian::native == std::endian::little) v = byteswap64(v);
    buf |= v >> count;
    pos += (63 - count) >> 3;
    count |= 56;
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
[[gnu::always_inline]] inline uint32_t decodeSymbol(BitReader& br, const uint32_t* table) {
  uint32_t e = table[br.buf >> (64 - RootBits)];
  if (e & 0x80000000u) {
    br.skip(RootBits);
    e = table[((e >> 8) & 0xFFFF) + br.peek((e >> 24) & 0xF)];
  }
  br.skip(e & 0x1F);
  return e >> 8;
}

}  // namespace pel::cab::lzx
