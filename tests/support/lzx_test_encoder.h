// A small LZX encoder for tests and benchmarks.
//
// It writes the bit stream the decoder reads: blocks of the three types,
// trees sent as pre-tree coded deltas (with or without run codes), matches by
// position slot with the three repeated offsets, frames of 32768 output bytes
// each ending on a 16-bit word boundary, and optional E8 translation. It is
// meant to produce honest streams, not small ones: matches are found greedily
// and codes are plain length-limited Huffman codes.
#pragma once

#include <cstdint>
#include <vector>

#include "support/lzx_test_support.h"

namespace pel::cab::lzxtest {

enum class BlockKind : uint32_t { Verbatim = 1, Aligned = 2, Uncompressed = 3 };

struct Token {
  uint32_t length = 0;  // 0: a literal
  uint32_t offset = 0;  // match offset (the encoder picks a repeated-offset slot when it can)
  uint8_t literal = 0;
};

struct BlockPlan {
  BlockKind kind = BlockKind::Verbatim;
  std::vector<Token> tokens;  // verbatim / aligned
  Bytes raw;                  // uncompressed
  // Uncompressed: R0..R2 as written in the header (default: the encoder's own).
  bool overrideRepeats = false;
  uint32_t repeats[3] = {1, 1, 1};
  // Declared block length; 0 means the true length.
  uint32_t declaredLength = 0;
  // Hostile streams: tree lengths sent as given instead of computed ones
  // (symbols without a code are then left out of the stream).
  std::vector<uint8_t> forceMainLengths, forceLengthLengths, forceAlignedLengths;
};

struct EncodeOptions {
  unsigned windowExponent = 16;
  uint32_t e8Size = 0;     // written in the first header when non-zero
  bool writeE8Bit = true;  // false: no E8 header bit at all (a broken stream)
  bool runCodes = true;    // pre-tree codes 17, 18, 19
};

// Encodes the blocks into frames (one RawBlock per frame). The decoded stream
// is returned in `decoded` (before E8 translation, i.e. what the encoder saw;
// bytes a match takes from before the start count as zeros there).
std::vector<RawBlock> encodeBlocks(const EncodeOptions& options,
                                   const std::vector<BlockPlan>& blocks, Bytes* decoded = nullptr);

// Greedy LZ77 over `data` with the window of the options, split into blocks
// of `blockSize` bytes of the given kind; with e8Size set the data is
// E8-translated forwards first, frame by frame, as the decoder undoes it.
std::vector<RawBlock> compress(const Bytes& data, const EncodeOptions& options, uint32_t blockSize,
                               BlockKind kind);

// Forward E8 translation of one frame (absolute targets to relative ones is
// the decoder's job; this writes what an encoder stores), for frame offsets
// below length - 10.
void e8Encode(uint8_t* frame, uint32_t length, uint32_t streamPos, int32_t e8Size);

// Length-limited Huffman code lengths; symbols of frequency 0 get length 0,
// a single used symbol gets a partner so that the code is complete.
std::vector<uint8_t> huffmanLengths(const std::vector<uint32_t>& freq, unsigned maxLength);

}  // namespace pel::cab::lzxtest
