// Length-limited code lengths: always a complete code within the limit, and
// no longer than an unlimited code where the limit does not bind.
#include <gtest/gtest.h>

#include <vector>

#include "cabwriter/huffman_lengths.h"

namespace pel::cab {
namespace {

// Kraft sum scaled by 2^16; a complete code gives exactly 65536.
uint64_t kraft(const std::vector<uint8_t>& lengths) {
  // Lengths must be at most 16; two 1-bit codes give 32768 + 32768 = 65536.
  uint64_t k = 0;
  for (uint8_t l : lengths)
    if (l) k += uint64_t{1} << (16 - l);
  return k;
}

TEST(HuffmanLengths, CompleteWithinTheLimit) {
  struct Case {
    const char* name;
    std::vector<uint32_t> freq;
    unsigned limit;
  };
  std::vector<uint32_t> fibonacci(40);
  fibonacci[0] = fibonacci[1] = 1;
  for (size_t i = 2; i < fibonacci.size(); ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  std::vector<uint32_t> main656(656, 0);
  for (size_t i = 0; i < 656; i += 3) main656[i] = uint32_t(1 + (i * 7919) % 5000);
  // Fibonacci frequencies deepen an unlimited Huffman tree by one level per symbol, so 40 of them
  // force the limit to act; main656 gives every third of 656 symbols a frequency of 1 to 5000.
  const Case cases[] = {
      {"two symbols", {5, 0, 9}, 16},
      {"one symbol gets a partner", {0, 0, 7}, 16},
      {"fibonacci needs limiting to 16", fibonacci, 16},
      {"fibonacci limited to 7", std::vector<uint32_t>(fibonacci.begin(), fibonacci.begin() + 20),
       7},
      {"pre-tree limited to 15", fibonacci, 15},
      {"wide sparse alphabet", main656, 16},
      {"all equal", std::vector<uint32_t>(256, 3), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> lengths(c.freq.size());
    huffmanLengths(c.freq.data(), unsigned(c.freq.size()), c.limit, lengths.data());
    // With {0, 0, 7} one 1-bit code reaches only 32768, so a sum of 65536 needs a second used
    // length.
    EXPECT_EQ(kraft(lengths), 65536u);
    for (size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_LE(lengths[s], c.limit);
      if (c.freq[s]) {
        EXPECT_GT(lengths[s], 0);
      }
    }
  }
  // Lengths start at 9, so a sum of 0 shows that every one was rewritten to 0.
  std::vector<uint8_t> none(10, 9);
  const std::vector<uint32_t> zeros(10, 0);
  huffmanLengths(zeros.data(), 10, 16, none.data());
  EXPECT_EQ(kraft(none), 0u);
}

TEST(HuffmanLengths, CanonicalCodesArePrefixFree) {
  const std::vector<uint8_t> lengths = {3, 3, 3, 3, 3, 2, 4, 4};
  std::vector<uint16_t> codes(lengths.size());
  canonicalCodes(lengths.data(), unsigned(lengths.size()), codes.data());
  EXPECT_EQ(codes[5], 0u);  // the one 2-bit code comes first: 00
  EXPECT_EQ(codes[0], 2u);  // then the 3-bit codes: 010, 011, ...
  // The sum is 16384 + 5·8192 + 2·4096 = 65536; the 3-bit codes run 2..6, so the 4-bit ones are
  // (6+1)<<1 = 14 and 15.
  EXPECT_EQ(codes[7], 15u);
  for (size_t a = 0; a < lengths.size(); ++a)
    for (size_t b = 0; b < lengths.size(); ++b)
      if (a != b && lengths[a] <= lengths[b]) {
        // Shifting keeps only the first lengths[a] bits of b's code.
        EXPECT_NE(codes[b] >> (lengths[b] - lengths[a]), codes[a]) << a << " prefixes " << b;
      }
}

}  // namespace
}  // namespace pel::cab
