// CAST-128 block cipher and its chaining.
//
// The key schedule follows RFC 2144 section 2.4 step by step: four rounds of
// the alternating z and x transformations, each yielding four subkeys, run
// twice to make 32 words; the first 16 mask, the low five bits of the last 16
// rotate. The round function is the standard's three types in the order
// 1, 2, 3, 1, 2, 3, ... over 16 rounds, for every key length.
//
// The hot path is CBC decryption. Each block costs 16 rounds of four table
// look-ups whose latency chains through the round, but blocks do not depend
// on one another once their cipher text is known, so `Cast128Cbc::decrypt`
// runs four blocks through the rounds side by side and lets the processor
// overlap their look-ups. All four lanes of a round rotate by the same amount,
// which keeps the variable rotation cheap. The four blocks of cipher text are
// all read before the first plain text is stored, so deciphering in place is
// safe. The lanes are scalar on purpose: look-ups do not vectorise, so this
// file is built without automatic vectorisation (see CMakeLists.txt), which
// would only pack the lanes into vector registers and shuffle them out again.
#include "crypto/cast128.h"

#include <bit>
#include <utility>

#include "common/secure_buffer.h"
#include "crypto/cast128_sboxes.h"

namespace pel::crypto {
namespace {

const uint32_t (&S1)[256] = kCast128SBoxes[0];
const uint32_t (&S2)[256] = kCast128SBoxes[1];
const uint32_t (&S3)[256] = kCast128SBoxes[2];
const uint32_t (&S4)[256] = kCast128SBoxes[3];
const uint32_t (&S5)[256] = kCast128SBoxes[4];
const uint32_t (&S6)[256] = kCast128SBoxes[5];
const uint32_t (&S7)[256] = kCast128SBoxes[6];
const uint32_t (&S8)[256] = kCast128SBoxes[7];

inline uint32_t loadBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void storeBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Bytes of a 32-bit word, most significant first, as the key schedule names
// them (z0 is the top byte of z0z1z2z3).
inline uint32_t byteOf(const uint32_t* w, int index) {
  return (w[index >> 2] >> (24 - 8 * (index & 3))) & 0xFF;
}

#if defined(__GNUC__)
#define PEL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define PEL_ALWAYS_INLINE inline
#endif

// The three round-function types of the standard; Type 1, 2, 3 as 0, 1, 2.
template <int Type>
PEL_ALWAYS_INLINE uint32_t roundF(uint32_t d, uint32_t km, uint32_t kr) {
  const uint32_t i = std::rotl(Type == 0 ? km + d : Type == 1 ? (km ^ d) : km - d, int(kr));
  const uint32_t a = S1[i >> 24], b = S2[(i >> 16) & 0xFF], c = S3[(i >> 8) & 0xFF],
                 e = S4[i & 0xFF];
  if constexpr (Type == 0) return ((a ^ b) - c) + e;
  if constexpr (Type == 1) return ((a - b) + c) ^ e;
  return ((a + b) ^ c) - e;
}

// One round on one block: (L, R) becomes (R, L xor f(R)).
template <int Type>
PEL_ALWAYS_INLINE void feistel(uint32_t& l, uint32_t& r, uint32_t km, uint32_t kr) {
  const uint32_t t = l ^ roundF<Type>(r, km, kr);
  l = r;
  r = t;
}

// Round `Round` (0-based) of the deciphering order, on four blocks at once.
// All lanes share the subkeys, so each round loads them once.
template <int Round>
PEL_ALWAYS_INLINE void decryptRound4(const uint32_t* km, const uint32_t* kr, uint32_t (&l)[4],
                                     uint32_t (&r)[4]) {
  const uint32_t m = km[Round], s = kr[Round];
  feistel<Round % 3>(l[0], r[0], m, s);
  feistel<Round % 3>(l[1], r[1], m, s);
  feistel<Round % 3>(l[2], r[2], m, s);
  feistel<Round % 3>(l[3], r[3], m, s);
}

// Deciphers four blocks side by side; L and R hold each block's halves on
// entry and the plain halves in output order (L = bytes 0..3) on return.
PEL_ALWAYS_INLINE void decrypt4(const uint32_t* km, const uint32_t* kr, uint32_t (&l)[4],
                                uint32_t (&r)[4]) {
  decryptRound4<15>(km, kr, l, r);
  decryptRound4<14>(km, kr, l, r);
  decryptRound4<13>(km, kr, l, r);
  decryptRound4<12>(km, kr, l, r);
  decryptRound4<11>(km, kr, l, r);
  decryptRound4<10>(km, kr, l, r);
  decryptRound4<9>(km, kr, l, r);
  decryptRound4<8>(km, kr, l, r);
  decryptRound4<7>(km, kr, l, r);
  decryptRound4<6>(km, kr, l, r);
  decryptRound4<5>(km, kr, l, r);
  decryptRound4<4>(km, kr, l, r);
  decryptRound4<3>(km, kr, l, r);
  decryptRound4<2>(km, kr, l, r);
  decryptRound4<1>(km, kr, l, r);
  decryptRound4<0>(km, kr, l, r);
  for (int k = 0; k < 4; ++k) std::swap(l[k], r[k]);
}

// One block: rounds 16 down to 1, then the halves exchanged on output.
inline void decryptHalves(const uint32_t* km, const uint32_t* kr, uint32_t& l, uint32_t& r) {
  for (int i = 15; i >= 0; i -= 3) {
    feistel<0>(l, r, km[i], kr[i]);
    if (i == 0) break;
    feistel<2>(l, r, km[i - 1], kr[i - 1]);
    feistel<1>(l, r, km[i - 2], kr[i - 2]);
  }
  std::swap(l, r);
}

inline void encryptHalves(const uint32_t* km, const uint32_t* kr, uint32_t& l, uint32_t& r) {
  for (int i = 0; i < 15; i += 3) {
    feistel<0>(l, r, km[i], kr[i]);
    feistel<1>(l, r, km[i + 1], kr[i + 1]);
    feistel<2>(l, r, km[i + 2], kr[i + 2]);
  }
  feistel<0>(l, r, km[15], kr[15]);
  std::swap(l, r);
}

}  // namespace

Cast128::~Cast128() {
  secureZero(km_, sizeof km_);
  secureZero(kr_, sizeof kr_);
}

void Cast128::expandKey(const uint8_t* key, size_t length) {
  uint8_t bytes[16] = {};
  for (size_t i = 0; i < length && i < kMaxKeySize; ++i) bytes[i] = key[i];
  uint32_t x[4], z[4], k[32];
  for (int i = 0; i < 4; ++i) x[i] = loadBe32(bytes + 4 * i);

  auto X = [&](int i) { return byteOf(x, i); };
  auto Z = [&](int i) { return byteOf(z, i); };
  for (int half = 0; half < 2; ++half) {
    uint32_t* out = k + 16 * half;
    z[0] = x[0] ^ S5[X(0xD)] ^ S6[X(0xF)] ^ S7[X(0xC)] ^ S8[X(0xE)] ^ S7[X(0x8)];
    z[1] = x[2] ^ S5[Z(0x0)] ^ S6[Z(0x2)] ^ S7[Z(0x1)] ^ S8[Z(0x3)] ^ S8[X(0xA)];
    z[2] = x[3] ^ S5[Z(0x7)] ^ S6[Z(0x6)] ^ S7[Z(0x5)] ^ S8[Z(0x4)] ^ S5[X(0x9)];
    z[3] = x[1] ^ S5[Z(0xA)] ^ S6[Z(0x9)] ^ S7[Z(0xB)] ^ S8[Z(0x8)] ^ S6[X(0xB)];
    out[0] = S5[Z(0x8)] ^ S6[Z(0x9)] ^ S7[Z(0x7)] ^ S8[Z(0x6)] ^ S5[Z(0x2)];
    out[1] = S5[Z(0xA)] ^ S6[Z(0xB)] ^ S7[Z(0x5)] ^ S8[Z(0x4)] ^ S6[Z(0x6)];
    out[2] = S5[Z(0xC)] ^ S6[Z(0xD)] ^ S7[Z(0x3)] ^ S8[Z(0x2)] ^ S7[Z(0x9)];
    out[3] = S5[Z(0xE)] ^ S6[Z(0xF)] ^ S7[Z(0x1)] ^ S8[Z(0x0)] ^ S8[Z(0xC)];

    x[0] = z[2] ^ S5[Z(0x5)] ^ S6[Z(0x7)] ^ S7[Z(0x4)] ^ S8[Z(0x6)] ^ S7[Z(0x0)];
    x[1] = z[0] ^ S5[X(0x0)] ^ S6[X(0x2)] ^ S7[X(0x1)] ^ S8[X(0x3)] ^ S8[Z(0x2)];
    x[2] = z[1] ^ S5[X(0x7)] ^ S6[X(0x6)] ^ S7[X(0x5)] ^ S8[X(0x4)] ^ S5[Z(0x1)];
    x[3] = z[3] ^ S5[X(0xA)] ^ S6[X(0x9)] ^ S7[X(0xB)] ^ S8[X(0x8)] ^ S6[Z(0x3)];
    out[4] = S5[X(0x3)] ^ S6[X(0x2)] ^ S7[X(0xC)] ^ S8[X(0xD)] ^ S5[X(0x8)];
    out[5] = S5[X(0x1)] ^ S6[X(0x0)] ^ S7[X(0xE)] ^ S8[X(0xF)] ^ S6[X(0xD)];
    out[6] = S5[X(0x7)] ^ S6[X(0x6)] ^ S7[X(0x8)] ^ S8[X(0x9)] ^ S7[X(0x3)];
    out[7] = S5[X(0x5)] ^ S6[X(0x4)] ^ S7[X(0xA)] ^ S8[X(0xB)] ^ S8[X(0x7)];

    z[0] = x[0] ^ S5[X(0xD)] ^ S6[X(0xF)] ^ S7[X(0xC)] ^ S8[X(0xE)] ^ S7[X(0x8)];
    z[1] = x[2] ^ S5[Z(0x0)] ^ S6[Z(0x2)] ^ S7[Z(0x1)] ^ S8[Z(0x3)] ^ S8[X(0xA)];
    z[2] = x[3] ^ S5[Z(0x7)] ^ S6[Z(0x6)] ^ S7[Z(0x5)] ^ S8[Z(0x4)] ^ S5[X(0x9)];
    z[3] = x[1] ^ S5[Z(0xA)] ^ S6[Z(0x9)] ^ S7[Z(0xB)] ^ S8[Z(0x8)] ^ S6[X(0xB)];
    out[8] = S5[Z(0x3)] ^ S6[Z(0x2)] ^ S7[Z(0xC)] ^ S8[Z(0xD)] ^ S5[Z(0x9)];
    out[9] = S5[Z(0x1)] ^ S6[Z(0x0)] ^ S7[Z(0xE)] ^ S8[Z(0xF)] ^ S6[Z(0xC)];
    out[10] = S5[Z(0x7)] ^ S6[Z(0x6)] ^ S7[Z(0x8)] ^ S8[Z(0x9)] ^ S7[Z(0x2)];
    out[11] = S5[Z(0x5)] ^ S6[Z(0x4)] ^ S7[Z(0xA)] ^ S8[Z(0xB)] ^ S8[Z(0x6)];

    x[0] = z[2] ^ S5[Z(0x5)] ^ S6[Z(0x7)] ^ S7[Z(0x4)] ^ S8[Z(0x6)] ^ S7[Z(0x0)];
    x[1] = z[0] ^ S5[X(0x0)] ^ S6[X(0x2)] ^ S7[X(0x1)] ^ S8[X(0x3)] ^ S8[Z(0x2)];
    x[2] = z[1] ^ S5[X(0x7)] ^ S6[X(0x6)] ^ S7[X(0x5)] ^ S8[X(0x4)] ^ S5[Z(0x1)];
    x[3] = z[3] ^ S5[X(0xA)] ^ S6[X(0x9)] ^ S7[X(0xB)] ^ S8[X(0x8)] ^ S6[Z(0x3)];
    out[12] = S5[X(0x8)] ^ S6[X(0x9)] ^ S7[X(0x7)] ^ S8[X(0x6)] ^ S5[X(0x3)];
    out[13] = S5[X(0xA)] ^ S6[X(0xB)] ^ S7[X(0x5)] ^ S8[X(0x4)] ^ S6[X(0x7)];
    out[14] = S5[X(0xC)] ^ S6[X(0xD)] ^ S7[X(0x3)] ^ S8[X(0x2)] ^ S7[X(0x8)];
    out[15] = S5[X(0xE)] ^ S6[X(0xF)] ^ S7[X(0x1)] ^ S8[X(0x0)] ^ S8[X(0xD)];
  }
  for (int i = 0; i < 16; ++i) {
    km_[i] = k[i];
    kr_[i] = k[16 + i] & 31;
  }
  secureZero(bytes, sizeof bytes);
  secureZero(x, sizeof x);
  secureZero(z, sizeof z);
  secureZero(k, sizeof k);
}

void Cast128::encryptBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const {
  uint32_t l = loadBe32(in), r = loadBe32(in + 4);
  encryptHalves(km_, kr_, l, r);
  storeBe32(out, l);
  storeBe32(out + 4, r);
}

void Cast128::decryptBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const {
  uint32_t l = loadBe32(in), r = loadBe32(in + 4);
  decryptHalves(km_, kr_, l, r);
  storeBe32(out, l);
  storeBe32(out + 4, r);
}

Cast128Cbc::~Cast128Cbc() {
  secureZero(register_.data(), register_.size());
}

void Cast128Cbc::decrypt(const uint8_t* in, uint8_t* out, size_t count) {
  constexpr size_t kLanes = 4;
  const uint32_t* km = cipher_.km_;
  const uint32_t* kr = cipher_.kr_;
  size_t blocks = count / Cast128::kBlockSize;
  uint32_t prevL = loadBe32(register_.data()), prevR = loadBe32(register_.data() + 4);

  while (blocks >= kLanes) {
    uint32_t l[kLanes], r[kLanes];
    for (size_t k = 0; k < kLanes; ++k) {
      l[k] = loadBe32(in + 8 * k);
      r[k] = loadBe32(in + 8 * k + 4);
    }
    decrypt4(km, kr, l, r);
    // The cipher text is read again rather than held through the rounds
    // (registers are scarce there); all of it is read before the first store,
    // so deciphering in place stays correct.
    uint32_t cl[kLanes], cr[kLanes];
    for (size_t k = 0; k < kLanes; ++k) {
      cl[k] = loadBe32(in + 8 * k);
      cr[k] = loadBe32(in + 8 * k + 4);
    }
    storeBe32(out, l[0] ^ prevL);
    storeBe32(out + 4, r[0] ^ prevR);
    for (size_t k = 1; k < kLanes; ++k) {
      storeBe32(out + 8 * k, l[k] ^ cl[k - 1]);
      storeBe32(out + 8 * k + 4, r[k] ^ cr[k - 1]);
    }
    prevL = cl[kLanes - 1];
    prevR = cr[kLanes - 1];
    in += 8 * kLanes;
    out += 8 * kLanes;
    blocks -= kLanes;
  }
  while (blocks > 0) {
    uint32_t l = loadBe32(in), r = loadBe32(in + 4);
    const uint32_t cl = l, cr = r;
    decryptHalves(km, kr, l, r);
    storeBe32(out, l ^ prevL);
    storeBe32(out + 4, r ^ prevR);
    prevL = cl;
    prevR = cr;
    in += 8;
    out += 8;
    --blocks;
  }
  storeBe32(register_.data(), prevL);
  storeBe32(register_.data() + 4, prevR);
}

void Cast128Cbc::encrypt(const uint8_t* in, uint8_t* out, size_t count) {
  const uint32_t* km = cipher_.km_;
  const uint32_t* kr = cipher_.kr_;
  uint32_t prevL = loadBe32(register_.data()), prevR = loadBe32(register_.data() + 4);
  for (size_t blocks = count / Cast128::kBlockSize; blocks > 0; --blocks) {
    uint32_t l = loadBe32(in) ^ prevL, r = loadBe32(in + 4) ^ prevR;
    encryptHalves(km, kr, l, r);
    storeBe32(out, l);
    storeBe32(out + 4, r);
    prevL = l;
    prevR = r;
    in += 8;
    out += 8;
  }
  storeBe32(register_.data(), prevL);
  storeBe32(register_.data() + 4, prevR);
}

}  // namespace pel::crypto
