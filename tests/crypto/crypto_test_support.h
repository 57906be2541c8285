// Helpers shared by the cryptography tests: hex, data-file reading, and
// OpenSSL as an independent reference for MD5 and CAST5-CBC.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pel::crypto::testing {

using ByteVector = std::vector<uint8_t>;

// Reads two digits at a time in either case. An odd trailing digit is left out and reported as a
// failure, so "abc" gives one byte 0xab.
inline ByteVector fromHex(std::string_view hex) {
  ByteVector out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The i + 1 bound stops before a lone last digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) ADD_FAILURE() << "bad hex: " << hex;
    out.push_back(uint8_t(hi * 16 + lo));
  }
  if (hex.size() % 2) ADD_FAILURE() << "odd hex length: " << hex;
  return out;
}

template <typename Range>
std::string toHex(const Range& bytes) {
  // Each byte gives a high digit then a low digit, in lower case: 0xA5 gives "a5".
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Lines of a file under tests/data/crypto, without comments and blank lines.
inline std::vector<std::string> dataLines(const std::string& name) {
  // PEL_TEST_DATA must expand at compile time to something a std::string can be built from.
  std::ifstream in(std::string(PEL_TEST_DATA) + "/crypto/" + name);
  EXPECT_TRUE(in.good()) << "cannot open test data " << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Stripping a trailing carriage return makes files with CRLF line endings give the same lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  // An unreadable or empty file fails the test instead of passing with no vectors.
  EXPECT_FALSE(lines.empty()) << "no vectors in " << name;
  return lines;
}

// Splits off the first space-separated field; `rest` keeps what follows the
// space (possibly empty).
inline std::string nextField(std::string_view& rest) {
  // With no space, substr takes the whole rest and rest becomes empty: "a b" gives "a" and leaves
  // "b", then "b" gives "b" and leaves "".
  const size_t space = rest.find(' ');
  std::string field(rest.substr(0, space));
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  return field;
}

inline ByteVector randomBytes(std::mt19937& rng, size_t n) {
  ByteVector v(n);
  // Only the low byte of each draw is kept, so one seed always yields the same bytes.
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

inline std::array<uint8_t, 16> opensslMd5(const void* data, size_t length) {
  std::array<uint8_t, 16> out{};
  unsigned int outLength = 0;
  EXPECT_EQ(1, EVP_Digest(data, length, out.data(), &outLength, EVP_md5(), nullptr));
  EXPECT_EQ(16u, outLength);
  return out;
}
inline std::array<uint8_t, 16> opensslMd5(std::string_view bytes) {
  return opensslMd5(bytes.data(), bytes.size());
}

// OpenSSL's CAST5 in CBC mode without padding, from the legacy provider.
class OpenSslCast5Cbc {
 public:
  static EVP_CIPHER* cipher() {
    // The statics load the providers and fetch the cipher once per process. The default provider
    // is loaded alongside legacy, so the ordinary algorithms such as MD5 stay available.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    // If either load fails, the cipher stays null, and every run reports it and returns an empty
    // vector.
    static EVP_CIPHER* c =
        legacy && base ? EVP_CIPHER_fetch(nullptr, "CAST5-CBC", nullptr) : nullptr;
    return c;
  }

  static ByteVector run(bool encrypt, const uint8_t* key16, const uint8_t* iv8,
                        const ByteVector& input) {
    // Output gets 16 spare bytes, then is trimmed to the count OpenSSL reports.
    ByteVector out(input.size() + 16);
    EVP_CIPHER* c = cipher();
    EXPECT_NE(nullptr, c) << "OpenSSL CAST5-CBC (legacy provider) is not available";
    if (!c) return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EXPECT_EQ(1, EVP_CipherInit_ex2(ctx, c, key16, iv8, encrypt ? 1 : 0, nullptr));
    // With padding off, input must be whole 8-byte blocks, and the output is as long as the input.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n1, input.data(), int(input.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n1, &n2));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n1 + n2));
    return out;
  }
};

// A plain bit-at-a-time form of the 16-bit checksum, independent of the
// table-driven code under test.
inline uint16_t bitwiseChecksum(const void* data, size_t length, uint16_t crc = 0xFFFF) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) {
    // Bits are consumed low first with the reflected polynomial 0x8408. There is no final
    // inversion, so the result is the register itself.
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
  }
  return crc;
}

}  // namespace pel::crypto::testing
