// Folding the 16-bit checksum with carry-less multiplication.
//
// The checksum of a message M is M(x) * x^16 mod P(x), P = x^16 + x^12 + x^5 +
// 1, with the message's first bit as the highest power and the register
// bit-reversed. Any 128-bit piece X of the message may be replaced by a
// smaller polynomial congruent to X * x^D when it is added to the piece that
// ends D bits later: split X into its first and last 64 bits, X = H * x^64 +
// L, and X * x^D = H * x^(64+D) + L * x^D, whose factors x^(64+D) and x^D are
// reduced modulo P ahead of time to 16-bit constants. One carry-less multiply
// per half does that; four accumulators 64 bytes apart keep the multiplier
// busy. The initial register is the first 16 message bits exclusive-or'd in,
// and what is left at the end, a 128-bit value congruent to everything
// folded, goes once through the ordinary table step from a zero register.
//
// Bits are reflected: byte 0's lowest bit is the message's first bit, which
// is how a little-endian 128-bit load lays them. The product of two reflected
// 64-bit values lands in the reflected 128-bit layout multiplied by x, so the
// constant for a distance e is x^(e-1) mod P.
#include "crypto/file_checksum_clmul.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PEL_CHECKSUM_CLMUL 1
#endif

namespace pel::crypto::detail {
namespace {

// x^e mod P in ordinary bit order (bit k = coefficient of x^k).
constexpr uint32_t powerModP(unsigned e) {
  uint32_t r = 1;
  for (unsigned i = 0; i < e; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x11021;
  }
  return r;
}

// x^(e-1) mod P, reflected into 64 bits (coefficient of x^j at bit 63 - j).
constexpr uint64_t foldConstant(unsigned e) {
  const uint32_t k = powerModP(e - 1);
  uint64_t v = 0;
  for (unsigned j = 0; j < 16; ++j)
    if (k & (1u << j)) v |= uint64_t(1) << (63 - j);
  return v;
}

}  // namespace

#ifdef PEL_CHECKSUM_CLMUL

bool canFoldChecksum() {
  static const bool supported = __builtin_cpu_supports("pclmul");
  return supported;
}

namespace {

__attribute__((target("pclmul"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

__attribute__((target("pclmul"))) uint16_t foldChecksumBlocks(uint16_t crc, const uint8_t* data,
                                                              size_t blocks,
                                                              const uint16_t (&table)[256]) {
  // Low half multiplies the first 64 bits (distance 64 + D), high half the last.
  const __m128i by512 = _mm_set_epi64x(int64_t(foldConstant(512)), int64_t(foldConstant(576)));
  const __m128i by128 = _mm_set_epi64x(int64_t(foldConstant(128)), int64_t(foldConstant(192)));

  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(int(crc)));
  __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
  data += 64;
  blocks -= 4;
  for (; blocks >= 4; blocks -= 4, data += 64) {
    x0 = _mm_xor_si128(fold(x0, by512), load(data));
    x1 = _mm_xor_si128(fold(x1, by512), load(data + 16));
    x2 = _mm_xor_si128(fold(x2, by512), load(data + 32));
    x3 = _mm_xor_si128(fold(x3, by512), load(data + 48));
  }
  __m128i x = _mm_xor_si128(fold(x0, by128), x1);
  x = _mm_xor_si128(fold(x, by128), x2);
  x = _mm_xor_si128(fold(x, by128), x3);
  for (; blocks > 0; --blocks, data += 16) x = _mm_xor_si128(fold(x, by128), load(data));

  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  uint16_t r = 0;
  for (uint8_t b : rest) r = uint16_t(table[(r ^ b) & 0xFF] ^ (r >> 8));
  return r;
}

#else

bool canFoldChecksum() {
  return false;
}

uint16_t foldChecksumBlocks(uint16_t crc, const uint8_t*, size_t, const uint16_t (&)[256]) {
  return crc;
}

#endif

}  // namespace pel::crypto::detail
