// The LZX and Quantum encoders against our own decoders, frame by frame:
// every window and level, data of every kind, frames of odd sizes.
#include <gtest/gtest.h>

#include "cabwriter/lzx_encoder.h"
#include "cabwriter/quantum_encoder.h"
#include "encoder_test_support.h"

namespace pel::cab {
namespace {

using enctest::Folder;

// Cuts data into frames whose sizes cycle through frameSizes (32768 when empty), calling encode
// once per frame with its output recorded immediately; 40000 bytes with {7, 32767} give 7, 32767
// and 7226.
template <class Encode>
Folder encodeFrames(const Bytes& data, const std::vector<uint32_t>& frameSizes, Encode encode) {
  Folder f;
  size_t pos = 0;
  size_t k = 0;
  while (pos < data.size()) {
    uint32_t n = frameSizes.empty() ? 32768 : frameSizes[k++ % frameSizes.size()];
    if (n > data.size() - pos) n = uint32_t(data.size() - pos);
    Bytes out;
    encode(reinterpret_cast<const uint8_t*>(data.data()) + pos, n, out);
    f.frames.push_back(out);
    f.sizes.push_back(n);
    pos += n;
  }
  return f;
}

// Frames of the given sizes (repeating; default 32768) through the encoder,
// the blocks taken as they become ready.
Folder runLzx(LzxEncoder& enc, const Bytes& data, const std::vector<uint32_t>& sizes = {}) {
  Folder f;
  uint32_t size = 0;
  Bytes out;
  // takeFrame may hold frames back past the encodeFrame call that produced them, so output is
  // drained after each frame and again after finish.
  auto drain = [&] {
    while (enc.takeFrame(out, size)) {
      f.frames.push_back(out);
      f.sizes.push_back(size);
    }
  };
  size_t pos = 0;
  for (size_t k = 0; pos < data.size(); ++k) {
    uint32_t n = sizes.empty() ? 32768 : sizes[k % sizes.size()];
    if (n > data.size() - pos) n = uint32_t(data.size() - pos);
    enc.encodeFrame(reinterpret_cast<const uint8_t*>(data.data()) + pos, n);
    pos += n;
    drain();
  }
  // finish flushes frames still held by the encoder; without it the folder would come up short.
  enc.finish();
  drain();
  return f;
}

Folder lzxFolder(const Bytes& data, LzxEncoderOptions o, std::vector<uint32_t> sizes = {}) {
  LzxEncoder enc(o);
  enc.reset();
  return runLzx(enc, data, sizes);
}

size_t totalSize(const Folder& f) {
  size_t n = 0;
  for (const Bytes& b : f.frames) n += b.size();
  return n;
}

// Type word 3 with the window bits in the high byte: w = 16 gives 0x1003.
uint16_t lzxType(unsigned w) {
  return uint16_t(3 | (w << 8));
}
// Type word 2, level in bits 4 to 7, window in the high byte: w = 12, level 4 gives 0x0C42.
uint16_t quantumType(unsigned w, int level) {
  return uint16_t(2 | (level << 4) | (w << 8));
}

TEST(LzxEncoder, EveryWindowAndLevelRoundTrips) {
  const Bytes data = enctest::mixedData(400000, 1);
  for (unsigned w = 15; w <= 21; ++w) {
    for (int level = 1; level <= 3; ++level) {
      SCOPED_TRACE("window " + std::to_string(w) + " level " + std::to_string(level));
      const Folder f = lzxFolder(data, {w, level, 12000000});
      const auto back = enctest::decodeFolder(lzxDecoderOps(), lzxType(w), f);
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(*back == data);
      EXPECT_LT(totalSize(f), data.size() * 3 / 4);
    }
  }
}

TEST(LzxEncoder, DataKindsAndFrameShapes) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<uint32_t> sizes;
    uint32_t e8;
  };
  // The fourth field is the option passed third to the encoder; two cases pass 0.
  const Case cases[] = {
      {"one byte", "x", {}, 12000000},
      {"short frames", enctest::textData(5000, 2), {1, 2, 3, 7, 11, 100}, 12000000},
      {"calls, translated", enctest::callData(300000, 3), {}, 12000000},
      {"calls, no translation", enctest::callData(100000, 4), {}, 0},
      {"calls, small translation size", enctest::callData(100000, 5), {}, 1000},
      {"random: uncompressed blocks", enctest::randomData(100001, 6), {}, 12000000},
      {"random odd frames", enctest::randomData(70001, 7), {32767, 5, 32768}, 12000000},
      {"one long run", Bytes(200000, 'z'), {}, 12000000},
      {"zeros", Bytes(70000, '\0'), {}, 0},
  };
  for (const Case& c : cases) {
    for (int level = 1; level <= 3; ++level) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
      const Folder f = lzxFolder(c.data, {16, level, c.e8}, c.sizes);
      const auto back = enctest::decodeFolder(lzxDecoderOps(), lzxType(16), f);
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(*back == c.data);
      // Each frame may outgrow its input by at most 4096 bytes, even for random data.
      for (size_t i = 0; i < f.frames.size(); ++i)
        EXPECT_LE(f.frames[i].size(), f.sizes[i] + 4096u);
    }
  }
}

TEST(LzxEncoder, MatchesStopAtTheEndOfTheWindow) {
  // Frames that are not multiples of 32768 put the window's end inside a
  // frame; the decoder refuses a match across it.
  const Bytes data = Bytes(7, ' ') + enctest::textData(200000, 15);
  for (int level = 1; level <= 3; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    // Frame sizes 7 and 32767 put the window's end mid-frame.
    const Folder f = lzxFolder(data, {15, level, 0}, {7, 32767, 1000, 32768});
    const auto back = enctest::decodeFolder(lzxDecoderOps(), lzxType(15), f);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == data);
  }
}

TEST(LzxEncoder, ResetStartsAFreshFolder) {
  LzxEncoder enc({17, 2, 12000000});
  const Bytes a = enctest::textData(50000, 8), b = enctest::callData(50000, 9);
  for (const Bytes* d : {&a, &b}) {
    enc.reset();
    const Folder f = runLzx(enc, *d);
    const auto back = enctest::decodeFolder(lzxDecoderOps(), lzxType(17), f);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == *d);
  }
}

TEST(LzxEncoder, HigherLevelsAreNotLarger) {
  const Bytes data = enctest::mixedData(300000, 10);
  size_t sizes[3];
  for (int level = 1; level <= 3; ++level)
    sizes[level - 1] = totalSize(lzxFolder(data, {21, level, 12000000}));
  EXPECT_LE(sizes[1], sizes[0]);
  // Level 3 may exceed level 2 by up to 1%; level 2 must be no larger than level 1.
  EXPECT_LE(sizes[2], sizes[1] + sizes[1] / 100);
}

// Encodes each frame at once through encodeFrames; a failing encodeFrame is flagged but the
// remaining frames are still encoded.
Folder quantumFolder(const Bytes& data, QuantumEncoderOptions o, std::vector<uint32_t> sizes = {}) {
  QuantumEncoder enc(o);
  enc.reset();
  return encodeFrames(data, sizes, [&](const uint8_t* p, uint32_t n, Bytes& out) {
    EXPECT_TRUE(enc.encodeFrame(p, n, out));
  });
}

TEST(QuantumEncoder, EveryWindowAndLevelRoundTrips) {
  const Bytes data = enctest::mixedData(150000, 11);
  for (unsigned w = 10; w <= 21; ++w) {
    for (int level = 1; level <= 7; ++level) {
      // Windows 10 and 21 run every level; the others run level 4 and level (w % 7) + 1, so w = 15
      // adds level 2.
      if (w != 21 && w != 10 && level != 4 && level != ((int(w) % 7) + 1)) continue;
      SCOPED_TRACE("window " + std::to_string(w) + " level " + std::to_string(level));
      const Folder f = quantumFolder(data, {w, level});
      const auto back = enctest::decodeFolder(quantumDecoderOps(), quantumType(w, level), f);
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(*back == data);
      EXPECT_LT(totalSize(f), data.size() * 3 / 4);
    }
  }
}

TEST(QuantumEncoder, DataKindsAndFrameShapes) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<uint32_t> sizes;
  };
  const Case cases[] = {
      {"one byte", "x", {}},
      {"short frames", enctest::textData(5000, 12), {1, 2, 3, 7, 11, 100}},
      {"calls", enctest::callData(100000, 13), {}},
      {"random", enctest::randomData(100001, 14), {}},
      {"one long run", Bytes(200000, 'z'), {}},
      {"zeros, odd frames", Bytes(70000, '\0'), {32767, 5, 32768}},
  };
  for (const Case& c : cases) {
    for (int level : {1, 4, 7}) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
      const Folder f = quantumFolder(c.data, {12, level}, c.sizes);
      const auto back = enctest::decodeFolder(quantumDecoderOps(), quantumType(12, level), f);
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(*back == c.data);
    }
  }
}

}  // namespace
}  // namespace pel::cab
