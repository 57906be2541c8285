#include <gtest/gtest.h>

#include "crypto/cast128.h"
#include "crypto_test_support.h"

namespace pel::crypto {
namespace {

using namespace testing;

// The chaining value as a reader of the stream must load it: "TORVELD\0"
// with its 4-byte halves exchanged. This is OpenSSL's IV for the same stream.
const uint8_t kStreamIv[8] = {'E', 'L', 'D', 0, 'T', 'O', 'R', 'V'};

TEST(Cast128Cbc, RegisterStartsAsExchangedHalves) {
  Cast128Cbc cbc;
  EXPECT_EQ(toHex(ByteVector(kStreamIv, kStreamIv + 8)), toHex(cbc.chainRegister()));
  EXPECT_EQ(toHex(std::string_view("TORVELD\0", 8)), toHex(kInitialChainValue));
}

TEST(Cast128Cbc, ChainRuleForTwoBlocks) {
  std::mt19937 rng(7);
  const ByteVector key = randomBytes(rng, 16);
  const ByteVector v = randomBytes(rng, 8);
  const ByteVector x = randomBytes(rng, 16);  // X1, X2
  Cast128Cbc cbc;
  cbc.expandKey(key.data(), 16);
  Cast128Block reg;
  std::copy(v.begin(), v.end(), reg.begin());
  cbc.setChainRegister(reg);
  ByteVector out(16);
  cbc.decrypt(x.data(), out.data(), 16);

  ByteVector d1(8), d2(8);
  cbc.cipher().decryptBlock(x.data(), d1.data());
  cbc.cipher().decryptBlock(x.data() + 8, d2.data());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(uint8_t(d1[i] ^ v[i]), out[i]);
    EXPECT_EQ(uint8_t(d2[i] ^ x[i]), out[8 + i]);
  }
  EXPECT_EQ(toHex(ByteVector(x.begin() + 8, x.end())), toHex(cbc.chainRegister()));
}

// Random keys, random data of random length and random cuts at block
// borders: deciphering through one chain (in place or into another buffer)
// equals OpenSSL's CAST5-CBC with the exchanged-halves IV, and so does
// enciphering.
TEST(Cast128Cbc, AgreesWithOpenSslOverRandomKeysDataAndCuts) {
  std::mt19937 rng(20608);
  for (int round = 0; round < 60; ++round) {
    const ByteVector key = randomBytes(rng, 16);
    const size_t blocks = rng() % 700;
    const ByteVector data = randomBytes(rng, blocks * 8);
    SCOPED_TRACE("round " + std::to_string(round) + ", blocks " + std::to_string(blocks));

    const ByteVector refPlain = OpenSslCast5Cbc::run(false, key.data(), kStreamIv, data);
    const ByteVector refCipher = OpenSslCast5Cbc::run(true, key.data(), kStreamIv, data);

    Cast128Cbc dec, enc;
    dec.expandKey(key.data(), 16);
    enc.expandKey(key.data(), 16);
    ByteVector inPlace = data, separate(data.size()), encrypted = data;
    const bool usePlace = rng() & 1;
    for (size_t done = 0; done < blocks;) {
      const size_t piece = std::min<size_t>(blocks - done, rng() % 11);
      if (usePlace)
        dec.decrypt(inPlace.data() + done * 8, inPlace.data() + done * 8, piece * 8);
      else
        dec.decrypt(data.data() + done * 8, separate.data() + done * 8, piece * 8);
      enc.encrypt(encrypted.data() + done * 8, encrypted.data() + done * 8, piece * 8);
      done += piece;
    }
    EXPECT_EQ(toHex(refPlain), toHex(usePlace ? inPlace : separate));
    EXPECT_EQ(toHex(refCipher), toHex(encrypted));
    if (blocks > 0) {
      EXPECT_EQ(toHex(ByteVector(data.end() - 8, data.end())), toHex(dec.chainRegister()));
      EXPECT_EQ(toHex(ByteVector(refCipher.end() - 8, refCipher.end())),
                toHex(enc.chainRegister()));
    }
  }
}

// Loading the constant in its stored order would spoil the first block only.
TEST(Cast128Cbc, StoredOrderIvDiffersInFirstBlockOnly) {
  std::mt19937 rng(11);
  const ByteVector key = randomBytes(rng, 16);
  const ByteVector data = randomBytes(rng, 32);
  const uint8_t storedOrder[8] = {'T', 'O', 'R', 'V', 'E', 'L', 'D', 0};
  const ByteVector wrong = OpenSslCast5Cbc::run(false, key.data(), storedOrder, data);
  Cast128Cbc cbc;
  cbc.expandKey(key.data(), 16);
  ByteVector out(32);
  cbc.decrypt(data.data(), out.data(), 32);
  EXPECT_NE(toHex(ByteVector(wrong.begin(), wrong.begin() + 8)),
            toHex(ByteVector(out.begin(), out.begin() + 8)));
  EXPECT_EQ(toHex(ByteVector(wrong.begin() + 8, wrong.end())),
            toHex(ByteVector(out.begin() + 8, out.end())));
}

TEST(Cast128Cbc, CountBelowOneBlockDoesNothing) {
  Cast128Cbc cbc;
  uint8_t buf[7] = {1, 2, 3, 4, 5, 6, 7};
  cbc.decrypt(buf, buf, 7);
  cbc.encrypt(buf, buf, 7);
  EXPECT_EQ("01020304050607", toHex(ByteVector(buf, buf + 7)));
  EXPECT_EQ(toHex(ByteVector(kStreamIv, kStreamIv + 8)), toHex(cbc.chainRegister()));
}

}  // namespace
}  // namespace pel::crypto
