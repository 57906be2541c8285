// MD5 (RFC 1321).
//
// The context keeps the chaining words A..D, the message length in bits
// modulo 2^64 (low word first) and the bytes of the block not yet complete.
// `update` fills the pending block, transforms whole blocks straight from the
// caller's data, and keeps the rest. `finalize` pads with 0x80 and zeros to 56
// bytes mod 64, appends the bit length, writes A..D little-endian and wipes
// the context, which may have held key material.
//
// The transform is the standard 64 steps written out in full. The G steps add
// (b & d) and (c & ~d) separately: the two never share a bit, so the sum
// equals their OR, and the half that does not need b can start earlier.
#include "crypto/md5.h"

#include <bit>
#include <cstring>

#include "common/bytes.h"
#include "common/secure_buffer.h"

namespace pel::crypto {
namespace {

inline uint32_t loadWord(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return loadLe32(p);
  }
}

#define PEL_MD5_F(a, b, c, d, m, s, k)          \
  a += ((d) ^ ((b) & ((c) ^ (d)))) + (m) + (k); \
  a = std::rotl(a, s) + (b);
#define PEL_MD5_G(a, b, c, d, m, s, k) \
  a += ((c) & ~(d)) + (m) + (k);       \
  a += (b) & (d);                      \
  a = std::rotl(a, s) + (b);
#define PEL_MD5_H(a, b, c, d, m, s, k) \
  a += ((b) ^ (c) ^ (d)) + (m) + (k);  \
  a = std::rotl(a, s) + (b);
#define PEL_MD5_I(a, b, c, d, m, s, k)   \
  a += ((c) ^ ((b) | ~(d))) + (m) + (k); \
  a = std::rotl(a, s) + (b);

void transform(uint32_t state[4], const uint8_t* block) {
  // Message words are read where they lie: copying them out would leave a
  // copy of the message (perhaps key material) that would need wiping.
  auto m = [block](int i) { return loadWord(block + 4 * i); };
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  PEL_MD5_F(a, b, c, d, m(0), 7, 0xd76aa478)
  PEL_MD5_F(d, a, b, c, m(1), 12, 0xe8c7b756)
  PEL_MD5_F(c, d, a, b, m(2), 17, 0x242070db)
  PEL_MD5_F(b, c, d, a, m(3), 22, 0xc1bdceee)
  PEL_MD5_F(a, b, c, d, m(4), 7, 0xf57c0faf)
  PEL_MD5_F(d, a, b, c, m(5), 12, 0x4787c62a)
  PEL_MD5_F(c, d, a, b, m(6), 17, 0xa8304613)
  PEL_MD5_F(b, c, d, a, m(7), 22, 0xfd469501)
  PEL_MD5_F(a, b, c, d, m(8), 7, 0x698098d8)
  PEL_MD5_F(d, a, b, c, m(9), 12, 0x8b44f7af)
  PEL_MD5_F(c, d, a, b, m(10), 17, 0xffff5bb1)
  PEL_MD5_F(b, c, d, a, m(11), 22, 0x895cd7be)
  PEL_MD5_F(a, b, c, d, m(12), 7, 0x6b901122)
  PEL_MD5_F(d, a, b, c, m(13), 12, 0xfd987193)
  PEL_MD5_F(c, d, a, b, m(14), 17, 0xa679438e)
  PEL_MD5_F(b, c, d, a, m(15), 22, 0x49b40821)

  PEL_MD5_G(a, b, c, d, m(1), 5, 0xf61e2562)
  PEL_MD5_G(d, a, b, c, m(6), 9, 0xc040b340)
  PEL_MD5_G(c, d, a, b, m(11), 14, 0x265e5a51)
  PEL_MD5_G(b, c, d, a, m(0), 20, 0xe9b6c7aa)
  PEL_MD5_G(a, b, c, d, m(5), 5, 0xd62f105d)
  PEL_MD5_G(d, a, b, c, m(10), 9, 0x02441453)
  PEL_MD5_G(c, d, a, b, m(15), 14, 0xd8a1e681)
  PEL_MD5_G(b, c, d, a, m(4), 20, 0xe7d3fbc8)
  PEL_MD5_G(a, b, c, d, m(9), 5, 0x21e1cde6)
  PEL_MD5_G(d, a, b, c, m(14), 9, 0xc33707d6)
  PEL_MD5_G(c, d, a, b, m(3), 14, 0xf4d50d87)
  PEL_MD5_G(b, c, d, a, m(8), 20, 0x455a14ed)
  PEL_MD5_G(a, b, c, d, m(13), 5, 0xa9e3e905)
  PEL_MD5_G(d, a, b, c, m(2), 9, 0xfcefa3f8)
  PEL_MD5_G(c, d, a, b, m(7), 14, 0x676f02d9)
  PEL_MD5_G(b, c, d, a, m(12), 20, 0x8d2a4c8a)

  PEL_MD5_H(a, b, c, d, m(5), 4, 0xfffa3942)
  PEL_MD5_H(d, a, b, c, m(8), 11, 0x8771f681)
  PEL_MD5_H(c, d, a, b, m(11), 16, 0x6d9d6122)
  PEL_MD5_H(b, c, d, a, m(14), 23, 0xfde5380c)
  PEL_MD5_H(a, b, c, d, m(1), 4, 0xa4beea44)
  PEL_MD5_H(d, a, b, c, m(4), 11, 0x4bdecfa9)
  PEL_MD5_H(c, d, a, b, m(7), 16, 0xf6bb4b60)
  PEL_MD5_H(b, c, d, a, m(10), 23, 0xbebfbc70)
  PEL_MD5_H(a, b, c, d, m(13), 4, 0x289b7ec6)
  PEL_MD5_H(d, a, b, c, m(0), 11, 0xeaa127fa)
  PEL_MD5_H(c, d, a, b, m(3), 16, 0xd4ef3085)
  PEL_MD5_H(b, c, d, a, m(6), 23, 0x04881d05)
  PEL_MD5_H(a, b, c, d, m(9), 4, 0xd9d4d039)
  PEL_MD5_H(d, a, b, c, m(12), 11, 0xe6db99e5)
  PEL_MD5_H(c, d, a, b, m(15), 16, 0x1fa27cf8)
  PEL_MD5_H(b, c, d, a, m(2), 23, 0xc4ac5665)

  PEL_MD5_I(a, b, c, d, m(0), 6, 0xf4292244)
  PEL_MD5_I(d, a, b, c, m(7), 10, 0x432aff97)
  PEL_MD5_I(c, d, a, b, m(14), 15, 0xab9423a7)
  PEL_MD5_I(b, c, d, a, m(5), 21, 0xfc93a039)
  PEL_MD5_I(a, b, c, d, m(12), 6, 0x655b59c3)
  PEL_MD5_I(d, a, b, c, m(3), 10, 0x8f0ccc92)
  PEL_MD5_I(c, d, a, b, m(10), 15, 0xffeff47d)
  PEL_MD5_I(b, c, d, a, m(1), 21, 0x85845dd1)
  PEL_MD5_I(a, b, c, d, m(8), 6, 0x6fa87e4f)
  PEL_MD5_I(d, a, b, c, m(15), 10, 0xfe2ce6e0)
  PEL_MD5_I(c, d, a, b, m(6), 15, 0xa3014314)
  PEL_MD5_I(b, c, d, a, m(13), 21, 0x4e0811a1)
  PEL_MD5_I(a, b, c, d, m(4), 6, 0xf7537e82)
  PEL_MD5_I(d, a, b, c, m(11), 10, 0xbd3af235)
  PEL_MD5_I(c, d, a, b, m(2), 15, 0x2ad7d2bb)
  PEL_MD5_I(b, c, d, a, m(9), 21, 0xeb86d391)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef PEL_MD5_F
#undef PEL_MD5_G
#undef PEL_MD5_H
#undef PEL_MD5_I

}  // namespace

Md5Digest::~Md5Digest() {
  secureZero(&ctx_, sizeof ctx_);
}

void Md5Digest::init() {
  ctx_.state[0] = 0x67452301;
  ctx_.state[1] = 0xefcdab89;
  ctx_.state[2] = 0x98badcfe;
  ctx_.state[3] = 0x10325476;
  ctx_.bitCount[0] = ctx_.bitCount[1] = 0;
  std::memset(ctx_.block, 0, sizeof ctx_.block);
}

void Md5Digest::update(const void* data, size_t length) {
  if (length == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t index = (ctx_.bitCount[0] >> 3) & 63;

  const uint64_t bits =
      (uint64_t(ctx_.bitCount[1]) << 32 | ctx_.bitCount[0]) + uint64_t(length) * 8;
  ctx_.bitCount[0] = uint32_t(bits);
  ctx_.bitCount[1] = uint32_t(bits >> 32);

  if (index != 0) {
    const size_t room = 64 - index;
    if (length < room) {
      std::memcpy(ctx_.block + index, in, length);
      return;
    }
    std::memcpy(ctx_.block + index, in, room);
    transform(ctx_.state, ctx_.block);
    in += room;
    length -= room;
  }
  for (; length >= 64; in += 64, length -= 64) transform(ctx_.state, in);
  if (length) std::memcpy(ctx_.block, in, length);
}

void Md5Digest::finalize(uint8_t out[kDigestSize]) {
  uint8_t lengthBytes[8];
  storeLe32(lengthBytes, ctx_.bitCount[0]);
  storeLe32(lengthBytes + 4, ctx_.bitCount[1]);
  const size_t index = (ctx_.bitCount[0] >> 3) & 63;
  static constexpr uint8_t kPadding[64] = {0x80};
  update(kPadding, index < 56 ? 56 - index : 120 - index);
  update(lengthBytes, 8);
  for (int i = 0; i < 4; ++i) storeLe32(out + 4 * i, ctx_.state[i]);
  secureZero(&ctx_, sizeof ctx_);
}

Md5Value Md5Digest::finalize() {
  Md5Value v;
  finalize(v.data());
  return v;
}

bool Md5Digest::contextCleared() const {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&ctx_);
  for (size_t i = 0; i < sizeof ctx_; ++i)
    if (p[i]) return false;
  return true;
}

Md5Value Md5Digest::of(const void* data, size_t length) {
  Md5Digest d;
  d.update(data, length);
  return d.finalize();
}

}  // namespace pel::crypto
