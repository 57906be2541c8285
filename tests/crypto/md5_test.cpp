#include "crypto/md5.h"

#include <gtest/gtest.h>

#include "crypto_test_support.h"

namespace pel::crypto {
namespace {

using namespace testing;

TEST(Md5, Rfc1321TestSuite) {
  for (const std::string& line : dataLines("md5_rfc1321.txt")) {
    std::string_view rest = line;
    const std::string expected = nextField(rest);
    SCOPED_TRACE("message \"" + std::string(rest) + "\"");
    EXPECT_EQ(expected, toHex(Md5Digest::of(rest)));

    // The same message byte by byte through one object.
    Md5Digest digest;
    for (char c : rest) digest.update(&c, 1);
    EXPECT_EQ(expected, toHex(digest.finalize()));
  }
}

// Every length across the padding borders (55, 56, 63, 64, 119, 120 ...), fed
// whole and cut in pieces whose borders fall inside and across blocks, agrees
// with OpenSSL.
TEST(Md5, PiecesAndLengthsAgreeWithOpenSsl) {
  std::mt19937 rng(1321);
  const ByteVector data = randomBytes(rng, 1200);
  for (size_t length = 0; length <= data.size(); length += (length < 260 ? 1 : 37)) {
    SCOPED_TRACE("length " + std::to_string(length));
    const auto expected = toHex(opensslMd5(data.data(), length));
    EXPECT_EQ(expected, toHex(Md5Digest::of(data.data(), length)));

    Md5Digest digest;
    size_t done = 0;
    while (done < length) {
      const size_t piece = std::min<size_t>(length - done, rng() % 150);
      digest.update(data.data() + done, piece);  // pieces of 0 bytes included
      done += piece;
    }
    EXPECT_EQ(expected, toHex(digest.finalize()));
  }
}

TEST(Md5, ContextIsClearedAfterFinalizeAndInitStartsAgain) {
  Md5Digest digest;
  EXPECT_FALSE(digest.contextCleared());
  digest.update("abc");
  const Md5Value first = digest.finalize();
  EXPECT_TRUE(digest.contextCleared());

  digest.init();
  EXPECT_FALSE(digest.contextCleared());
  digest.update("abc");
  EXPECT_EQ(first, digest.finalize());
  EXPECT_EQ(toHex(opensslMd5("abc")), toHex(first));
}

}  // namespace
}  // namespace pel::crypto
