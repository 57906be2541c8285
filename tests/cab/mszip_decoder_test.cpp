// The MSZIP decoder through its operation set: hand-made deflate streams for
// the edge cases, zlib-made blocks for breadth.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "cab/decoder.h"
#include "cab/deflate_tables.h"
#include "cabwriter/cab_writer.h"
#include "support/cab_test_support.h"

namespace pel::cab::testing {
namespace {

// Writes deflate bit fields least significant bit first; Huffman codes are
// given most significant bit first, as RFC 1951 packs them.
class BitWriter {
 public:
  void bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) put((value >> i) & 1);
  }
  void code(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) put((code >> i) & 1);
  }
  void align() {
    while (fill_) put(0);
  }
  void byte(uint8_t b) { bits(b, 8); }
  Bytes finish() {
    align();
    return "CK" + out_;
  }

 private:
  void put(unsigned bit) {
    cur_ |= uint8_t(bit << fill_);
    if (++fill_ == 8) {
      out_.push_back(char(cur_));
      cur_ = 0;
      fill_ = 0;
    }
  }
  Bytes out_;
  uint8_t cur_ = 0;
  unsigned fill_ = 0;
};

// Fixed-code helpers.
void fixedLiteral(BitWriter& w, unsigned lit) {
  if (lit < 144)
    w.code(0x30 + lit, 8);
  else
    w.code(0x190 + lit - 144, 9);
}
void fixedEnd(BitWriter& w) {
  w.code(0, 7);
}

class MszipDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    CountingAllocator::instance().reset();
    const DecoderOps& ops = mszipDecoderOps();
    uint32_t out = 32768, in = 0;
    ASSERT_EQ(ops.querySizes(1, out, in), DecoderOk);
    ASSERT_EQ(out, 32768u);
    ASSERT_EQ(in, 32780u);
    ASSERT_EQ(ops.createDecoder(memoryCallbacks(), out, 1, &decoder_), DecoderOk);
    window_.assign(32768, 0);
  }
  void TearDown() override {
    EXPECT_EQ(mszipDecoderOps().destroyDecoder(decoder_), DecoderOk);
    EXPECT_EQ(CountingAllocator::instance().live, 0);
  }
  int decode(const Bytes& block, uint32_t& produced) {
    produced = 32768;
    return mszipDecoderOps().decodeBlock(decoder_, reinterpret_cast<const uint8_t*>(block.data()),
                                         uint32_t(block.size()), window_.data(), produced);
  }
  Bytes output(uint32_t n) const { return Bytes(window_.begin(), window_.begin() + n); }
  // As the engine calls it: the bytes stay in the decoder.
  int decodeInPlace(const Bytes& block, uint32_t& produced, const uint8_t*& data) {
    produced = 32768;
    data = nullptr;
    return mszipDecoderOps().decodeBlockInPlace(
        decoder_, reinterpret_cast<const uint8_t*>(block.data()), uint32_t(block.size()),
        window_.data(), produced, data);
  }

  DecoderHeader* decoder_ = nullptr;
  std::vector<uint8_t> window_;
};

TEST_F(MszipDecoder, FinalStoredBlockOfFiveBytes) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(0, 2);
  w.align();
  w.bits(5, 16);
  w.bits(0xFFFA, 16);
  for (char c : Bytes("hello")) w.byte(uint8_t(c));
  uint32_t n;
  ASSERT_EQ(decode(w.finish(), n), DecoderOk);
  EXPECT_EQ(output(n), "hello");
}

TEST_F(MszipDecoder, DataErrors) {
  struct Case {
    const char* what;
    Bytes block;
  };
  std::vector<Case> cases;
  {
    BitWriter w;  // a good stored block but without the signature
    w.bits(1, 1), w.bits(0, 2), w.align(), w.bits(1, 16), w.bits(0xFFFE, 16), w.byte('a');
    cases.push_back({"missing CK", w.finish().substr(2)});
    Bytes bad = w.finish();
    bad[1] = 'X';
    cases.push_back({"wrong signature", bad});
  }
  {
    BitWriter w;
    w.bits(1, 1), w.bits(0, 2), w.align(), w.bits(5, 16), w.bits(0x1234, 16);
    cases.push_back({"NLEN not the complement", w.finish() + "hello"});
  }
  {
    BitWriter w;
    w.bits(1, 1), w.bits(0, 2), w.align(), w.bits(500, 16), w.bits(uint16_t(~500), 16);
    cases.push_back({"stored LEN past the input", w.finish() + "short"});
  }
  {
    BitWriter w;
    w.bits(1, 1), w.bits(3, 2);
    cases.push_back({"block type 3", w.finish()});
  }
  {
    BitWriter w;
    w.bits(1, 1), w.bits(2, 2), w.bits(30, 5), w.bits(0, 5), w.bits(0, 4);
    cases.push_back({"HLIT 30 (287 codes)", w.finish() + Bytes(20, '\0')});
  }
  {
    BitWriter w;
    w.bits(1, 1), w.bits(2, 2), w.bits(0, 5), w.bits(30, 5), w.bits(0, 4);
    cases.push_back({"HDIST 30 (31 codes)", w.finish() + Bytes(20, '\0')});
  }
  {
    // Code-length code: 19 lengths of 1 are over-subscribed.
    BitWriter w;
    w.bits(1, 1), w.bits(2, 2), w.bits(0, 5), w.bits(0, 5), w.bits(15, 4);
    for (int i = 0; i < 19; ++i) w.bits(1, 3);
    cases.push_back({"over-subscribed code-length code", w.finish() + Bytes(40, '\0')});
  }
  {
    // Code-length code of two lengths of 2: incomplete.
    BitWriter w;
    w.bits(1, 1), w.bits(2, 2), w.bits(0, 5), w.bits(0, 5), w.bits(0, 4);
    w.bits(2, 3), w.bits(2, 3), w.bits(0, 3), w.bits(0, 3);
    cases.push_back({"incomplete code-length code", w.finish() + Bytes(40, '\0')});
  }
  {
    // Literal/length lengths: 257 codes all of length 8 (over-subscribed),
    // coded with a code-length code giving symbol 8 and 18 one bit each.
    BitWriter w;
    w.bits(1, 1), w.bits(2, 2), w.bits(0, 5), w.bits(0, 5), w.bits(14, 4);  // 18 order slots
    // order: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    unsigned lens[18] = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (unsigned l : lens) w.bits(l, 3);
    // Canonical: symbol 8 -> code 0, symbol 18 -> code 1.
    for (int i = 0; i < 258; ++i) w.code(0, 1);
    cases.push_back({"over-subscribed literal/length code", w.finish() + Bytes(40, '\0')});
  }
  {
    // Literal/length lengths: only symbols 0 and 256 with length 2
    // (incomplete), distance code one length of 1.
    BitWriter w;
    w.bits(1, 1), w.bits(2, 2), w.bits(0, 5), w.bits(0, 5), w.bits(14, 4);
    // code-length code: symbols 0, 1 and 2 and 18 with length 2
    unsigned lens[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    // order positions: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 -> 18 at 2, 0 at 3,
    // 2 at 15 (set below), 1 at 17
    lens[15] = 2;
    for (unsigned l : lens) w.bits(l, 3);
    // Canonical codes (length 2): 0->00, 1->01, 2->10, 18->11.
    w.code(2, 2);                       // literal 0: length 2
    w.code(3, 2), w.bits(138 - 11, 7);  // 138 zeros
    w.code(3, 2), w.bits(117 - 11, 7);  // 117 zeros: up to 255
    w.code(2, 2);                       // 256: length 2
    w.code(1, 2);                       // distance 0: length 1
    cases.push_back({"incomplete literal/length code", w.finish() + Bytes(40, '\0')});
  }
  {
    BitWriter w;  // a repeat running past the lengths
    w.bits(1, 1), w.bits(2, 2), w.bits(0, 5), w.bits(0, 5), w.bits(14, 4);
    unsigned lens[18] = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (unsigned l : lens) w.bits(l, 3);
    w.code(1, 1), w.bits(127, 7);  // 138 zeros
    w.code(1, 1), w.bits(127, 7);  // 276 > 258
    cases.push_back({"repeat past the code lengths", w.finish() + Bytes(40, '\0')});
  }
  {
    BitWriter w;  // fixed block with literal/length symbol 286
    w.bits(1, 1), w.bits(1, 2), w.code(0xC0 + 286 - 280, 8);
    cases.push_back({"invalid literal/length symbol", w.finish()});
  }
  {
    BitWriter w;  // fixed block with distance symbol 30
    w.bits(1, 1), w.bits(1, 2);
    fixedLiteral(w, 'a');
    w.code(1, 7);  // length 3 (symbol 257)
    w.code(30, 5);
    cases.push_back({"invalid distance symbol", w.finish()});
  }
  {
    BitWriter w;  // non-final short stream: the zero bits past the end
    w.bits(0, 1), w.bits(1, 2);
    fixedLiteral(w, 'a');
    fixedEnd(w);
    cases.push_back({"short stream not marked final", w.finish()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t n;
    EXPECT_EQ(decode(c.block, n), DecoderDataError);
  }
}

TEST_F(MszipDecoder, MatchAtDistance32768ReadsThePreviousBlock) {
  for (size_t i = 0; i < window_.size(); ++i) window_[i] = uint8_t(i * 13 + 1);
  std::vector<uint8_t> previous = window_;
  BitWriter w;
  w.bits(1, 1), w.bits(1, 2);
  w.code(0xC5, 8);                  // length symbol 285: 258
  w.code(29, 5), w.bits(8191, 13);  // distance 24577 + 8191 = 32768
  w.code(1, 7);                     // length 3
  w.code(0, 5);                     // distance 1
  fixedEnd(w);
  uint32_t n;
  ASSERT_EQ(decode(w.finish(), n), DecoderOk);
  ASSERT_EQ(n, 261u);
  for (size_t i = 0; i < 258; ++i) ASSERT_EQ(window_[i], previous[i]) << i;
  for (size_t i = 258; i < 261; ++i) ASSERT_EQ(window_[i], previous[257]) << i;
}

// A short match copied by whole words runs over its end into bytes that
// still hold the previous block; a later match reaching back 32768 bytes must
// find them unchanged.
TEST_F(MszipDecoder, WordCopiesKeepThePreviousBlockBehindTheWritePosition) {
  for (size_t i = 0; i < window_.size(); ++i) window_[i] = uint8_t(i * 7 + 3);
  std::vector<uint8_t> previous = window_;
  BitWriter w;
  w.bits(1, 1), w.bits(1, 2);
  Bytes expect;
  for (char c : Bytes("abcdefgh")) fixedLiteral(w, uint8_t(c)), expect.push_back(c);
  w.code(7, 7), w.code(5, 5), w.bits(1, 1);  // length 9, distance 8
  for (int i = 0; i < 9; ++i) expect.push_back(expect[expect.size() - 8]);
  w.code(0xC5, 8), w.code(29, 5), w.bits(8191, 13);  // 258 from 32768 back
  for (size_t i = 0; i < 258; ++i) expect.push_back(char(previous[17 + i]));
  for (int i = 0; i < 40; ++i) fixedLiteral(w, 'z'), expect.push_back('z');
  fixedEnd(w);
  uint32_t n;
  ASSERT_EQ(decode(w.finish(), n), DecoderOk);
  EXPECT_EQ(output(n), expect);
}

TEST_F(MszipDecoder, FillingTheSpaceEndsEvenWithoutAFinalBlock) {
  BitWriter w;
  w.bits(0, 1), w.bits(1, 2);
  fixedLiteral(w, 'z');
  for (int i = 0; i < 127; ++i) w.code(0xC5, 8), w.code(0, 5);  // 127 x 258 = 32766
  w.code(1, 7), w.code(0, 5);                                   // 3 more: one past the space
  uint32_t n;
  ASSERT_EQ(decode(w.finish(), n), DecoderOk);
  EXPECT_EQ(n, 32768u);
  EXPECT_EQ(output(n), Bytes(32768, 'z'));
}

// A length code of the fixed code (symbols 257..285) with its extra bits.
void fixedLength(BitWriter& w, unsigned length) {
  unsigned sym = 28;
  while (deflate::kLengthBase[sym] > length) --sym;
  unsigned symbol = 257 + sym;
  if (symbol < 280)
    w.code(symbol - 256, 7);
  else
    w.code(0xC0 + symbol - 280, 8);
  w.bits(length - deflate::kLengthBase[sym], deflate::kLengthExtra[sym]);
}

TEST_F(MszipDecoder, SeveralDeflateBlocksFillingOneCabinetBlock) {
  BitWriter w;
  Bytes expect;
  for (int b = 0; b < 3; ++b) {
    w.bits(0, 1), w.bits(0, 2), w.align(), w.bits(10000, 16), w.bits(uint16_t(~10000), 16);
    for (int i = 0; i < 10000; ++i) {
      uint8_t c = uint8_t(i * (b + 3));
      w.byte(c);
      expect.push_back(char(c));
    }
  }
  w.bits(1, 1), w.bits(1, 2);
  fixedLiteral(w, 'q');
  expect.push_back('q');
  unsigned left = 32768 - 30001;
  while (left > 0) {
    unsigned n = left > 258 + 3 ? 258 : left <= 258 ? left : left - 3;
    fixedLength(w, n);
    w.code(0, 5);  // distance 1
    left -= n;
  }
  fixedEnd(w);
  expect.resize(32768, 'q');
  uint32_t n;
  ASSERT_EQ(decode(w.finish(), n), DecoderOk);
  EXPECT_EQ(n, 32768u);
  EXPECT_EQ(output(n), expect);
}

TEST_F(MszipDecoder, TagAndInputSizeAreChecked) {
  uint8_t buf[40000] = {'C', 'K', 3, 0};
  uint32_t n = 32768;
  EXPECT_EQ(mszipDecoderOps().decodeBlock(decoder_, buf, 32781, window_.data(), n), DecoderBadSize);
  uint32_t saved = decoder_->tag;
  decoder_->tag = 0x12345678;
  EXPECT_EQ(mszipDecoderOps().decodeBlock(decoder_, buf, 4, window_.data(), n), DecoderWrongTag);
  EXPECT_EQ(mszipDecoderOps().resetDecoder(decoder_), DecoderWrongTag);
  EXPECT_EQ(mszipDecoderOps().destroyDecoder(decoder_), DecoderWrongTag);
  decoder_->tag = saved;
  EXPECT_EQ(mszipDecoderOps().resetDecoder(decoder_), DecoderOk);
}

// Code 16 repeats the length before it, and after a 17 or 18 run that
// length is 0. The header below codes 'a' and end-of-block with one bit each
// and every other length as runs; a 16 right after a zero run that followed
// the length 1 of 'a' must add zeros, not more codes of length 1 (which would
// over-subscribe the code). zlib's raw inflate reads the same stream to the
// same bytes.
TEST_F(MszipDecoder, RepeatAfterAZeroRunRepeatsZero) {
  struct Run {
    unsigned symbol;  // 16, 17 or 18
    unsigned count;
  };
  struct Case {
    const char* what;
    std::vector<Run> afterA;  // lengths 98..255: 158 zeros
  };
  const Case cases[] = {
      {"16 after 17", {{17, 10}, {16, 6}, {18, 138}, {17, 4}}},
      {"16 twice after 18", {{18, 138}, {16, 6}, {16, 6}, {17, 8}}},
  };
  // Code-length code: 16, 17, 18 of length 2, 0 and 1 of length 3.
  const uint8_t clen[19] = {3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2};
  auto clenCode = [](BitWriter& w, unsigned sym) {
    switch (sym) {
      case 16:
        return w.code(0, 2);
      case 17:
        return w.code(1, 2);
      case 18:
        return w.code(2, 2);
      case 0:
        return w.code(6, 3);
      default:
        return w.code(7, 3);
    }
  };
  auto run = [&](BitWriter& w, Run r) {
    clenCode(w, r.symbol);
    if (r.symbol == 16) w.bits(r.count - 3, 2);
    if (r.symbol == 17) w.bits(r.count - 3, 3);
    if (r.symbol == 18) w.bits(r.count - 11, 7);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    w.bits(1, 1), w.bits(2, 2);
    w.bits(0, 5), w.bits(0, 5), w.bits(18 - 4, 4);  // 257 + 1 lengths, 18 code-length lengths
    for (unsigned i = 0; i < 18; ++i) w.bits(clen[deflate::kCodeLengthOrder[i]], 3);
    run(w, {18, 97});  // 0..96
    clenCode(w, 1);    // 'a'
    for (Run r : c.afterA) run(w, r);
    clenCode(w, 1);                            // end of block
    clenCode(w, 0);                            // the one distance length: none
    for (int i = 0; i < 4; ++i) w.code(0, 1);  // 'a'
    w.code(1, 1);                              // end of block
    const Bytes block = w.finish();

    uint32_t n;
    ASSERT_EQ(decode(block, n), DecoderOk);
    EXPECT_EQ(output(n), "aaaa");

    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes raw = block.substr(2);
    char out[64];
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(Bytes(out, sizeof out - z.avail_out), "aaaa");
    inflateEnd(&z);
  }
}

// A folder of blocks made by zlib at every level, with the history primed,
// decodes block after block to the original, through the caller's buffer and
// in place.
TEST_F(MszipDecoder, ZlibBlocksAtEveryLevel) {
  Bytes data = textBytes(120000, 3) + randomBytes(50000, 4) + textBytes(70000, 5);
  for (const bool inPlace : {false, true}) {
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE(::testing::Message() << (inPlace ? "in place, " : "") << "level " << level);
      ASSERT_EQ(mszipDecoderOps().resetDecoder(decoder_), DecoderOk);
      for (size_t at = 0; at < data.size(); at += 32768) {
        size_t n = std::min<size_t>(32768, data.size() - at);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + at;
        size_t h = std::min<size_t>(at, 32768);
        Bytes block = mszipCompressBlock(p, n, p - h, h, level);
        ASSERT_LE(block.size(), 32780u);
        uint32_t produced;
        const uint8_t* out = window_.data();
        ASSERT_EQ(inPlace ? decodeInPlace(block, produced, out) : decode(block, produced),
                  DecoderOk)
            << at;
        ASSERT_EQ(produced, n);
        ASSERT_EQ(0, std::memcmp(out, p, n)) << at;
      }
    }
  }
}

// In place, the history is what the last block wrote and zeros after it, and
// all zeros after a reset: a match reaching before the block never reads a
// byte no block wrote.
TEST_F(MszipDecoder, InPlaceHistoryIsTheLastBlockThenZeros) {
  // Two full blocks first, so that both of the decoder's buffers hold bytes
  // that are not zeros.
  uint32_t n;
  const uint8_t* data;
  for (const char fill : {'x', 'y'}) {
    BitWriter w;
    w.bits(1, 1), w.bits(0, 2), w.align(), w.bits(32768, 16), w.bits(uint16_t(~32768), 16);
    for (int i = 0; i < 32768; ++i) w.byte(uint8_t(fill));
    ASSERT_EQ(decodeInPlace(w.finish(), n, data), DecoderOk);
    ASSERT_EQ(Bytes(data, data + n), Bytes(32768, fill));
  }
  Bytes first;
  for (int i = 0; i < 1000; ++i) first.push_back(char(i * 13 + 1));
  BitWriter w1;
  w1.bits(1, 1), w1.bits(0, 2), w1.align(), w1.bits(1000, 16), w1.bits(uint16_t(~1000), 16);
  for (char c : first) w1.byte(uint8_t(c));
  ASSERT_EQ(decodeInPlace(w1.finish(), n, data), DecoderOk);
  ASSERT_EQ(n, 1000u);
  ASSERT_EQ(Bytes(data, data + n), first);

  // 258 from the history's start, 258 from past its written part, then 200
  // straddling its end (from offset 900 of 32768 history bytes).
  BitWriter w2;
  w2.bits(1, 1), w2.bits(1, 2);
  w2.code(0xC5, 8), w2.code(29, 5), w2.bits(32768 - 24577, 13);
  w2.code(0xC5, 8), w2.code(29, 5), w2.bits(258 + 32768 - 1158 - 24577, 13);
  fixedLength(w2, 200), w2.code(29, 5), w2.bits(516 + 32768 - 900 - 24577, 13);
  fixedEnd(w2);
  Bytes expect = first.substr(0, 258) + Bytes(258, '\0') + first.substr(900) + Bytes(100, '\0');
  ASSERT_EQ(decodeInPlace(w2.finish(), n, data), DecoderOk);
  ASSERT_EQ(Bytes(data, data + n), expect);

  // A new folder: nothing before the block but zeros.
  ASSERT_EQ(mszipDecoderOps().resetDecoder(decoder_), DecoderOk);
  BitWriter w3;
  w3.bits(1, 1), w3.bits(1, 2);
  w3.code(0xC5, 8), w3.code(29, 5), w3.bits(32768 - 24577, 13);
  fixedEnd(w3);
  ASSERT_EQ(decodeInPlace(w3.finish(), n, data), DecoderOk);
  EXPECT_EQ(Bytes(data, data + n), Bytes(258, '\0'));
}

}  // namespace
}  // namespace pel::cab::testing
