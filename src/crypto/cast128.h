// CAST-128 (RFC 2144) with a 128-bit key, and the cipher-block chaining that
// carries the payload as one stream.
//
// `Cast128` is the bare block cipher: the key schedule fills 16 masking and 16
// rotation subkeys; a block is two big-endian 32-bit halves run through 16
// rounds whatever the key length. Subkeys are filled with zeros when the
// object dies.
//
// `Cast128Cbc` adds the chaining register: the cipher-text block that precedes
// the next block. It starts as `kInitialChainValue` with its two 4-byte halves
// exchanged ("ELD\0TORV"), is never reset, and carries over from call to call
// and across key changes, so one object deciphers (or enciphers) one
// continuous stream cut into as many calls as the caller likes, at multiples of
// 8 bytes. Deciphering a block is independent of its neighbours once the
// cipher text is known, so `decrypt` works on four blocks at a time to keep the
// round function's latency hidden; the result is bit-identical to one block
// after another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pel::crypto {

using Cast128Block = std::array<uint8_t, 8>;

// "TORVELD" and a zero byte, as stored; the register starts with its halves
// exchanged (see `Cast128Cbc::initialRegister`).
inline constexpr Cast128Block kInitialChainValue = {'T', 'O', 'R', 'V', 'E', 'L', 'D', 0};

class Cast128 final {
 public:
  static constexpr size_t kBlockSize = 8;
  static constexpr size_t kMaxKeySize = 16;

  Cast128() = default;  // all subkeys zero until `expandKey`
  ~Cast128();
  Cast128(const Cast128&) = delete;
  Cast128& operator=(const Cast128&) = delete;

  // Fills the subkeys from a key of up to 16 bytes; bytes from `length` to 15
  // count as zero, bytes beyond 16 are ignored.
  void expandKey(const uint8_t* key, size_t length);

  void encryptBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const;
  void decryptBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const;

  uint32_t maskingKey(int round) const { return km_[round]; }   // round 0..15
  uint32_t rotationKey(int round) const { return kr_[round]; }  // 0..31

 private:
  friend class Cast128Cbc;
  uint32_t km_[16] = {};
  uint32_t kr_[16] = {};
};

class Cast128Cbc final {
 public:
  static constexpr Cast128Block initialRegister() {
    return {kInitialChainValue[4], kInitialChainValue[5], kInitialChainValue[6],
            kInitialChainValue[7], kInitialChainValue[0], kInitialChainValue[1],
            kInitialChainValue[2], kInitialChainValue[3]};
  }

  Cast128Cbc() = default;
  ~Cast128Cbc();
  Cast128Cbc(const Cast128Cbc&) = delete;
  Cast128Cbc& operator=(const Cast128Cbc&) = delete;

  // Installs a key; the chaining register keeps its value.
  void expandKey(const uint8_t* key, size_t length) { cipher_.expandKey(key, length); }

  // Deciphers whole blocks: `count` is rounded down to a multiple of 8 (a
  // count below 8 does nothing). `in` and `out` may be the same buffer;
  // otherwise they must not overlap.
  void decrypt(const uint8_t* in, uint8_t* out, size_t count);
  // Enciphers whole blocks the same way: C = E(P xor register), register = C.
  void encrypt(const uint8_t* in, uint8_t* out, size_t count);

  const Cast128Block& chainRegister() const { return register_; }
  void setChainRegister(const Cast128Block& value) { register_ = value; }
  const Cast128& cipher() const { return cipher_; }

 private:
  Cast128 cipher_;
  Cast128Block register_ = initialRegister();
};

}  // namespace pel::crypto
