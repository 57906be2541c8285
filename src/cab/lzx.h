// The LZX decoder of the cabinet engine (compression type 3).
//
// The engine drives it through the Decoder operation set (cab/decoder.h,
// lzxDecoderOps()). One data block of a folder is one frame of at most 32768
// output bytes; the window, the trees, the repeated offsets and a block that
// runs on all carry over from frame to frame until resetDecoder() starts the
// next folder. See lzx.cpp for how decoding is arranged.
#pragma once

#include <cstdint>

#include "cab/decoder.h"
#include "cab/lzx_bits.h"
#include "cab/lzx_huffman.h"
#include "cab/lzx_tables.h"

namespace pel::cab {

// The decoder object that the operation set hands out. It begins with the
// DecoderHeader, lives in memory taken through the engine's allocFn, and is
// never copied.
struct LzxDecoder final {
  static constexpr uint32_t kTag = 0x4349444C;
  static constexpr uint32_t kInputSlack = 6144;
  // The most input one frame may have: the input buffer size querySizes gives.
  static constexpr uint32_t kMaxInput = lzx::kFrameSize + kInputSlack;
  // Spare bytes after the window, as the engine's memory budget counts them
  // (room for a mirrored head); decoding never writes there.
  static constexpr uint32_t kWindowSlack = 261;
  static constexpr unsigned kMainRootBits = 11;
  static constexpr unsigned kLengthRootBits = 10;
  static constexpr unsigned kAlignedRootBits = 7;
  static constexpr unsigned kPreRootBits = 8;

  enum BlockType : uint32_t { NoBlock = 0, Verbatim = 1, Aligned = 2, Uncompressed = 3 };

  DecoderHeader header{kTag};
  EngineCallbacks callbacks{};
  uint32_t capacity = 0;

  uint8_t* window = nullptr;
  uint32_t windowSize = 0;
  unsigned slots = 0;
  unsigned mainSymbols = 0;

  uint32_t pos = 0;    // window position of the next byte
  uint64_t total = 0;  // bytes decoded since the reset
  uint32_t r0 = 1, r1 = 1, r2 = 1;

  bool needHeader = true;
  bool firstBlock = true;
  bool rawMode = false;  // input is read as bytes: inside, or just after, an uncompressed block
  bool broken = false;   // a frame failed; nothing decodes until the next reset
  uint32_t blockType = NoBlock;
  uint32_t blockLength = 0;
  uint32_t blockLeft = 0;
  size_t rawPos = 0;
  // An odd uncompressed block ended with its frame, and that frame's data
  // held one more byte: the pad, already passed.
  bool padTaken = false;

  int32_t e8Size = 0;
  uint32_t e8Pos = 0;
  uint32_t frames = 0;

  uint8_t mainLengths[lzx::kMaxMainSymbols] = {};
  uint8_t lengthLengths[lzx::kLengthSymbols] = {};
  uint8_t alignedLengths[lzx::kAlignedSymbols] = {};
  uint8_t preLengths[lzx::kPreTreeSymbols] = {};
  uint32_t mainTable[lzx::tableCapacity(lzx::kMaxMainSymbols, kMainRootBits)] = {};
  uint32_t lengthTable[lzx::tableCapacity(lzx::kLengthSymbols, kLengthRootBits)] = {};
  uint32_t alignedTable[1u << kAlignedRootBits] = {};
  uint32_t preTable[lzx::tableCapacity(lzx::kPreTreeSymbols, kPreRootBits)] = {};

  // The current frame's input with the bytes of each word exchanged, once
  // with the words counted from an even offset and once from an odd one (an
  // odd-length uncompressed block moves the words); each is made when first
  // needed in a frame.
  const uint8_t* frameInput = nullptr;
  uint32_t frameInputCount = 0;
  bool swapped[2] = {};
  uint8_t swappedInput[2][kMaxInput + lzx::kReadPad + 1] = {};

  // E8 translation of a frame left in the window: where it changed the
  // window (frame offsets of the 0xE8 bytes) and the four bytes it replaced,
  // put back before the window is used again (restoreE8()).
  uint32_t e8Base = 0;  // window position of that frame
  uint32_t e8Changes = 0;
  uint16_t e8ChangedAt[lzx::kFrameSize / 5 + 1] = {};
  uint32_t e8Original[lzx::kFrameSize / 5 + 1] = {};

  void reset();
  // Decodes one frame of `count` bytes; false on a data error. With `inPlace`
  // null the frame goes to `output`; otherwise `*inPlace` is set to the
  // frame's bytes, in the window when it is one contiguous range there (and
  // then they stay until the next call), else in `output`.
  bool decodeFrame(const uint8_t* input, uint32_t inputCount, uint8_t* output, uint32_t count,
                   const uint8_t** inPlace);

 private:
  // The swapped input for bits that start at byte `at` of the frame's input.
  const uint8_t* swappedFrom(size_t at);
  bool readHeader(lzx::BitReader& br, const uint8_t* input, uint32_t inputCount);
  bool readLengths(lzx::BitReader& br, uint8_t* lengths, unsigned first, unsigned last);
  template <bool kAligned>
  bool decodeCompressed(lzx::BitReader& reader, uint32_t n);
  // Translates in `frame`; with `record` it notes every change for restoreE8().
  void translateE8(uint8_t* frame, uint32_t count, bool record);
  void restoreE8();
};

}  // namespace pel::cab
