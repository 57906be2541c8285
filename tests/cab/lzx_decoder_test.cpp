// The LZX operation set on streams made by the test encoder: round trips over
// every window size and block type, the repeated offsets, frame-spanning and
// odd-length uncompressed blocks, E8 translation and its frame limits, and
// hostile streams that must end in a data error.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "cab/decoder.h"
#include "cab/lzx_tables.h"
#include "support/lzx_test_encoder.h"
#include "support/lzx_test_support.h"

namespace pel::cab::lzxtest {
namespace {

uint16_t lzxType(unsigned exponent) {
  return static_cast<uint16_t>((exponent << 8) | MethodLzx);
}

RawFolder lzxFolder(unsigned exponent, const std::vector<RawBlock>& frames) {
  RawFolder folder;
  folder.typeWord = lzxType(exponent);
  folder.blocks = frames;
  return folder;
}

DecodeOutcome decodeFrames(unsigned exponent, const std::vector<RawBlock>& frames,
                           bool inPlace = false) {
  return decodeFolder(lzxDecoderOps(), lzxFolder(exponent, frames), inPlace);
}

// Text-like data with long and short repeats, some noise and x86-like calls.
Bytes sampleData(size_t size, uint32_t seed) {
  static const char* words[] = {"cabinet ", "folder ",  "window ", "frame ",    "block ",
                                "offset ",  "literal ", "match ",  "aligned\n", "verbatim, "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const uint32_t pick = rng() % 16;
    if (pick < 10) {
      for (const char* w = words[pick]; *w; ++w) out.push_back(static_cast<uint8_t>(*w));
    } else if (pick < 12) {
      out.push_back(0xE8);
      const uint32_t target = rng() % 200000;
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(target >> (8 * k)));
    } else if (pick < 14 && out.size() > 1000) {
      const size_t from = out.size() - 1 - rng() % 900;
      const size_t len = 3 + rng() % 300;
      for (size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
    } else {
      out.push_back(static_cast<uint8_t>(rng()));
    }
  }
  out.resize(size);
  return out;
}

TEST(LzxSizes, WindowExponentsFifteenToTwentyOneAreAccepted) {
  for (unsigned e = 0; e < 32; ++e) {
    uint32_t out = 32768, in = 0;
    const int status = lzxDecoderOps().querySizes(lzxType(e), out, in);
    if (e >= 15 && e <= 21) {
      EXPECT_EQ(status, DecoderOk) << e;
      EXPECT_EQ(in, 32768u + 6144u);
      EXPECT_EQ(out, 32768u);
    } else {
      EXPECT_EQ(status, DecoderBadWindow) << e;
    }
    DecoderHeader* dec = nullptr;
    const int created = lzxDecoderOps().createDecoder(heapCallbacks(), 32768, lzxType(e), &dec);
    EXPECT_EQ(created, e >= 15 && e <= 21 ? DecoderOk : DecoderBadWindow) << e;
    if (dec) {
      EXPECT_EQ(lzxDecoderOps().destroyDecoder(dec), DecoderOk);
    }
  }
  EXPECT_EQ(liveAllocations(), 0);
  // Main tree sizes follow from the slot counts: 496 symbols for 2^15, 656 for 2^21.
  EXPECT_EQ(lzx::kNumChars + 8 * lzx::positionSlots(15), 496u);
  EXPECT_EQ(lzx::kNumChars + 8 * lzx::positionSlots(21), 656u);
}

TEST(LzxOps, TagCountAndAllocationChecks) {
  const DecoderOps& ops = lzxDecoderOps();
  DecoderHeader* dec = nullptr;
  ASSERT_EQ(ops.createDecoder(heapCallbacks(), 32768, lzxType(16), &dec), DecoderOk);
  uint8_t in[16] = {}, out[32768];
  uint32_t count = 32769;
  EXPECT_EQ(ops.decodeBlock(dec, in, sizeof in, out, count), DecoderBadSize);
  EXPECT_EQ(count, 0u);
  DecoderHeader wrong{0x4349444D};
  count = 10;
  EXPECT_EQ(ops.decodeBlock(&wrong, in, sizeof in, out, count), DecoderWrongTag);
  EXPECT_EQ(ops.resetDecoder(&wrong), DecoderWrongTag);
  EXPECT_EQ(ops.destroyDecoder(&wrong), DecoderWrongTag);
  EXPECT_EQ(ops.destroyDecoder(dec), DecoderOk);
  EXPECT_EQ(liveAllocations(), 0);

  // A window that cannot be allocated: out of memory, nothing left behind.
  setAllocationLimit(1u << 20);
  dec = nullptr;
  EXPECT_EQ(ops.createDecoder(heapCallbacks(), 32768, lzxType(21), &dec), DecoderNoMemory);
  EXPECT_EQ(dec, nullptr);
  setAllocationLimit(0);
  EXPECT_EQ(liveAllocations(), 0);
}

struct RoundTrip {
  const char* name;
  unsigned exponent;
  BlockKind kind;
  uint32_t blockSize;
  uint32_t e8Size;
  bool runCodes;
  size_t size;
};

class LzxRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LzxRoundTrip, DecodesWhatWasEncoded) {
  const RoundTrip& c = GetParam();
  const Bytes data = sampleData(c.size, c.exponent * 7 + c.blockSize);
  EncodeOptions opt;
  opt.windowExponent = c.exponent;
  opt.e8Size = c.e8Size;
  opt.runCodes = c.runCodes;
  const auto frames = compress(data, opt, c.blockSize, c.kind);
  // Copied out, and left in the window (where E8 translation is undone
  // before the next frame reads its history).
  for (const bool inPlace : {false, true}) {
    const DecodeOutcome r = decodeFrames(c.exponent, frames, inPlace);
    ASSERT_EQ(r.status, DecoderOk) << "frame " << r.failedBlock << " in place " << inPlace;
    ASSERT_EQ(r.data.size(), data.size());
    EXPECT_TRUE(r.data == data) << "in place " << inPlace;
  }
  EXPECT_EQ(liveAllocations(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LzxRoundTrip,
    ::testing::Values(
        RoundTrip{"w15_verbatim_spanning", 15, BlockKind::Verbatim, 100000, 0, true, 150000},
        RoundTrip{"w16_aligned", 16, BlockKind::Aligned, 40000, 0, true, 120000},
        RoundTrip{"w17_uncompressed_odd", 17, BlockKind::Uncompressed, 33001, 0, true, 99001},
        RoundTrip{"w18_verbatim_no_runs", 18, BlockKind::Verbatim, 32768, 0, false, 70000},
        RoundTrip{"w19_aligned_e8", 19, BlockKind::Aligned, 65536, 12000000, true, 200000},
        RoundTrip{"w20_verbatim_e8_small_size", 20, BlockKind::Verbatim, 50000, 5000, true, 90000},
        RoundTrip{"w21_verbatim_short_blocks", 21, BlockKind::Verbatim, 777, 0, true, 40000},
        RoundTrip{"w16_uncompressed_e8", 16, BlockKind::Uncompressed, 32768, 70000, true, 80000}),
    [](const ::testing::TestParamInfo<RoundTrip>& p) { return std::string(p.param.name); });

// Each match kind in one stream: the three repeated offsets with their swaps,
// matches longer than 9 bytes (length tree), the longest match, overlapping
// runs, and a block of each type after one another.
TEST(LzxBlocks, RepeatedOffsetsAndBlockSequence) {
  std::vector<BlockPlan> plans(4);
  plans[0].kind = BlockKind::Verbatim;
  for (uint8_t c : std::string("abcdefghijklmnopqrstuvwxyz0123456789"))
    plans[0].tokens.push_back({0, 0, c});
  const Token tokens[] = {{4, 10, 0},  {5, 20, 0}, {3, 30, 0},  {6, 10, 0},   {6, 20, 0},
                          {7, 30, 0},  {3, 20, 0}, {257, 1, 0}, {12, 300, 0}, {200, 7, 0},
                          {2, 300, 0}, {9, 7, 0},  {10, 30, 0}, {2, 2, 0}};
  for (const Token& t : tokens) plans[0].tokens.push_back(t);
  plans[1].kind = BlockKind::Uncompressed;
  plans[1].raw = Bytes{'o', 'd', 'd'};
  plans[2].kind = BlockKind::Aligned;
  plans[2].tokens = {{0, 0, 'x'}, {20, 100, 0}, {8, 300, 0}, {30, 513, 0}, {4, 100, 0}};
  plans[3].kind = BlockKind::Uncompressed;
  plans[3].raw = Bytes(5, 'z');
  Bytes expected;
  const auto frames = encodeBlocks(EncodeOptions{}, plans, &expected);
  const DecodeOutcome r = decodeFrames(16, frames);
  ASSERT_EQ(r.status, DecoderOk);
  EXPECT_TRUE(r.data == expected);
}

// Match copies of every short shape: offsets 1 to 34 against lengths around
// the copy routine's piece sizes, overlapping their own output or not.
TEST(LzxBlocks, MatchCopiesOfEveryShortShape) {
  std::vector<BlockPlan> plans(1);
  std::mt19937 rng(11);
  for (int i = 0; i < 64; ++i) plans[0].tokens.push_back({0, 0, static_cast<uint8_t>(rng())});
  for (uint32_t off = 1; off <= 34; ++off) {
    for (uint32_t len : {2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 64u}) {
      plans[0].tokens.push_back({len, off, 0});
      plans[0].tokens.push_back({0, 0, static_cast<uint8_t>(rng())});
    }
  }
  for (uint32_t off : {16u, 40u, 257u, 1000u}) plans[0].tokens.push_back({257, off, 0});
  Bytes expected;
  const auto frames = encodeBlocks(EncodeOptions{}, plans, &expected);
  ASSERT_EQ(frames.size(), 1u);
  const DecodeOutcome r = decodeFrames(16, frames);
  ASSERT_EQ(r.status, DecoderOk);
  EXPECT_TRUE(r.data == expected);
}

// An uncompressed block's header sets R0..R2; the next block's matches use them.
TEST(LzxBlocks, UncompressedHeaderSetsRepeatedOffsets) {
  std::vector<BlockPlan> plans(2);
  plans[0].kind = BlockKind::Uncompressed;
  plans[0].raw = sampleData(501, 3);
  plans[0].overrideRepeats = true;
  plans[0].repeats[0] = 77;
  plans[0].repeats[1] = 5;
  plans[0].repeats[2] = 400;
  plans[1].kind = BlockKind::Verbatim;
  plans[1].tokens = {{9, 77, 0}, {3, 400, 0}, {11, 5, 0}, {0, 0, 'q'}};
  Bytes expected;
  const auto frames = encodeBlocks(EncodeOptions{}, plans, &expected);
  const DecodeOutcome r = decodeFrames(15, frames);
  ASSERT_EQ(r.status, DecoderOk);
  EXPECT_TRUE(r.data == expected);
}

// An odd uncompressed block that ends exactly at a frame's end: its pad byte
// opens the next frame, before the next block's header.
TEST(LzxBlocks, OddUncompressedBlockEndingAtFrameEnd) {
  std::vector<BlockPlan> plans(3);
  plans[0].kind = BlockKind::Verbatim;
  for (int i = 0; i < 11; ++i) plans[0].tokens.push_back({0, 0, static_cast<uint8_t>('a' + i)});
  plans[1].kind = BlockKind::Uncompressed;
  plans[1].raw = sampleData(32768 - 11, 9);
  plans[2].kind = BlockKind::Verbatim;
  plans[2].tokens = {{0, 0, '!'}, {100, 32768, 0}, {0, 0, '?'}};
  Bytes expected;
  const auto frames = encodeBlocks(EncodeOptions{}, plans, &expected);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].data[0], 0);  // the pad byte
  const DecodeOutcome r = decodeFrames(16, frames);
  ASSERT_EQ(r.status, DecoderOk);
  EXPECT_TRUE(r.data == expected);

  // Some writers leave the pad as the last byte of the frame the block ends
  // in; the next frame then starts with the header.
  auto moved = frames;
  moved[0].data.push_back(moved[1].data[0]);
  moved[1].data.erase(moved[1].data.begin());
  const DecodeOutcome m = decodeFrames(16, moved);
  ASSERT_EQ(m.status, DecoderOk);
  EXPECT_TRUE(m.data == expected);
}

// Matches whose source wraps past the window's end, and one with offset
// window - 3 (the largest a slot can code) at window position 300 of the
// second lap: the same bytes as a plain masked copy.
TEST(LzxBlocks, MatchSourcesWrappingTheWindow) {
  constexpr uint32_t kWindow = 1u << 15;
  std::vector<BlockPlan> plans(2);
  plans[0].kind = BlockKind::Uncompressed;
  plans[0].raw = sampleData(kWindow, 21);
  plans[1].kind = BlockKind::Verbatim;
  for (int i = 0; i < 5; ++i) plans[1].tokens.push_back({0, 0, static_cast<uint8_t>(i)});
  plans[1].tokens.push_back({20, 10, 0});    // source W-5 .. W-1, then 0 .. and fresh bytes
  plans[1].tokens.push_back({257, 200, 0});  // source wraps, overlapping its own output
  for (int i = 0; i < 18; ++i) plans[1].tokens.push_back({0, 0, static_cast<uint8_t>(0xE0 + i)});
  plans[1].tokens.push_back({257, kWindow - 3, 0});  // at position 300
  plans[1].tokens.push_back({40, kWindow - 300, 0});
  // Sources ahead of the destination, apart from it, of short lengths.
  for (uint32_t len : {2u, 3u, 5u, 9u, 16u, 17u})
    plans[1].tokens.push_back({len, kWindow - 1000, 0});
  Bytes expected;
  const auto frames = encodeBlocks(EncodeOptions{15}, plans, &expected);
  const DecodeOutcome r = decodeFrames(15, frames);
  ASSERT_EQ(r.status, DecoderOk);
  EXPECT_TRUE(r.data == expected);
}

// Two folders through one decoder: the reset clears history, repeated
// offsets and the E8 setting.
TEST(LzxBlocks, ResetStartsAFreshFolder) {
  EncodeOptions withE8;
  withE8.e8Size = 1000000;
  const Bytes a = sampleData(50000, 1), b = sampleData(40000, 2);
  const auto framesA = compress(a, withE8, 32768, BlockKind::Verbatim);
  const auto framesB = compress(b, EncodeOptions{}, 32768, BlockKind::Aligned);
  std::vector<RawBlock> both = framesA;
  const RawFolder folder = lzxFolder(16, framesA);
  const DecoderOps& ops = lzxDecoderOps();
  uint32_t outSize = 32768, inSize = 0;
  ASSERT_EQ(ops.querySizes(folder.typeWord, outSize, inSize), DecoderOk);
  DecoderHeader* dec = nullptr;
  ASSERT_EQ(ops.createDecoder(heapCallbacks(), outSize, folder.typeWord, &dec), DecoderOk);
  Bytes out(outSize);
  for (const auto* part : {&framesA, &framesB}) {
    ASSERT_EQ(ops.resetDecoder(dec), DecoderOk);
    Bytes got;
    for (const auto& f : *part) {
      Bytes in(f.data.begin(), f.data.end());
      in.resize(inSize);
      uint32_t count = f.uncompressedSize;
      ASSERT_EQ(
          ops.decodeBlock(dec, in.data(), static_cast<uint32_t>(f.data.size()), out.data(), count),
          DecoderOk);
      got.insert(got.end(), out.begin(), out.begin() + count);
    }
    EXPECT_TRUE(got == (part == &framesA ? a : b));
  }
  ASSERT_EQ(ops.destroyDecoder(dec), DecoderOk);
  EXPECT_EQ(liveAllocations(), 0);
}

// E8 translation, with the frame limits: only 0xE8 bytes at frame offsets
// below (frame length - 10) are translated; an 0xE8 in the last 10 bytes of a
// frame, and every byte of a frame of 10 bytes or fewer, come back as stored.
Bytes e8Frame(uint32_t length, std::initializer_list<uint32_t> at) {
  Bytes f(length, 0x90);
  for (uint32_t i : at) {
    f[i] = 0xE8;
    // Absolute target 0x100 as stored by an encoder.
    for (int k = 0; k < 4 && i + 1 + k < length; ++k)
      f[i + 1 + k] = k == 0 ? 0x00 : k == 1 ? 0x01 : 0;
  }
  return f;
}

TEST(LzxE8, TranslationStopsTenBytesBeforeTheFrameEnd) {
  struct Case {
    uint32_t length;
    uint32_t e8At;
    bool translated;
  };
  const Case cases[] = {{40, 0, true},   {40, 29, true}, {40, 30, false}, {40, 33, false},
                        {40, 35, false}, {11, 0, true},  {10, 0, false},  {6, 0, false}};
  for (const Case& c : cases) {
    std::vector<BlockPlan> plans(1);
    plans[0].kind = BlockKind::Uncompressed;
    plans[0].raw = e8Frame(c.length, {c.e8At});
    EncodeOptions opt;
    opt.e8Size = 0x10000;
    const auto frames = encodeBlocks(opt, plans);
    const DecodeOutcome r = decodeFrames(16, frames);
    ASSERT_EQ(r.status, DecoderOk);
    Bytes want = plans[0].raw;
    if (c.translated) {
      // Target 0x100 at stream position e8At: relative 0x100 - e8At.
      const uint32_t rel = 0x100 - c.e8At;
      for (int k = 0; k < 4; ++k) want[c.e8At + 1 + k] = static_cast<uint8_t>(rel >> (8 * k));
    }
    EXPECT_TRUE(r.data == want) << "length " << c.length << " at " << c.e8At;
  }
}

TEST(LzxE8, TargetsOutsideTheRangeAndNegativeTargets) {
  // Stored targets: in range (0x200 -> 0x200 - P), negative within -P (-> +size),
  // at or beyond the size and below -P (left alone).
  const int32_t size = 0x1000;
  const int32_t stored[] = {0x200, -5, size, size + 7, -100000};
  Bytes frame;
  for (int32_t v : stored) {
    frame.push_back(0xE8);
    for (int k = 0; k < 4; ++k) frame.push_back(static_cast<uint8_t>(uint32_t(v) >> (8 * k)));
    frame.push_back(0x90);
  }
  frame.resize(frame.size() + 10, 0x90);
  std::vector<BlockPlan> plans(1);
  plans[0].kind = BlockKind::Uncompressed;
  plans[0].raw = frame;
  EncodeOptions opt;
  opt.e8Size = size;
  const DecodeOutcome r = decodeFrames(16, encodeBlocks(opt, plans));
  ASSERT_EQ(r.status, DecoderOk);
  const int32_t want[] = {0x200 - 0, -5 + size, size, size + 7, -100000};
  for (size_t i = 0; i < 5; ++i) {
    const uint8_t* p = r.data.data() + i * 6 + 1;
    const int32_t got = static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) |
                                             (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
    EXPECT_EQ(got, want[i]) << i;
  }
}

// Frames 0 to 32767 after the reset are translated, later ones are not.
TEST(LzxE8, OnlyTheFirst32768FramesAreTranslated) {
  constexpr uint32_t kLen = 12;
  EncodeOptions opt;
  opt.e8Size = 0x7FFFFFFF;
  // Later frames continue the same uncompressed stream: 12 raw bytes each.
  const DecoderOps& ops = lzxDecoderOps();
  DecoderHeader* dec = nullptr;
  ASSERT_EQ(ops.createDecoder(heapCallbacks(), 32768, lzxType(15), &dec), DecoderOk);
  // One block of 32770 frames * 12 bytes, sent as uncompressed data.
  constexpr uint32_t kFrames = 32770;
  std::vector<BlockPlan> big(1);
  big[0].kind = BlockKind::Uncompressed;
  for (uint32_t i = 0; i < kFrames; ++i) {
    // The 0xE8 at offset 1, so its stream position is never 0.
    const Bytes f = e8Frame(kLen, {1});
    big[0].raw.insert(big[0].raw.end(), f.begin(), f.end());
  }
  const auto encoded = encodeBlocks(opt, big);
  // Re-cut the encoded stream into frames of 12 output bytes: the first frame
  // holds the header and the repeated offsets as well.
  Bytes stream;
  for (const auto& f : encoded) stream.insert(stream.end(), f.data.begin(), f.data.end());
  const size_t header = stream.size() - size_t{kFrames} * kLen;
  Bytes out(32768);
  size_t at = 0;
  for (uint32_t i = 0; i < kFrames; ++i) {
    const size_t take = (i == 0 ? header : 0) + kLen;
    uint32_t count = kLen;
    ASSERT_EQ(
        ops.decodeBlock(dec, stream.data() + at, static_cast<uint32_t>(take), out.data(), count),
        DecoderOk)
        << i;
    at += take;
    const bool changed = out[2] != 0x00 || out[3] != 0x01;
    if (i < 32768) {
      ASSERT_TRUE(changed) << "frame " << i;
    } else {
      ASSERT_FALSE(changed) << "frame " << i;
    }
  }
  ASSERT_EQ(ops.destroyDecoder(dec), DecoderOk);
}

// Frames left in the window: a frame that runs across the window's end comes
// back in the output buffer instead, and every frame matches what copying out
// gives, E8 translation included.
TEST(LzxInPlace, FramesAcrossTheWindowEndAndE8) {
  const Bytes data = sampleData(150000, 99);
  EncodeOptions opt;
  opt.windowExponent = 15;
  opt.e8Size = 12000000;
  std::vector<BlockPlan> plans(1);
  plans[0].kind = BlockKind::Uncompressed;
  plans[0].raw = data;
  Bytes stream;
  for (const auto& f : encodeBlocks(opt, plans))
    stream.insert(stream.end(), f.data.begin(), f.data.end());
  // Re-cut into frames of 1000 output bytes (the first holds the header too):
  // 2^15 is no multiple of 1000, so some frames wrap the window.
  constexpr uint32_t kLen = 1000;
  const size_t header = stream.size() - data.size();
  const DecoderOps& ops = lzxDecoderOps();
  DecoderHeader* copying = nullptr;
  DecoderHeader* inPlace = nullptr;
  ASSERT_EQ(ops.createDecoder(heapCallbacks(), 32768, lzxType(15), &copying), DecoderOk);
  ASSERT_EQ(ops.createDecoder(heapCallbacks(), 32768, lzxType(15), &inPlace), DecoderOk);
  Bytes outCopy(32768), outInPlace(32768);
  int wrapped = 0, translated = 0;
  size_t at = 0;
  for (uint32_t i = 0; at < stream.size(); ++i) {
    const size_t take = std::min<size_t>((i == 0 ? header : 0) + kLen, stream.size() - at);
    const uint32_t want = static_cast<uint32_t>(take - (i == 0 ? header : 0));
    uint32_t n1 = want, n2 = want;
    const uint8_t* got = nullptr;
    ASSERT_EQ(ops.decodeBlock(copying, stream.data() + at, uint32_t(take), outCopy.data(), n1),
              DecoderOk);
    ASSERT_EQ(ops.decodeBlockInPlace(inPlace, stream.data() + at, uint32_t(take), outInPlace.data(),
                                     n2, got),
              DecoderOk);
    ASSERT_EQ(n2, want);
    ASSERT_TRUE(std::equal(outCopy.begin(), outCopy.begin() + want, got)) << "frame " << i;
    if (got == outInPlace.data()) ++wrapped;
    const size_t from = at == 0 ? 0 : at - header;
    if (!std::equal(data.begin() + from, data.begin() + from + want, got)) ++translated;
    at += take;
  }
  EXPECT_GT(wrapped, 0);
  EXPECT_GT(translated, 0);
  EXPECT_EQ(ops.destroyDecoder(copying), DecoderOk);
  EXPECT_EQ(ops.destroyDecoder(inPlace), DecoderOk);
}

// Hand-made streams whose trees are all zero. Such a tree decodes symbol 0
// and reads no bits: an all-zero pre-tree leaves every length as it was, an
// all-zero main tree gives literal 0, an all-zero length tree adds 0 to a
// long match (length 9), an all-zero aligned tree gives aligned symbol 0.

// Writes LZX bit fields most significant bit first into 16-bit
// little-endian words.
class WordBits {
 public:
  void bits(uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      word_ = static_cast<uint16_t>((word_ << 1) | ((value >> i) & 1));
      if (++fill_ == 16) flush();
    }
  }
  Bytes finish() {
    if (fill_) bits(0, 16 - fill_);
    return out_;
  }

 private:
  void flush() {
    out_.push_back(static_cast<uint8_t>(word_));
    out_.push_back(static_cast<uint8_t>(word_ >> 8));
    word_ = 0;
    fill_ = 0;
  }
  Bytes out_;
  uint16_t word_ = 0;
  unsigned fill_ = 0;
};

void blockHeader(WordBits& w, uint32_t type, uint32_t length) {
  w.bits(type, 3);
  w.bits(length >> 16, 8), w.bits((length >> 8) & 0xFF, 8), w.bits(length & 0xFF, 8);
}

void zeroPreTree(WordBits& w) {
  for (int i = 0; i < 20; ++i) w.bits(0, 4);
}

// One run of tree lengths sent with a pre-tree in which code 0 (length
// unchanged) is the bit 0 and `delta` the bit 1; `marked` symbols get the delta.
void twoCodeRun(WordBits& w, unsigned first, unsigned last, unsigned delta,
                const std::vector<unsigned>& marked) {
  for (unsigned i = 0; i < 20; ++i) w.bits(i == 0 || i == delta ? 1 : 0, 4);
  for (unsigned sym = first; sym < last; ++sym)
    w.bits(std::find(marked.begin(), marked.end(), sym) != marked.end() ? 1 : 0, 1);
}

TEST(LzxAllZeroTrees, ZeroPreTreesGiveZeroBytes) {
  WordBits w;
  w.bits(0, 1);  // no E8 translation
  blockHeader(w, 1, 100);
  zeroPreTree(w), zeroPreTree(w), zeroPreTree(w);  // main tree (two runs), length tree
  const DecodeOutcome r = decodeFrames(16, {blockOf(w.finish(), 100)});
  ASSERT_EQ(r.status, DecoderOk);
  EXPECT_EQ(r.data, Bytes(100, 0));
}

TEST(LzxAllZeroTrees, UnchangedLengthsEmptyLengthTreeAndEmptyAlignedTree) {
  // Window 2^15: 496 main symbols. Main tree: 'A', 'B', 263 (repeated
  // offset R0, length header 7) and 329 (slot 9, header 1: 3 bytes, offset
  // 22 + 3 bits), each of length 2, coded 00, 01, 10, 11.
  constexpr unsigned kMainSymbols = 256 + 8 * 30;
  const std::vector<unsigned> used = {'A', 'B', 263, 329};
  WordBits w;
  w.bits(0, 1);
  // Block 1, verbatim: A B, then a long match of 9 from R0 = 1.
  blockHeader(w, 1, 11);
  twoCodeRun(w, 0, 256, 15, used);  // (0 - 15) mod 17 = 2
  twoCodeRun(w, 256, kMainSymbols, 15, used);
  zeroPreTree(w);   // length tree all zero
  w.bits(0b00, 2);  // A
  w.bits(0b01, 2);  // B
  w.bits(0b10, 2);  // 263: length 7 + 2 + (length tree: 0) = 9, offset R0 = 1
  // Block 2, verbatim: every pre-tree zero, so the trees stay as they were.
  blockHeader(w, 1, 11);
  zeroPreTree(w), zeroPreTree(w), zeroPreTree(w);
  w.bits(0b01, 2);  // B
  w.bits(0b00, 2);  // A
  w.bits(0b10, 2);  // 9 more A
  // Block 3, aligned with an all-zero aligned tree: slot 9 (3 extra bits)
  // reads no raw bits and aligned symbol 0: offset 22.
  blockHeader(w, 2, 15);
  w.bits(0, 8 * 3);
  zeroPreTree(w), zeroPreTree(w), zeroPreTree(w);
  w.bits(0b11, 2);  // 3 bytes from 22 back: position 0
  w.bits(0b00, 2);  // A
  w.bits(0b10, 2);  // 9 bytes from R0 = 22 back
  w.bits(0b01, 2);  // B
  w.bits(0b01, 2);  // B
  const DecodeOutcome r = decodeFrames(15, {blockOf(w.finish(), 37)});
  ASSERT_EQ(r.status, DecoderOk);
  const std::string text(r.data.begin(), r.data.end());
  EXPECT_EQ(text,
            "ABBBBBBBBBB"
            "BAAAAAAAAAA"
            "ABB"
            "A"
            "BBBBBBBBA"
            "BB");
}

// Hostile streams: each ends in a data error (count 0), never a crash; the
// sanitizer builds run these too.
struct Hostile {
  const char* name;
  std::vector<RawBlock> (*make)();
  unsigned exponent;
};

std::vector<RawBlock> literals(const char* text, BlockKind kind = BlockKind::Verbatim) {
  std::vector<BlockPlan> plans(1);
  plans[0].kind = kind;
  for (const char* p = text; *p; ++p) plans[0].tokens.push_back({0, 0, static_cast<uint8_t>(*p)});
  return encodeBlocks(EncodeOptions{}, plans);
}

std::vector<RawBlock> withBlockType(uint32_t type) {
  auto frames = literals("hello");
  // The first header: E8 bit 0, then 3 bits of block type at the top of word 0.
  uint16_t w = static_cast<uint16_t>(frames[0].data[0] | (frames[0].data[1] << 8));
  w = static_cast<uint16_t>((w & ~0x7000) | (type << 12));
  frames[0].data[0] = static_cast<uint8_t>(w);
  frames[0].data[1] = static_cast<uint8_t>(w >> 8);
  return frames;
}

std::vector<RawBlock> forcedMain(bool overSubscribed) {
  std::vector<BlockPlan> plans(1);
  plans[0].tokens = {{0, 0, 'a'}, {0, 0, 'b'}};
  plans[0].forceMainLengths.assign(256 + 8 * 32, 0);
  plans[0].forceMainLengths['a'] = 1;
  plans[0].forceMainLengths['b'] = overSubscribed ? 1 : 2;
  if (overSubscribed) plans[0].forceMainLengths['c'] = 1;
  return encodeBlocks(EncodeOptions{}, plans);
}

const Hostile kHostile[] = {
    {"block_type_0", [] { return withBlockType(0); }, 16},
    {"block_type_4", [] { return withBlockType(4); }, 16},
    {"block_type_7", [] { return withBlockType(7); }, 16},
    {"incomplete_main_tree", [] { return forcedMain(false); }, 16},
    {"oversubscribed_main_tree", [] { return forcedMain(true); }, 16},
    {"oversubscribed_aligned_tree",
     [] {
       std::vector<BlockPlan> plans(1);
       plans[0].kind = BlockKind::Aligned;
       plans[0].tokens = {{0, 0, 'a'}, {0, 0, 'b'}};
       plans[0].forceAlignedLengths = {1, 1, 1, 3, 3, 3, 3, 3};
       return encodeBlocks(EncodeOptions{}, plans);
     },
     16},
    {"aligned_tree_of_one_code",
     [] {
       std::vector<BlockPlan> plans(1);
       plans[0].kind = BlockKind::Aligned;
       plans[0].tokens = {{0, 0, 'a'}, {0, 0, 'b'}};
       plans[0].forceAlignedLengths = {1, 0, 0, 0, 0, 0, 0, 0};
       return encodeBlocks(EncodeOptions{}, plans);
     },
     16},
    {"match_before_start",
     [] {
       std::vector<BlockPlan> plans(1);
       plans[0].tokens = {{0, 0, 'a'}, {0, 0, 'b'}, {4, 100, 0}};
       return encodeBlocks(EncodeOptions{}, plans);
     },
     16},
    {"repeated_offset_before_start",
     [] {
       std::vector<BlockPlan> plans(1);
       plans[0].tokens = {{3, 1, 0}};  // R0 = 1 at position 0
       return encodeBlocks(EncodeOptions{}, plans);
     },
     16},
    {"zero_offset_from_uncompressed_header",
     [] {
       std::vector<BlockPlan> plans(2);
       plans[0].kind = BlockKind::Uncompressed;
       plans[0].raw = Bytes(10, 'u');
       plans[0].overrideRepeats = true;
       plans[0].repeats[0] = 0;
       plans[1].tokens = {{5, 0, 0}};
       return encodeBlocks(EncodeOptions{}, plans);
     },
     16},
    {"match_past_block_end",
     [] {
       std::vector<BlockPlan> plans(1);
       plans[0].tokens = {{0, 0, 'a'}, {0, 0, 'b'}, {0, 0, 'c'}, {20, 1, 0}};
       plans[0].declaredLength = 10;
       return encodeBlocks(EncodeOptions{}, plans);
     },
     16},
    {"match_past_frame_end",
     [] {
       std::vector<BlockPlan> plans(1);
       plans[0].tokens = {{0, 0, 'a'}, {0, 0, 'b'}, {0, 0, 'c'}, {20, 1, 0}};
       auto frames = encodeBlocks(EncodeOptions{}, plans);
       frames[0].uncompressedSize = 10;  // the frame ends inside the match
       return frames;
     },
     16},
    {"truncated_frame",
     [] {
       auto frames = compress(sampleData(30000, 5), EncodeOptions{}, 30000, BlockKind::Verbatim);
       frames[0].data.resize(frames[0].data.size() / 2);
       return frames;
     },
     16},
    {"empty_frame_input", [] { return std::vector<RawBlock>{blockOf({}, 1000)}; }, 16},
    {"uncompressed_block_too_short",
     [] {
       std::vector<BlockPlan> plans(1);
       plans[0].kind = BlockKind::Uncompressed;
       plans[0].raw = Bytes(301, 'x');
       auto frames = encodeBlocks(EncodeOptions{}, plans);
       frames[0].data.resize(frames[0].data.size() - 40);
       return frames;
     },
     16},
    {"uncompressed_header_cut",
     [] {
       std::vector<BlockPlan> plans(1);
       plans[0].kind = BlockKind::Uncompressed;
       plans[0].raw = Bytes(3, 'x');
       auto frames = encodeBlocks(EncodeOptions{}, plans);
       frames[0].data.resize(8);
       return frames;
     },
     16},
    {"declared_block_longer_than_data",
     [] {
       std::vector<BlockPlan> plans(1);
       plans[0].tokens = {{0, 0, 'a'}, {0, 0, 'b'}};
       plans[0].declaredLength = 5000;
       auto frames = encodeBlocks(EncodeOptions{}, plans);
       frames[0].uncompressedSize = 5000;
       return frames;
     },
     16},
};

class LzxHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(LzxHostile, EndsInADataError) {
  const DecodeOutcome r = decodeFrames(GetParam().exponent, GetParam().make());
  EXPECT_EQ(r.status, DecoderDataError);
  EXPECT_EQ(liveAllocations(), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, LzxHostile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& p) {
                           return std::string(p.param.name);
                         });

// After a failed frame nothing more decodes until the next reset, which
// brings the decoder back.
TEST(LzxHostileState, FailedFrameStaysFailedUntilReset) {
  const DecoderOps& ops = lzxDecoderOps();
  DecoderHeader* dec = nullptr;
  ASSERT_EQ(ops.createDecoder(heapCallbacks(), 32768, lzxType(16), &dec), DecoderOk);
  const auto bad = withBlockType(5);
  const auto good = literals("fine");
  Bytes in(38912), out(32768);
  auto run = [&](const RawBlock& f) {
    std::copy(f.data.begin(), f.data.end(), in.begin());
    uint32_t count = f.uncompressedSize;
    return ops.decodeBlock(dec, in.data(), static_cast<uint32_t>(f.data.size()), out.data(), count);
  };
  EXPECT_EQ(run(bad[0]), DecoderDataError);
  EXPECT_EQ(run(good[0]), DecoderDataError);
  ASSERT_EQ(ops.resetDecoder(dec), DecoderOk);
  EXPECT_EQ(run(good[0]), DecoderOk);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "fine");
  ASSERT_EQ(ops.destroyDecoder(dec), DecoderOk);
}

}  // namespace
}  // namespace pel::cab::lzxtest
