#include "crypto/file_checksum.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "crypto_test_support.h"

namespace pel::crypto {
namespace {

using namespace testing;

TEST(FileChecksum16, CheckValues) {
  FileChecksum16 checksum;
  for (const std::string& line : dataLines("file_checksum.txt")) {
    SCOPED_TRACE(line);
    std::string_view rest = line;
    const std::string kind = nextField(rest);
    if (kind == "value") {
      const auto expected = uint16_t(std::strtoul(nextField(rest).c_str(), nullptr, 16));
      FileChecksum16 fresh;
      EXPECT_EQ(expected, fresh.update(rest.data(), rest.size()));
      EXPECT_EQ(expected, fresh.currentValue());
      checksum.reset();
      EXPECT_EQ(expected, checksum.updateBytewise(rest.data(), rest.size()));
      EXPECT_EQ(expected, FileChecksum16::of(rest.data(), rest.size()));
      EXPECT_EQ(expected, bitwiseChecksum(rest.data(), rest.size()));
    } else if (kind == "table") {
      const auto index = size_t(std::stoul(nextField(rest)));
      const auto expected = uint16_t(std::strtoul(nextField(rest).c_str(), nullptr, 16));
      ASSERT_LT(index, 256u);
      EXPECT_EQ(expected, checksum.table()[index]);
    } else {
      ADD_FAILURE() << "unknown line kind " << kind;
    }
  }
}

TEST(FileChecksum16, NewObjectAndResetStartAtFfff) {
  FileChecksum16 checksum;
  EXPECT_EQ(0xFFFF, checksum.currentValue());
  EXPECT_EQ(0xFFFF, checksum.update(nullptr, 0));
  checksum.update("abc", 3);
  EXPECT_NE(0xFFFF, checksum.currentValue());
  checksum.reset();
  EXPECT_EQ(0xFFFF, checksum.currentValue());
  EXPECT_EQ(0x6F91, checksum.update("123456789", 9));
}

// The sixteen-byte path, the byte-wise table path and a bit-at-a-time
// reference agree for every length and every way of cutting the data
// (including pieces that leave the fast path at odd offsets).
TEST(FileChecksum16, FastPathEqualsBytewiseForAnyCut) {
  std::mt19937 rng(8408);
  const ByteVector data = randomBytes(rng, 5000);
  for (size_t length : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(31),
                        size_t(32), size_t(33), size_t(100), size_t(4096), size_t(4999)}) {
    SCOPED_TRACE("length " + std::to_string(length));
    const uint16_t expected = bitwiseChecksum(data.data(), length);
    FileChecksum16 whole, bytewise, pieces;
    EXPECT_EQ(expected, whole.update(data.data(), length));
    EXPECT_EQ(expected, bytewise.updateBytewise(data.data(), length));
    for (size_t done = 0; done < length;) {
      const size_t piece = std::min<size_t>(length - done, rng() % 40);
      if (rng() & 1)
        pieces.update(data.data() + done, piece);
      else
        pieces.updateBytewise(data.data() + done, piece);
      done += piece;
    }
    EXPECT_EQ(expected, pieces.currentValue());
  }
}

// Long runs take the folding path where the processor has it: every run
// length around its block and 64-byte borders, from registers other than
// 0xFFFF, agrees with the bit-at-a-time reference.
TEST(FileChecksum16, LongRunsAgreeFromAnyRegister) {
  std::mt19937 rng(16);
  const ByteVector data = randomBytes(rng, 9000);
  for (size_t length = 200; length < 1200; length += 1 + rng() % 13) {
    const size_t start = rng() % 64;  // bytes fed first, so the register is arbitrary
    SCOPED_TRACE("start " + std::to_string(start) + ", length " + std::to_string(length));
    FileChecksum16 checksum;
    checksum.update(data.data(), start);
    EXPECT_EQ(bitwiseChecksum(data.data(), start + length),
              checksum.update(data.data() + start, length));
  }
  FileChecksum16 whole;
  EXPECT_EQ(bitwiseChecksum(data.data(), data.size()), whole.update(data.data(), data.size()));
}

}  // namespace
}  // namespace pel::crypto
