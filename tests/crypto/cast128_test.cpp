/*
 * Checks the Cast128 block cipher against known-answer lines from a data file, against OpenSSL
 * over random keys, and for zero extension of short keys. Each test builds a fresh Cast128 and
 * calls expandKey before any block call, then compares results as hex strings. Maintenance lines
 * run a loop in which each 16-byte buffer keys the cipher that enciphers the other.
 */
#include "crypto/cast128.h"

#include <gtest/gtest.h>

#include "crypto_test_support.h"

namespace pel::crypto {
namespace {

using namespace testing;

// Each iteration keys with b and enciphers both 8-byte halves of a in place, then keys with the
// new a and enciphers both halves of b. Every round feeds the next, so one wrong subkey shows in
// the final hex. a and b are copies, so the caller's vectors are left untouched.
void runMaintenance(long iterations, ByteVector a, ByteVector b, const std::string& aAfter,
                    const std::string& bAfter) {
  // expandKey is handed a fixed 16, and the second half starts at offset 8, so a shorter vector
  // would be read past its end.
  ASSERT_EQ(16u, a.size());
  ASSERT_EQ(16u, b.size());
  Cast128 cipher;
  for (long i = 0; i < iterations; ++i) {
    cipher.expandKey(b.data(), 16);
    cipher.encryptBlock(a.data(), a.data());
    cipher.encryptBlock(a.data() + 8, a.data() + 8);
    cipher.expandKey(a.data(), 16);
    cipher.encryptBlock(b.data(), b.data());
    cipher.encryptBlock(b.data() + 8, b.data() + 8);
  }
  EXPECT_EQ(aAfter, toHex(a));
  EXPECT_EQ(bAfter, toHex(b));
}

// toHex writes lower-case digits, so expected hex from the data file is folded to lower case
// before comparing.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Cast128, Rfc2144KnownAnswers) {
  // The first field picks the line kind: "block" carries key, plain and cipher text in hex, and
  // "maintenance" carries a count, two starting buffers and their expected final hex.
  for (const std::string& line : dataLines("cast128_rfc2144.txt")) {
    SCOPED_TRACE(line);
    std::string_view rest = line;
    const std::string kind = nextField(rest);
    if (kind == "block") {
      const ByteVector key = fromHex(nextField(rest));
      const ByteVector plain = fromHex(nextField(rest));
      const ByteVector cipherText = fromHex(nextField(rest));
      ASSERT_EQ(8u, plain.size());
      ASSERT_EQ(8u, cipherText.size());
      Cast128 cipher;
      // The key's own size is passed, so data lines with keys shorter than 16 bytes exercise the
      // zero-extension path.
      cipher.expandKey(key.data(), key.size());
      ByteVector out(8);
      cipher.decryptBlock(cipherText.data(), out.data());
      EXPECT_EQ(toHex(plain), toHex(out));
      cipher.encryptBlock(plain.data(), out.data());
      EXPECT_EQ(toHex(cipherText), toHex(out));
    } else if (kind == "maintenance") {
      const long iterations = std::stol(nextField(rest));
      ByteVector a = fromHex(nextField(rest));
      ByteVector b = fromHex(nextField(rest));
      const std::string aAfter = lower(nextField(rest));
      const std::string bAfter = lower(nextField(rest));
      runMaintenance(iterations, a, b, aAfter, bAfter);
    } else {
      // An unknown kind fails the test, but the remaining lines are still checked.
      ADD_FAILURE() << "unknown line kind " << kind;
    }
  }
}

// Key bytes from `length` to 15 count as zeros; the subkeys say so directly.
TEST(Cast128, ShortKeyIsZeroExtended) {
  // Five given bytes followed by zeros: length 5 must expand to the same subkeys as length 16 with
  // explicit zeros.
  const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Cast128 shortKey, fullKey;
  shortKey.expandKey(key, 5);
  fullKey.expandKey(key, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(fullKey.maskingKey(i), shortKey.maskingKey(i));
    EXPECT_EQ(fullKey.rotationKey(i), shortKey.rotationKey(i));
    EXPECT_LT(fullKey.rotationKey(i), 32u);
  }
}

// Block encryption and decryption agree with OpenSSL (one block of CBC with a
// zero chaining value is the bare block cipher) and undo each other.
TEST(Cast128, BlocksAgreeWithOpenSslForRandomKeys) {
  std::mt19937 rng(2144);
  // With a zero IV the first block is XORed with zeros, so one block of OpenSSL CBC equals the
  // bare block cipher.
  const uint8_t zeroIv[8] = {};
  for (int round = 0; round < 200; ++round) {
    const ByteVector key = randomBytes(rng, 16);
    const ByteVector block = randomBytes(rng, 8);
    Cast128 cipher;
    cipher.expandKey(key.data(), 16);
    ByteVector enc(8), dec(8);
    cipher.encryptBlock(block.data(), enc.data());
    cipher.decryptBlock(enc.data(), dec.data());
    EXPECT_EQ(toHex(block), toHex(dec));
    EXPECT_EQ(toHex(OpenSslCast5Cbc::run(true, key.data(), zeroIv, block)), toHex(enc));
  }
}

}  // namespace
}  // namespace pel::crypto
