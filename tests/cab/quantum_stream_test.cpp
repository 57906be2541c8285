// Quantum streams made by the test encoder: round trips that show the
// window wrapping, matches at the start of the window and of history, long
// and far matches, model rescales and frame boundaries, in memory and in a
// spill file; and streams that must be refused.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cab/quantum.h"
#include "support/quantum_test_encoder.h"
#include "support/quantum_test_support.h"

namespace pel::cab {
namespace {

using namespace qtmtest;

// The type word ORs MethodQuantum with the window exponent shifted into the high byte; exponent
// 15, for example, adds 0x0F00.
uint16_t typeWord(unsigned exponent) {
  return uint16_t(MethodQuantum | (exponent << 8));
}

// Builds one folder whose blocks are the frames in order, each block paired with its frame's
// uncompressed size, so that decodeFolder sees the same layout a cabinet folder would have.
RawFolder folderOf(unsigned exponent, const std::vector<QuantumFrame>& frames) {
  RawFolder f;
  f.typeWord = typeWord(exponent);
  for (const QuantumFrame& fr : frames) f.blocks.push_back(blockOf(fr.data, fr.uncompressed));
  return f;
}

// The bytes a list of items stands for.
std::vector<uint8_t> expand(const std::vector<QuantumItem>& items) {
  std::vector<uint8_t> out;
  for (const QuantumItem& it : items) {
    // Length 0 marks a literal. Otherwise the match copies `length` bytes from `offset` back, one
    // byte at a time, so an overlapping match repeats bytes it has just written: 'z' followed by
    // match(259, 1) gives 260 'z's.
    if (it.length == 0) {
      out.push_back(it.literal);
    } else {
      for (uint32_t k = 0; k < it.length; ++k) out.push_back(out[out.size() - it.offset]);
    }
  }
  return out;
}

// Whole words are drawn from a seeded generator, and the last word is cut short so that the result
// has exactly `size` bytes and is the same on every run.
std::vector<uint8_t> textData(size_t size, uint32_t seed) {
  static const char* words[] = {"quantum ", "window ", "frame ", "model\n", "slot ",
                                "cabinet ", "the ",    "of ",    "and ",    "a "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> d;
  while (d.size() < size) {
    for (const char* w = words[rng() % 10]; *w != 0 && d.size() < size; ++w)
      d.push_back(uint8_t(*w));
  }
  return d;
}

std::vector<uint8_t> randomData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> d(size);
  for (auto& b : d) b = uint8_t(rng());
  return d;
}

// Mostly two byte values, now and then anything: literal models rescale and
// re-sort many times.
std::vector<uint8_t> skewedData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> d(size);
  // One byte in eight is random; the rest are split between 'x' and 0xC1.
  for (auto& b : d) b = rng() % 8 == 0 ? uint8_t(rng()) : uint8_t(rng() % 2 ? 'x' : 0xC1);
  return d;
}

// A random block, text, then the same block again about `distance` bytes on.
std::vector<uint8_t> farRepeat(size_t block, size_t distance, uint32_t seed) {
  // The result is distance + block bytes long, and the second copy begins exactly `distance` bytes
  // after the first, so `distance` must be at least `block`. For example, farRepeat(8000, 1600000,
  // 7) gives 1608000 bytes whose repeat lies 1600000 back, inside the 2 MiB window of exponent 21.
  std::vector<uint8_t> d = randomData(block, seed);
  std::vector<uint8_t> gap = textData(distance - block, seed + 1);
  std::vector<uint8_t> again(d);
  d.insert(d.end(), gap.begin(), gap.end());
  d.insert(d.end(), again.begin(), again.end());
  return d;
}

// Every test starts with the default allocation policy and an empty spill record. TearDown fails
// the test if any allocation or handle outlives it, so a decoder that leaks is caught by the test
// that caused the leak.
class QuantumStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    setAllocPolicy({});
    clearSpillOpens();
  }
  void TearDown() override {
    setAllocPolicy({});
    EXPECT_EQ(liveAllocations(), 0);
    EXPECT_EQ(openHandles(), 0);
  }

  // Decodes in memory and, for windows of a page or more, with the window
  // in a spill file of a few cached pages; both must give `expected`.
  void expectRoundTrip(const std::string& what, unsigned exponent,
                       const std::vector<QuantumFrame>& frames,
                       const std::vector<uint8_t>& expected) {
    const RawFolder folder = folderOf(exponent, frames);
    DecodeOutcome memory = decodeFolder(quantumDecoderOps(), folder);
    ASSERT_TRUE(memory.ok) << what << ": status " << memory.status << " at block "
                           << memory.failedBlock;
    EXPECT_FALSE(memory.spilled);
    EXPECT_TRUE(memory.bytes == expected) << what << ": memory window differs";
    // A window of 2^12 = 4096 bytes is one spill page, and smaller windows have no spill fallback,
    // so they are checked in memory only.
    if (exponent < 12) return;
    // This policy refuses the window's own allocation, forcing the spill file, and caches only
    // three pages, so pages move in and out of the file during the decode.
    setAllocPolicy({1u << exponent, 1, 3, false, false});
    DecodeOutcome spilled = decodeFolder(quantumDecoderOps(), folder);
    setAllocPolicy({});
    ASSERT_TRUE(spilled.ok) << what << ": spill status " << spilled.status << " at block "
                            << spilled.failedBlock;
    EXPECT_TRUE(spilled.spilled) << what;
    EXPECT_TRUE(spilled.bytes == expected) << what << ": spill window differs";
  }
};

TEST_F(QuantumStreams, EncodedDataRoundTrips) {
  struct Case {
    const char* name;
    unsigned exponent;
    std::vector<uint8_t> data;
    uint32_t frameSize;
  };
  // 90000 bytes of text in a 1024-byte window wrap the window many times inside each 32768-byte
  // frame. A frame size of 32767 puts boundaries at odd positions, and a frame size of 1 puts a
  // boundary after every byte.
  const Case cases[] = {
      {"text-w10-window-wraps-inside-frames", 10, textData(90000, 1), 32768},
      {"text-w10-small-frames", 10, textData(9000, 2), 1000},
      {"random-w12-literals-only", 12, randomData(40000, 3), 32768},
      {"skewed-w13-rescales-and-resorts", 13, skewedData(120000, 4), 32768},
      {"text-w15-odd-frames", 15, textData(100000, 5), 32767},
      {"far-repeat-w17", 17, farRepeat(6000, 120000, 6), 32768},
      {"far-repeat-w21", 21, farRepeat(8000, 1600000, 7), 32768},
      {"single-byte-frames-w14", 14, textData(40, 8), 1},
  };
  for (const Case& c : cases) {
    expectRoundTrip(c.name, c.exponent, quantumCompress(c.data, c.exponent, c.frameSize), c.data);
    // An ASSERT inside expectRoundTrip returns only from the helper, so this check stops the loop
    // after the first fatal failure.
    if (HasFatalFailure()) return;
  }
}

TEST_F(QuantumStreams, HandMadeItemsRoundTrip) {
  using I = QuantumItem;
  // The 1024 literals fill exactly the 1024-byte window of exponent 10. Each match below is
  // written as match(length, offset).
  std::vector<QuantumItem> wrapAtFullWindow;
  for (int i = 0; i < 1024; ++i) wrapAtFullWindow.push_back(I::byte(uint8_t(i * 7 + (i >> 3))));
  wrapAtFullWindow.push_back(I::match(5, 1024));    // the byte one window back
  wrapAtFullWindow.push_back(I::match(200, 1000));  // source and destination wrap
  wrapAtFullWindow.push_back(I::match(259, 1));     // longest run

  std::vector<QuantumItem> acrossWindowEnd;
  // After 1020 literals, the 50-byte match writes positions 1020 to 1069 and crosses the window
  // end at 1024. The next match, at position 1070, reads from 1010 onwards, so its source crosses
  // the end instead.
  for (int i = 0; i < 1020; ++i) acrossWindowEnd.push_back(I::byte(uint8_t(i)));
  acrossWindowEnd.push_back(I::match(50, 700));  // destination crosses the end
  acrossWindowEnd.push_back(I::match(40, 60));   // source crosses the end

  struct Case {
    const char* name;
    unsigned exponent;
    std::vector<QuantumItem> items;
  };
  // In the first case, after 'abcd', match(4, 4) and then match(3, 8) both read from position 0,
  // the first byte of history. One byte further back is refused, as the refusals below show.
  const Case cases[] = {
      {"match-reaching-the-first-byte",
       10,
       {I::byte('a'), I::byte('b'), I::byte('c'), I::byte('d'), I::match(4, 4), I::match(3, 8)}},
      {"overlapping-run", 12, {I::byte('z'), I::match(259, 1), I::match(3, 1), I::match(4, 2)}},
      {"length-slots-every-extra",
       16,
       {I::byte(1), I::byte(2), I::match(5, 2), I::match(6, 3), I::match(19, 5), I::match(35, 9),
        I::match(100, 17), I::match(258, 33), I::match(259, 300)}},
      {"full-window-offset-and-wrap", 10, wrapAtFullWindow},
      {"matches-across-window-end", 10, acrossWindowEnd},
  };
  for (const Case& c : cases) {
    // A fresh encoder per case starts from the same initial models and empty window that a newly
    // created decoder starts from.
    QuantumTestEncoder enc(c.exponent);
    const std::vector<uint8_t> expected = expand(c.items);
    // The whole item list goes into one frame, whose uncompressed size is the length of the
    // expanded bytes.
    std::vector<QuantumFrame> frames{{enc.encodeFrame(c.items), uint32_t(expected.size())}};
    expectRoundTrip(c.name, c.exponent, frames, expected);
    if (HasFatalFailure()) return;
  }
}

TEST_F(QuantumStreams, ModelsAndWindowCarryOverFramesButResetAtAFolder) {
  // Two frames: the second reuses the first frame's bytes and models.
  const std::vector<uint8_t> data = textData(50000, 9);
  // 50000 bytes cut into frames of 25000 give exactly two frames, which the assertion below
  // checks.
  const std::vector<QuantumFrame> frames = quantumCompress(data, 15, 25000);
  ASSERT_EQ(frames.size(), 2u);
  const DecoderOps& ops = quantumDecoderOps();
  DecoderHeader* d = nullptr;
  ASSERT_EQ(ops.createDecoder(testCallbacks(), 32768, typeWord(15), &d), DecoderOk);
  std::vector<uint8_t> out(32768);
  for (int folder = 0; folder < 2; ++folder) {
    // The second pass over the same frames decodes identically only if the reset restores the
    // initial models and history.
    ASSERT_EQ(ops.resetDecoder(d), DecoderOk);
    std::vector<uint8_t> got;
    for (const QuantumFrame& f : frames) {
      // count goes in as the frame's expected size and comes back as the number of bytes produced.
      uint32_t count = f.uncompressed;
      ASSERT_EQ(ops.decodeBlock(d, f.data.data(), uint32_t(f.data.size()), out.data(), count),
                DecoderOk);
      EXPECT_EQ(count, f.uncompressed);
      got.insert(got.end(), out.begin(), out.begin() + count);
    }
    EXPECT_TRUE(got == data) << "folder " << folder;
  }
  // Without a reset the second frame alone meets models that moved on.
  std::vector<QuantumFrame> second{frames[1]};
  uint32_t count = second[0].uncompressed;
  // After a reset, frame two alone meets initial models and an empty window rather than the state
  // frame one left. The decode therefore either fails or yields different bytes, and which of the
  // two happens depends on the stream, so either is accepted.
  ASSERT_EQ(ops.resetDecoder(d), DecoderOk);
  int rc =
      ops.decodeBlock(d, second[0].data.data(), uint32_t(second[0].data.size()), out.data(), count);
  EXPECT_TRUE(rc != DecoderOk ||
              !std::equal(out.begin(), out.begin() + count, data.begin() + 25000));
  EXPECT_EQ(ops.destroyDecoder(d), DecoderOk);
}

// One frame that the decoder must refuse with a data error.
struct Refusal {
  const char* name;
  unsigned exponent;
  std::vector<uint8_t> input;
  uint32_t count;
};

std::vector<Refusal> refusals() {
  using I = QuantumItem;
  std::vector<Refusal> r;
  // Between frames the encoder is reset, so each frame is coded from the initial models that the
  // decoder of each pass in the test below starts with.
  QuantumTestEncoder enc(12);
  // A match one byte before the start of history.
  r.push_back({"match-before-history", 12,
               enc.encodeFrame({I::byte('a'), I::byte('b'), I::match(3, 3)}), 5});
  enc.reset();
  r.push_back({"match-at-folder-start", 12, enc.encodeFrame({I::match(4, 1), I::byte('x')}), 5});
  enc.reset();
  // Items for 10 bytes in a frame of 8: the match runs past its end.
  r.push_back({"match-past-frame-end", 12,
               enc.encodeFrame({I::byte(1), I::byte(2), I::byte(3), I::byte(4), I::byte(5),
                                I::byte(6), I::match(4, 6)}),
               8});
  // A frame whose coded bytes stop before its last bytes are produced.
  const std::vector<uint8_t> text = textData(20000, 10);
  std::vector<QuantumFrame> whole = quantumCompress(text, 15);
  std::vector<uint8_t> cut(whole[0].data.begin(),
                           whole[0].data.begin() + long(whole[0].data.size() / 2));
  r.push_back({"frame-cut-in-half", 15, cut, whole[0].uncompressed});
  std::vector<uint8_t> shortByTwo(whole[0].data.begin(), whole[0].data.end() - 2);
  r.push_back({"frame-short-by-two-bytes", 15, shortByTwo, whole[0].uncompressed});
  // The empty frame claims 100 bytes and supplies no coded input; the one-byte frame claims 1 byte
  // from a single input byte.
  r.push_back({"empty-frame", 15, {}, 100});
  r.push_back({"one-byte-frame", 15, {0x41}, 1});
  return r;
}

TEST_F(QuantumStreams, HostileFramesAreDataErrors) {
  const DecoderOps& ops = quantumDecoderOps();
  for (const Refusal& c : refusals()) {
    for (bool spill : {false, true}) {
      // In the spill pass the window's allocation is refused, so the same refusals are also
      // checked through the paged window.
      if (spill) setAllocPolicy({1u << c.exponent, 1, 3, false, false});
      DecoderHeader* d = nullptr;
      ASSERT_EQ(ops.createDecoder(testCallbacks(), 32768, typeWord(c.exponent), &d), DecoderOk);
      EXPECT_EQ(quantumUsesSpillWindow(d), spill);
      // The output is prefilled with 0xEE, so any byte written past the frame's count shows up in
      // the loop below.
      std::vector<uint8_t> out(32768, 0xEE);
      uint32_t count = c.count;
      EXPECT_EQ(ops.decodeBlock(d, c.input.data(), uint32_t(c.input.size()), out.data(), count),
                DecoderDataError)
          << c.name << (spill ? " (spill)" : "");
      // Nothing is written past the frame's count.
      for (size_t k = c.count; k < out.size(); ++k) ASSERT_EQ(out[k], 0xEE) << c.name;
      // The folder is lost until the next reset ...
      const std::vector<uint8_t> good =
          QuantumTestEncoder(c.exponent).encodeFrame({QuantumItem::byte('q')});
      // decodeBlock overwrote count, so it is set again for the one-byte frame.
      count = 1;
      // Even a well-formed frame is refused after a data error until the decoder is reset.
      EXPECT_EQ(ops.decodeBlock(d, good.data(), uint32_t(good.size()), out.data(), count),
                DecoderDataError)
          << c.name;
      // ... after which a new folder decodes.
      ASSERT_EQ(ops.resetDecoder(d), DecoderOk);
      count = 1;
      EXPECT_EQ(ops.decodeBlock(d, good.data(), uint32_t(good.size()), out.data(), count),
                DecoderOk)
          << c.name;
      EXPECT_EQ(out[0], 'q');
      EXPECT_EQ(ops.destroyDecoder(d), DecoderOk);
      // The policy is reset at the end of each iteration, so the memory pass of the next case is
      // not forced to spill.
      setAllocPolicy({});
    }
  }
}

// Exponents outside 10 to 21 are refused. An output size of 0, or one above 32768, becomes 32768,
// while 16384 is kept. In both rows the input bound is the output size plus 10240: 32768 gives
// 43008 and 16384 gives 26624.
TEST(QuantumOps, QuerySizesChecksTheWindowAndBoundsTheFrame) {
  struct Row {
    unsigned exponent;
    uint32_t outputIn;
    int status;
    uint32_t outputOut, input;
  };
  const Row rows[] = {
      {9, 32768, DecoderBadWindow, 0, 0},   {22, 32768, DecoderBadWindow, 0, 0},
      {0, 32768, DecoderBadWindow, 0, 0},   {31, 32768, DecoderBadWindow, 0, 0},
      {10, 32768, DecoderOk, 32768, 43008}, {21, 32768, DecoderOk, 32768, 43008},
      {15, 0, DecoderOk, 32768, 43008},     {15, 40000, DecoderOk, 32768, 43008},
      {15, 16384, DecoderOk, 16384, 26624},
  };
  for (const Row& r : rows) {
    uint32_t out = r.outputIn, in = 0;
    EXPECT_EQ(quantumDecoderOps().querySizes(typeWord(r.exponent), out, in), r.status)
        << r.exponent;
    if (r.status == DecoderOk) {
      EXPECT_EQ(out, r.outputOut);
      EXPECT_EQ(in, r.input);
    }
  }
}

TEST(QuantumOps, EveryOperationChecksTheTag) {
  const DecoderOps& ops = quantumDecoderOps();
  // The header carries a tag other than kQuantumTag, and the last check confirms that no operation
  // wrote to it.
  DecoderHeader foreign{0x4349444C};
  uint8_t buf[4] = {};
  uint32_t count = 1;
  EXPECT_EQ(ops.decodeBlock(&foreign, buf, 4, buf, count), DecoderWrongTag);
  EXPECT_EQ(ops.resetDecoder(&foreign), DecoderWrongTag);
  EXPECT_EQ(ops.destroyDecoder(&foreign), DecoderWrongTag);
  EXPECT_EQ(ops.decodeBlock(nullptr, buf, 4, buf, count), DecoderWrongTag);
  EXPECT_EQ(foreign.tag, 0x4349444Cu);
}

TEST(QuantumOps, CreateRefusesBadWindowsAndFramesAboveCapacity) {
  const DecoderOps& ops = quantumDecoderOps();
  // d starts out non-null, so the check that follows proves a failed create stores nullptr.
  DecoderHeader* d = reinterpret_cast<DecoderHeader*>(&d);
  EXPECT_EQ(ops.createDecoder(testCallbacks(), 32768, typeWord(9), &d), DecoderBadWindow);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(ops.createDecoder(testCallbacks(), 32768, typeWord(22), &d), DecoderBadWindow);
  // An output capacity of 4096 is accepted even with a 2 MiB window, but a frame of 4097 bytes
  // then exceeds it and is refused with DecoderBadSize.
  ASSERT_EQ(ops.createDecoder(testCallbacks(), 4096, typeWord(21), &d), DecoderOk);
  EXPECT_EQ(d->tag, kQuantumTag);
  std::vector<uint8_t> in(8), out(8192);
  uint32_t count = 4097;
  EXPECT_EQ(ops.decodeBlock(d, in.data(), 8, out.data(), count), DecoderBadSize);
  EXPECT_EQ(ops.destroyDecoder(d), DecoderOk);
  EXPECT_EQ(liveAllocations(), 0);
}

// The same setup and leak checks as QuantumStreams, for tests that only create and destroy
// decoders.
class QuantumSpill : public ::testing::Test {
 protected:
  void SetUp() override {
    setAllocPolicy({});
    clearSpillOpens();
  }
  void TearDown() override {
    setAllocPolicy({});
    EXPECT_EQ(liveAllocations(), 0);
    EXPECT_EQ(openHandles(), 0);
  }
};

TEST_F(QuantumSpill, OpensStarWithTheWindowSizeAndClosesOnDestroy) {
  setAllocPolicy({1u << 16, 1, -1, false, false});
  DecoderHeader* d = nullptr;
  ASSERT_EQ(quantumDecoderOps().createDecoder(testCallbacks(), 32768, typeWord(16), &d), DecoderOk);
  EXPECT_TRUE(quantumUsesSpillWindow(d));
  // Exactly one spill file is opened, recorded with the window's size of 65536. It stays open
  // while the decoder lives, and TearDown's handle count shows that destroy closed it.
  ASSERT_EQ(spillOpens().size(), 1u);
  EXPECT_EQ(spillOpens()[0], 1u << 16);
  EXPECT_EQ(openHandles(), 1);
  EXPECT_EQ(quantumDecoderOps().destroyDecoder(d), DecoderOk);
}

TEST_F(QuantumSpill, CreationFailsCleanlyWithoutWindowOrSpill) {
  struct Case {
    const char* name;
    unsigned exponent;
    TestAllocPolicy policy;
  };
  // The cases are: the spill open is refused; only 2 of the 8 pages of a 32 KiB window are
  // granted; no page is granted at all; and a 2048-byte window, too small to spill, is refused.
  // Each must fail without leaving any allocation or handle behind.
  const Case cases[] = {
      {"open-refused", 15, {1u << 15, -1, -1, true, false}},
      {"two-pages-of-eight", 15, {1u << 15, -1, 2, false, false}},
      {"no-page-at-all", 12, {1u << 12, 1, 0, false, false}},
      {"window-below-a-page", 11, {1u << 11, -1, -1, false, false}},
  };
  for (const Case& c : cases) {
    setAllocPolicy(c.policy);
    DecoderHeader* d = nullptr;
    EXPECT_EQ(quantumDecoderOps().createDecoder(testCallbacks(), 32768, typeWord(c.exponent), &d),
              DecoderNoMemory)
        << c.name;
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(liveAllocations(), 0) << c.name;
    EXPECT_EQ(openHandles(), 0) << c.name;
  }
}

TEST_F(QuantumSpill, FailingSpillFileIsADataError) {
  // Three cached pages of a 64 KiB window: the fourth page pushes one out.
  const std::vector<uint8_t> data = textData(30000, 11);
  // 30000 bytes span eight 4096-byte pages of the 64 KiB window. With three cached pages, the
  // fourth page written forces one out to the spill file, whose failure then surfaces as a data
  // error.
  const std::vector<QuantumFrame> frames = quantumCompress(data, 16);
  setAllocPolicy({1u << 16, 1, 3, false, true});
  DecodeOutcome r = decodeFolder(quantumDecoderOps(), folderOf(16, frames));
  EXPECT_TRUE(r.spilled);
  EXPECT_EQ(r.status, DecoderDataError);
}

}  // namespace
}  // namespace pel::cab
