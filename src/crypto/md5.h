// MD5 message digest (RFC 1321).
//
// Turns a key text with its salt, or a key file with its name, length and
// checksum, into the 16-byte key of the cipher. The context holds part of the
// key material while a key is made, so it is filled with zeros when the digest
// is finished and when the object is destroyed; `init` must run again before
// a second message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pel::crypto {

using Md5Value = std::array<uint8_t, 16>;

// Chaining state, bit count (mod 2^64, low word first) and the bytes of the
// block not yet complete.
struct Md5Context {
  uint32_t state[4];
  uint32_t bitCount[2];
  uint8_t block[64];
};

class Md5Digest final {
 public:
  static constexpr size_t kDigestSize = 16;

  Md5Digest() { init(); }
  ~Md5Digest();
  Md5Digest(const Md5Digest&) = delete;
  Md5Digest& operator=(const Md5Digest&) = delete;

  void init();
  // Adds bytes to the message; any number of calls of any lengths, 0 included.
  void update(const void* data, size_t length);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Completes the message, writes the digest and fills the context with zeros.
  void finalize(uint8_t out[kDigestSize]);
  Md5Value finalize();

  // True when every byte of the context is zero (after `finalize`).
  bool contextCleared() const;

  // One-shot digest of a byte range.
  static Md5Value of(const void* data, size_t length);
  static Md5Value of(std::string_view bytes) { return of(bytes.data(), bytes.size()); }

 private:
  Md5Context ctx_;
};

}  // namespace pel::crypto
