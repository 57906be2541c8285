/*
 * Tests Cast128Engine's key installation from text and its CBC ciphering across calls, with
 * OpenSSL as the reference. The expected key is the MD5 of the text plus a fixed suffix, and the
 * chaining value starts as the exchanged-halves constant. The engine keeps a chain register
 * between calls, so a stream cut at block borders must give what one call gives, and installing a
 * new key keeps the register. Refused calls must leave buffer, length and register as they were. A
 * partial last block is zero-extended, and its count is rounded up.
 */
#include "crypto/cipher_engine.h"

#include <gtest/gtest.h>

#include <memory>

#include "crypto_test_support.h"

namespace pel::crypto {
namespace {

using namespace testing;

// The bytes a fresh engine's register starts from, so its first deciphered block is XORed with
// them.
const uint8_t kStreamIv[8] = {'E', 'L', 'D', 0, 'T', 'O', 'R', 'V'};

// A fresh engine holding `key` deciphers like OpenSSL under that key.
void expectEngineKey(CipherEngine& engine, const std::array<uint8_t, 16>& key) {
  // The fixed seed gives the same 48 bytes on every call. The check holds only for an engine that
  // has ciphered nothing yet, because a used engine's register has moved on.
  std::mt19937 rng(99);
  const ByteVector data = randomBytes(rng, 48);
  ByteVector buffer = data;
  size_t length = buffer.size();
  // The engine deciphers in place, and it takes the length by reference because it may round it
  // up.
  ASSERT_TRUE(engine.decrypt(buffer, length));
  EXPECT_EQ(toHex(OpenSslCast5Cbc::run(false, key.data(), kStreamIv, data)), toHex(buffer));
}

std::string saltedText(std::string_view text) {
  // The text whose MD5 is the expected key: for example, "secret" becomes "secretQuorvalen".
  return std::string(text) + "Quorvalen";
}

TEST(Cast128Engine, NewEngineHasNoKeyAndOptionOne) {
  Cast128Engine engine;
  EXPECT_FALSE(engine.keySet());
  // The option reads 1 before any key is set, and setKeyFromText replaces it with its second
  // argument, here 0.
  EXPECT_EQ(1, engine.keyOption());
  EXPECT_TRUE(engine.setKeyFromText("x", 0));
  EXPECT_TRUE(engine.keySet());
  EXPECT_EQ(0, engine.keyOption());
}

// Key texts, taken byte for byte: the key is MD5(text + "Quorvalen").
TEST(Cast128Engine, KeyFromTextIsDigestOfTextAndSalt) {
  // Texts of 511 and 5000 bytes must be hashed in full.
  const std::string longText(5000, 'k');
  // The 0x5C trail byte must be hashed as a raw byte, with no backslash handling.
  const std::string cp932Text = "\x83\x5C\x81\x5B\x83\x58 key";  // "ソース key": 0x5C trail byte
  const std::vector<std::string> texts = {
      "",          "password", "Password", "password ", longText, cp932Text, std::string(511, 'a'),
      "ProductID:"};
  std::vector<std::string> keys;
  for (const std::string& text : texts) {
    SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes");
    Cast128Engine engine;
    ASSERT_TRUE(engine.setKeyFromText(text, 0));
    const auto key = opensslMd5(saltedText(text));
    expectEngineKey(engine, key);
    keys.push_back(toHex(key));
  }
  // The empty text is the salt alone; case and a trailing blank matter.
  EXPECT_EQ(toHex(opensslMd5("Quorvalen")), keys[0]);
  // Keys 1, 2 and 3 are "password", "Password" and "password ", so case and a trailing blank each
  // change the digest.
  EXPECT_NE(keys[1], keys[2]);
  EXPECT_NE(keys[1], keys[3]);
}

// A key text ends at its first zero byte: what follows is not part of it.
TEST(Cast128Engine, KeyTextEndsAtAZeroByte) {
  // Each case pairs a text with the part of it before its first zero byte, which alone must reach
  // the digest.
  const struct {
    std::string text;
    std::string keyed;
  } cases[] = {
      {std::string("pass\0word", 9), "pass"},
      {std::string("\0password", 9), ""},
      {std::string("password\0", 9), "password"},
      {std::string("a\0\0b\0", 5), "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyed);
    Cast128Engine engine;
    ASSERT_TRUE(engine.setKeyFromText(c.text, 0));
    expectEngineKey(engine, opensslMd5(saltedText(c.keyed)));
  }
}

TEST(Cast128Engine, ProductIdentifierIsATextKey) {
  const std::string id = "55274-OEM-0011903-00102";
  // productIdKeyText only prefixes "ProductID:", so keying from the identifier and typing the
  // prefixed text give the same engine.
  EXPECT_EQ("ProductID:55274-OEM-0011903-00102", productIdKeyText(id));
  Cast128Engine fromId, typed;
  ASSERT_TRUE(fromId.setKeyFromText(productIdKeyText(id), 0));
  ASSERT_TRUE(typed.setKeyFromText("ProductID:55274-OEM-0011903-00102", 0));
  expectEngineKey(fromId, opensslMd5(saltedText("ProductID:" + id)));
  expectEngineKey(typed, opensslMd5(saltedText("ProductID:" + id)));
}

// One stream cut into calls at block borders gives what one call gives,
// and enciphering then deciphering through two engines returns the data.
TEST(Cast128Engine, ChunkedCallsContinueOneChain) {
  std::mt19937 rng(24);
  for (int round = 0; round < 20; ++round) {
    // Plain texts are whole blocks of 8 to 24,000 bytes, so every cut below falls on a block
    // border.
    const ByteVector plain = randomBytes(rng, 8 * (1 + rng() % 3000));
    Cast128Engine writer, whole, chunked;
    writer.setKeyFromText("secret", 0);
    whole.setKeyFromText("secret", 0);
    chunked.setKeyFromText("secret", 0);

    ByteVector cipherText = plain;
    for (size_t done = 0; done < cipherText.size();) {
      // A piece is a multiple of 8 up to 20,800 bytes, clipped to what remains. Because the total
      // is whole blocks, a clipped piece is still whole blocks.
      size_t piece = std::min<size_t>(cipherText.size() - done, 8 * (1 + rng() % 2600));
      // The span runs to the end of the buffer, and the length argument limits the call to the
      // first piece bytes.
      ASSERT_TRUE(writer.encrypt(std::span(cipherText).subspan(done), piece));
      done += piece;
    }
    const auto key = opensslMd5(saltedText("secret"));
    EXPECT_EQ(toHex(OpenSslCast5Cbc::run(true, key.data(), kStreamIv, plain)), toHex(cipherText));

    ByteVector one = cipherText;
    size_t length = one.size();
    ASSERT_TRUE(whole.decrypt(one, length));
    // Input of whole blocks comes back with its count unchanged.
    EXPECT_EQ(cipherText.size(), length);
    EXPECT_EQ(toHex(plain), toHex(one));

    ByteVector pieces = cipherText;
    for (size_t done = 0; done < pieces.size();) {
      size_t piece = std::min<size_t>(pieces.size() - done, 8 * (1 + rng() % 2600));
      ASSERT_TRUE(chunked.decrypt(std::span(pieces).subspan(done), piece));
      done += piece;
    }
    EXPECT_EQ(toHex(plain), toHex(pieces));
  }
}

TEST(Cast128Engine, TwentyFourBytesAtOnceEqualEightThenSixteen) {
  std::mt19937 rng(3);
  const ByteVector data = randomBytes(rng, 24);
  Cast128Engine a, b;
  a.setKeyFromText("k", 0);
  b.setKeyFromText("k", 0);
  ByteVector x = data, y = data;
  size_t n24 = 24, n8 = 8, n16 = 16;
  ASSERT_TRUE(a.decrypt(x, n24));
  // The register carries the last cipher block of the first 8-byte call into the 16-byte call.
  ASSERT_TRUE(b.decrypt(std::span(y).first(8), n8));
  ASSERT_TRUE(b.decrypt(std::span(y).subspan(8), n16));
  EXPECT_EQ(toHex(x), toHex(y));
}

// A partial last block: the missing cipher text counts as zeros, the count
// comes back rounded, and the register holds the zero-extended block.
TEST(Cast128Engine, PartialBlockIsZeroExtended) {
  const uint8_t prefix[5] = {0x10, 0x20, 0x30, 0x40, 0x50};
  // Only the first five bytes count as cipher text. The output equals OpenSSL deciphering the
  // zero-extended block, so bytes 5 to 7 of the buffer are ignored as input and overwritten.
  ByteVector garbage = {0x10, 0x20, 0x30, 0x40, 0x50, 0xAA, 0xBB, 0xCC};
  ByteVector zeros = {0x10, 0x20, 0x30, 0x40, 0x50, 0, 0, 0};
  Cast128Engine engine;
  engine.setKeyFromText("k", 0);
  size_t length = sizeof prefix;
  ASSERT_TRUE(engine.decrypt(garbage, length));
  // With length 5, the count is rounded up to one 8-byte block.
  EXPECT_EQ(8u, length);
  EXPECT_EQ(toHex(zeros), toHex(engine.chainRegister()));
  const auto key = opensslMd5(saltedText("k"));
  EXPECT_EQ(toHex(OpenSslCast5Cbc::run(false, key.data(), kStreamIv, zeros)), toHex(garbage));
}

TEST(Cast128Engine, RefusedCallsChangeNothing) {
  struct Case {
    const char* name;
    size_t capacity;
    size_t length;
  };
  // The cases are: zero bytes; 17 bytes in a 16-byte buffer; 13 bytes rounding up to 16 in a
  // 13-byte buffer; and a length that overflows when rounded up.
  const Case cases[] = {{"zero length", 16, 0},
                        {"length past the buffer", 16, 17},
                        {"rounded length past the buffer", 13, 13},
                        {"length near the top of size_t", 16, ~size_t(0) - 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool encrypt : {false, true}) {
      Cast128Engine engine;
      engine.setKeyFromText("k", 0);
      // The register is captured so the test can show that a refused call does not advance the
      // chain.
      const auto registerBefore = engine.chainRegister();
      ByteVector buffer(c.capacity, 0x5A);
      size_t length = c.length;
      EXPECT_FALSE(encrypt ? engine.encrypt(buffer, length) : engine.decrypt(buffer, length));
      EXPECT_EQ(c.length, length);
      EXPECT_EQ(ByteVector(c.capacity, 0x5A), buffer);
      EXPECT_EQ(registerBefore, engine.chainRegister());
    }
  }
}

// The historical per-call limit was 20,608 bytes; it and larger calls work.
TEST(Cast128Engine, LargeCallsAreAccepted) {
  std::mt19937 rng(5);
  // Both sizes, 20,608 and 65,544 bytes, are whole blocks, so the length must come back unchanged.
  for (size_t size : {size_t(20608), size_t(65536 + 8)}) {
    const ByteVector data = randomBytes(rng, size);
    Cast128Engine engine;
    engine.setKeyFromText("big", 0);
    ByteVector buffer = data;
    size_t length = size;
    ASSERT_TRUE(engine.decrypt(buffer, length));
    EXPECT_EQ(size, length);
    const auto key = opensslMd5(saltedText("big"));
    EXPECT_EQ(OpenSslCast5Cbc::run(false, key.data(), kStreamIv, data), buffer);
  }
}

// A second key installed mid-stream applies to the following blocks; the
// register keeps the last cipher-text block of the first part.
TEST(Cast128Engine, SecondKeyKeepsTheRegister) {
  std::mt19937 rng(77);
  const ByteVector part1 = randomBytes(rng, 64), part2 = randomBytes(rng, 40);
  auto engine = std::make_unique<Cast128Engine>();
  // Both calls go through the CipherEngine base reference, so the overrides are reached by virtual
  // dispatch.
  CipherEngine& base = *engine;
  base.setKeyFromText("first", 0);
  ByteVector a = part1, b = part2;
  size_t n1 = a.size(), n2 = b.size();
  ASSERT_TRUE(base.decrypt(a, n1));
  base.setKeyFromText("second", 0);
  ASSERT_TRUE(base.decrypt(b, n2));

  const auto k1 = opensslMd5(saltedText("first")), k2 = opensslMd5(saltedText("second"));
  EXPECT_EQ(OpenSslCast5Cbc::run(false, k1.data(), kStreamIv, part1), a);
  // The second part's IV is bytes 56 to 63 of part1, which is the first call's last cipher block.
  EXPECT_EQ(OpenSslCast5Cbc::run(false, k2.data(), part1.data() + 56, part2), b);
}

}  // namespace
}  // namespace pel::crypto
