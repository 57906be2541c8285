// LZX decoding for cabinet folders.
//
// What it does. A folder's data blocks are frames of 32768 output bytes (the
// last may be shorter). The LZX stream inside them is a sequence of blocks,
// each verbatim, aligned-offset or uncompressed, whose lengths have nothing to
// do with the frames: a block may start in one frame and end several frames
// later. Verbatim and aligned blocks carry a main tree (literals and match
// headers), a length tree and, for aligned blocks, an aligned-offset tree;
// tree lengths are sent as deltas against the previous block's lengths,
// coded with a small pre-tree. Matches name their offset by position slot;
// slots 0 to 2 reuse the three most recent offsets. After a frame is decoded,
// x86 call instructions (0xE8 and a 32-bit absolute target) may be turned back
// into relative form.
//
// Invariants.
//  - The window position of a frame's first byte is where the last frame
//    stopped; a match never runs past the end of the current block, the
//    current frame or the window, so the bytes written in one step are one
//    contiguous range of the window.
//  - A match reads only bytes decoded since the reset: an offset of 0, or one
//    reaching before the first byte of the folder (or further back than the
//    window holds), is a data error, so no byte that was never written is
//    ever copied.
//  - Input is read only inside [input, input + inputCount); the bit reader
//    supplies zeros past the end and the loops stop once it has needed more
//    than a few of them. Every tree is checked to be a complete prefix code
//    (or all zero, which decodes symbol 0 from no bits) before it decodes
//    anything.
//
// Why it is shaped so. Decoding happens in the window, which must keep
// history anyway. Through decodeBlockInPlace the engine writes the frame
// straight from the window; E8 translation is then applied there and each
// change noted, and the next call puts the original bytes back before
// anything reads history (a frame that runs across the window's end is
// copied out instead). Through decodeBlock the frame is copied out and
// translated in the output buffer. Huffman codes are resolved with one table
// lookup for codes up to 11 (main) or 10 (length) bits and one more for
// longer codes, from a 64-bit bit buffer that holds 56 bits or more after a
// refill: one refill serves three literals, two serve a match.
// Matches are copied in pieces of 16, 8 or 4 bytes, the last piece placed to
// end exactly at the match's end: nothing beyond the match is written, since
// the bytes just ahead may still be history for a long match later in the
// frame. A match source that wraps past the window's end is split into two
// plain copies instead of masking every byte; this gives the same bytes as a
// window with a mirrored head.
//
// E8 translation never changes the history matches read from. Only 0xE8
// bytes at frame offsets below (frame length - 10) are translated, so frames
// of 10 bytes or fewer are left alone: this is where the published
// translation and the encoders that write it stop, and an 0xE8 among the
// last 10 bytes of a frame comes back exactly as it was packed.
#include "cab/lzx.h"

#include <cstring>
#include <new>

namespace pel::cab {
namespace {

using lzx::BitReader;
using lzx::decodeSymbol;

constexpr unsigned kE8Tail = 10;
constexpr uint32_t kE8MaxFrames = 32768;

inline uint32_t load32le(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void store32le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

template <size_t N>
inline void copyPiece(uint8_t* d, const uint8_t* s) {
  uint8_t t[N];
  std::memcpy(t, s, N);
  std::memcpy(d, t, N);
}

// Copies len bytes from s to d in pieces of 16, 8 or 4 bytes, the last piece
// placed to end exactly at len: for when every byte read is final before the
// piece that reads it is written (the source wholly apart from the
// destination, the same bytes, or at least 16 bytes behind it).
[[gnu::always_inline]] inline void copyInPieces(uint8_t* d, const uint8_t* s, uint32_t len) {
  if (len >= 16) {
    uint32_t i = 0;
    for (; i + 16 <= len; i += 16) copyPiece<16>(d + i, s + i);
    if (i < len) copyPiece<16>(d + len - 16, s + len - 16);
  } else if (len >= 8) {
    copyPiece<8>(d, s);
    copyPiece<8>(d + len - 8, s + len - 8);
  } else if (len >= 4) {
    copyPiece<4>(d, s);
    copyPiece<4>(d + len - 4, s + len - 4);
  } else {
    d[0] = s[0];
    d[1] = s[1];
    d[len - 1] = s[len - 1];
  }
}

// Copies a match of `len` bytes to window position `dst` from `off` bytes
// back (off <= windowSize), writing exactly [dst, dst + len) (bytes beyond
// may still be history); dst + len <= windowSize.
[[gnu::always_inline]] inline void copyMatch(uint8_t* win, uint32_t windowSize, uint32_t dst,
                                             uint32_t off, uint32_t len) {
  if (off > dst) {
    // The source starts near the window's end, ahead of dst, and may wrap to
    // position 0. Mostly it neither wraps nor reaches into the destination.
    const uint32_t src = dst + windowSize - off;
    if (len <= windowSize - src && (src - dst >= len || src == dst)) {
      copyInPieces(win + dst, win + src, len);
      return;
    }
    // Reading ahead of the writes is a plain forward copy.
    uint32_t first = windowSize - src;
    if (first > len) first = len;
    std::memmove(win + dst, win + src, first);
    len -= first;
    if (len == 0) return;
    dst += first;  // now dst == off: the rest is read from position 0
  }
  uint8_t* d = win + dst;
  const uint8_t* s = d - off;
  if (off >= 16 || off >= len) {
    copyInPieces(d, s, len);
  } else if (off >= 8) {
    uint32_t i = 0;
    for (; i + 8 <= len; i += 8) copyPiece<8>(d + i, s + i);
    for (; i < len; ++i) d[i] = s[i];
  } else if (off == 1) {
    std::memset(d, *s, len);
  } else {
    for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
  }
}

}  // namespace

void LzxDecoder::reset() {
  e8Changes = 0;  // the window's bytes before the reset are never read again
  std::memset(mainLengths, 0, sizeof mainLengths);
  std::memset(lengthLengths, 0, sizeof lengthLengths);
  r0 = r1 = r2 = 1;
  pos = 0;
  total = 0;
  e8Pos = 0;
  frames = 0;
  e8Size = 0;
  needHeader = true;
  firstBlock = true;
  rawMode = false;
  broken = false;
  blockType = NoBlock;
  blockLength = 0;
  blockLeft = 0;
  rawPos = 0;
  padTaken = false;
}

const uint8_t* LzxDecoder::swappedFrom(size_t at) {
  const unsigned parity = at & 1;
  if (!swapped[parity]) {
    lzx::swapWords(frameInput, frameInputCount, parity, swappedInput[parity]);
    swapped[parity] = true;
  }
  return swappedInput[parity];
}

bool LzxDecoder::readLengths(BitReader& br, uint8_t* lengths, unsigned first, unsigned last) {
  for (unsigned i = 0; i < lzx::kPreTreeSymbols; ++i) {
    br.refill();
    preLengths[i] = static_cast<uint8_t>(br.read(4));
  }
  if (lzx::buildDecodeTable(preLengths, lzx::kPreTreeSymbols, kPreRootBits, preTable,
                            sizeof preTable / sizeof preTable[0]) == lzx::TreeResult::Invalid)
    return false;

  unsigned x = first;
  while (x < last) {
    if (br.overrun()) return false;
    br.refill();
    const uint32_t code = decodeSymbol<kPreRootBits>(br, preTable);
    if (code <= 16) {
      lengths[x] = static_cast<uint8_t>((lengths[x] + 17 - code) % 17);
      ++x;
      continue;
    }
    unsigned run;
    uint8_t value = 0;
    if (code == 17) {
      run = 4 + br.read(4);
    } else if (code == 18) {
      run = 20 + br.read(5);
    } else if (code == 19) {
      run = 4 + br.read(1);
      br.refill();
      const uint32_t delta = decodeSymbol<kPreRootBits>(br, preTable);
      if (delta >= lzx::kPreTreeSymbols) return false;
      value = static_cast<uint8_t>((lengths[x] + 34 - delta) % 17);
    } else {
      return false;
    }
    if (run > last - x) run = last - x;
    std::memset(lengths + x, value, run);
    x += run;
  }
  return !br.overrun();
}

bool LzxDecoder::readHeader(BitReader& br, const uint8_t* input, uint32_t inputCount) {
  if (rawMode) {
    // After an uncompressed block: skip its pad byte, then bits start afresh.
    const size_t at = rawPos + ((blockLength & 1) && !padTaken ? 1 : 0);
    padTaken = false;
    br.start(swappedFrom(at), inputCount, at);
    rawMode = false;
  }
  br.refill();
  if (firstBlock) {
    firstBlock = false;
    if (br.read(1)) {
      const uint32_t high = br.read(16);
      br.refill();
      const uint32_t low = br.read(16);
      e8Size = static_cast<int32_t>((high << 16) | low);
    } else {
      e8Size = 0;
    }
  }
  br.refill();
  const uint32_t type = br.read(3);
  uint32_t length = br.read(8) << 16;
  length |= br.read(8) << 8;
  br.refill();
  length |= br.read(8);

  switch (type) {
    case Aligned:
      for (unsigned i = 0; i < lzx::kAlignedSymbols; ++i) {
        br.refill();
        alignedLengths[i] = static_cast<uint8_t>(br.read(3));
      }
      if (lzx::buildDecodeTable(alignedLengths, lzx::kAlignedSymbols, kAlignedRootBits,
                                alignedTable, sizeof alignedTable / sizeof alignedTable[0]) ==
          lzx::TreeResult::Invalid)
        return false;
      [[fallthrough]];
    case Verbatim:
      if (!readLengths(br, mainLengths, 0, lzx::kNumChars) ||
          !readLengths(br, mainLengths, lzx::kNumChars, mainSymbols))
        return false;
      if (lzx::buildDecodeTable(mainLengths, mainSymbols, kMainRootBits, mainTable,
                                sizeof mainTable / sizeof mainTable[0]) == lzx::TreeResult::Invalid)
        return false;
      if (!readLengths(br, lengthLengths, 0, lzx::kLengthSymbols)) return false;
      if (lzx::buildDecodeTable(lengthLengths, lzx::kLengthSymbols, kLengthRootBits, lengthTable,
                                sizeof lengthTable / sizeof lengthTable[0]) ==
          lzx::TreeResult::Invalid)
        return false;
      break;
    case Uncompressed: {
      // Align to the next 16-bit word (counted from where the words began);
      // 1 to 16 bits of padding, so a header that ends on a word boundary is
      // followed by a whole padding word.
      const size_t at = br.origin + (br.consumedBits() / 16 + 1) * 2;
      if (br.overrun() || at > inputCount || inputCount - at < 12) return false;
      r0 = load32le(input + at);
      r1 = load32le(input + at + 4);
      r2 = load32le(input + at + 8);
      rawPos = at + 12;
      rawMode = true;
      break;
    }
    default:
      return false;
  }
  if (br.overrun()) return false;
  blockType = type;
  blockLength = length;
  blockLeft = length;
  needHeader = false;
  return true;
}

template <bool kAligned>
bool LzxDecoder::decodeCompressed(BitReader& reader, uint32_t n) {
  // Everything the loop touches lives in locals: byte stores into the window
  // could otherwise alias the reader and the tables and force reloads.
  BitReader br = reader;
  const uint32_t* const mainT = mainTable;
  const uint32_t* const lengthT = lengthTable;
  const uint32_t* const alignedT = alignedTable;
  uint8_t* const win = window;
  const uint32_t wsize = windowSize;
  const uint32_t matchSymbols = mainSymbols - lzx::kNumChars;
  // Bytes of history at window position p are histBase + p (no wrap inside one step).
  const uint64_t histBase = total - pos;
  uint32_t p = pos;
  const uint32_t end = pos + n;
  uint32_t o0 = r0, o1 = r1, o2 = r2;
  bool ok = true;

  while (p < end) {
    if (br.overrun()) {
      ok = false;
      break;
    }
    br.refill();
    uint32_t sym = decodeSymbol<kMainRootBits>(br, mainT);
    if (sym < lzx::kNumChars) {
      // Literals come in runs: two more codes fit in what the refill left
      // (48 bits, 16 at most per code).
      win[p++] = static_cast<uint8_t>(sym);
      if (p == end) break;
      sym = decodeSymbol<kMainRootBits>(br, mainT);
      if (sym < lzx::kNumChars) {
        win[p++] = static_cast<uint8_t>(sym);
        if (p == end) break;
        sym = decodeSymbol<kMainRootBits>(br, mainT);
        if (sym < lzx::kNumChars) {
          win[p++] = static_cast<uint8_t>(sym);
          continue;
        }
      }
      br.refill();
    }
    sym -= lzx::kNumChars;
    if (sym >= matchSymbols) {
      ok = false;
      break;
    }
    uint32_t len = (sym & 7) + lzx::kMinMatch;
    const uint32_t slot = sym >> 3;
    if (len == 7 + lzx::kMinMatch) {
      const uint32_t extraLen = decodeSymbol<kLengthRootBits>(br, lengthT);
      if (extraLen >= lzx::kLengthSymbols) {
        ok = false;
        break;
      }
      len += extraLen;
    }
    uint32_t off;
    if (slot == 0) {
      off = o0;
    } else if (slot == 1) {
      off = o1;
      o1 = o0;
      o0 = off;
    } else if (slot == 2) {
      off = o2;
      o2 = o0;
      o0 = off;
    } else {
      br.refill();
      const unsigned extra = lzx::kExtraBits[slot];
      if (kAligned && extra >= 3) {
        const uint32_t high = br.read(extra - 3) << 3;
        const uint32_t low = decodeSymbol<kAlignedRootBits>(br, alignedT);
        if (low >= lzx::kAlignedSymbols) {
          ok = false;
          break;
        }
        off = static_cast<uint32_t>(lzx::kPositionBase[slot]) + high + low;
      } else {
        off = static_cast<uint32_t>(lzx::kPositionBase[slot]) + br.read(extra);
      }
      o2 = o1;
      o1 = o0;
      o0 = off;
    }
    if (len > end - p) {
      ok = false;  // a match may not run past the block, the frame or the window
      break;
    }
    uint64_t history = histBase + p;
    if (history > wsize) history = wsize;
    if (off == 0 || off > history) {
      ok = false;  // before the start of the folder, or beyond the window
      break;
    }
    copyMatch(win, wsize, p, off, len);
    p += len;
  }
  r0 = o0;
  r1 = o1;
  r2 = o2;
  reader = br;
  return ok && !br.overrun();
}

void LzxDecoder::translateE8(uint8_t* frame, uint32_t count, bool record) {
  if (e8Size == 0 || frames >= kE8MaxFrames || count <= kE8Tail) return;
  const uint32_t limit = count - kE8Tail;
  const int64_t size = e8Size;
  // Translates the call at i; returns where the scan goes on.
  auto translateAt = [&](uint32_t i) {
    const uint32_t value = load32le(frame + i + 1);
    const int64_t target = static_cast<int32_t>(value);
    const int64_t here = int64_t{e8Pos} + i;
    if (target >= -here && target < size) {
      const int64_t rel = target >= 0 ? target - here : target + size;
      if (record) {
        // At most one change per 5 bytes of a frame below 32768: fits.
        e8ChangedAt[e8Changes] = static_cast<uint16_t>(i);
        e8Original[e8Changes] = value;
        ++e8Changes;
      }
      store32le(frame + i + 1, static_cast<uint32_t>(rel));
    }
    return i + 5;
  };
  uint32_t i = 0;
  while (i < limit) {
    const void* hit = std::memchr(frame + i, 0xE8, limit - i);
    if (!hit) break;
    i = translateAt(static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - frame));
  }
}

void LzxDecoder::restoreE8() {
  for (uint32_t k = 0; k < e8Changes; ++k)
    store32le(window + e8Base + e8ChangedAt[k] + 1, e8Original[k]);
  e8Changes = 0;
}

bool LzxDecoder::decodeFrame(const uint8_t* input, uint32_t inputCount, uint8_t* output,
                             uint32_t count, const uint8_t** inPlace) {
  restoreE8();
  if (broken) return false;
  const uint32_t frameStart = pos;
  frameInput = input;
  frameInputCount = inputCount;
  swapped[0] = swapped[1] = false;
  BitReader br;
  if (rawMode) {
    rawPos = 0;  // an uncompressed block's bytes go on at the frame's first byte
  } else {
    br.start(swappedFrom(0), inputCount, 0);
  }

  uint32_t left = count;
  while (left > 0) {
    if (needHeader && !readHeader(br, input, inputCount)) {
      broken = true;
      return false;
    }
    uint32_t n = left;
    if (n > blockLeft) n = blockLeft;
    if (n > windowSize - pos) n = windowSize - pos;
    bool ok = true;
    if (blockType == Uncompressed) {
      if (rawPos > inputCount || inputCount - rawPos < n) {
        ok = false;
      } else {
        std::memcpy(window + pos, input + rawPos, n);
        rawPos += n;
      }
    } else if (blockType == Aligned) {
      ok = decodeCompressed<true>(br, n);
    } else {
      ok = decodeCompressed<false>(br, n);
    }
    if (!ok) {
      broken = true;
      return false;
    }
    left -= n;
    blockLeft -= n;
    total += n;
    pos += n;
    if (pos == windowSize) pos = 0;
    if (blockLeft == 0) needHeader = true;
  }

  // An odd uncompressed block that ends with the frame has its pad byte at
  // the start of the next frame; some writers put it after the block's last
  // byte in this frame instead. One byte left over here is that pad.
  padTaken = rawMode && needHeader && (blockLength & 1) && rawPos + 1 == inputCount;

  // The frame wraps the window only after a short frame mid-folder.
  if (inPlace != nullptr && count <= windowSize - frameStart) {
    // Left in the window: translated there, put back at the next call.
    e8Base = frameStart;
    translateE8(window + frameStart, count, true);
    *inPlace = window + frameStart;
  } else {
    const uint32_t head = count < windowSize - frameStart ? count : windowSize - frameStart;
    std::memcpy(output, window + frameStart, head);
    std::memcpy(output + head, window, count - head);
    translateE8(output, count, false);
    if (inPlace != nullptr) *inPlace = output;
  }
  ++frames;
  e8Pos += count;
  return true;
}

namespace {

LzxDecoder* fromHeader(DecoderHeader* decoder) {
  if (decoder == nullptr || decoder->tag != LzxDecoder::kTag) return nullptr;
  return reinterpret_cast<LzxDecoder*>(decoder);
}

int querySizes(uint16_t typeWord, uint32_t& outputSize, uint32_t& inputSize) {
  const unsigned exponent = windowExponentOf(typeWord);
  if (lzx::positionSlots(exponent) == 0) return DecoderBadWindow;
  if (outputSize < lzx::kFrameSize) return DecoderBadSize;
  outputSize = lzx::kFrameSize;
  inputSize = outputSize + LzxDecoder::kInputSlack;
  return DecoderOk;
}

int createDecoder(const EngineCallbacks& cb, uint32_t outputSize, uint16_t typeWord,
                  DecoderHeader** decoder) {
  if (decoder == nullptr) return DecoderBadSize;
  *decoder = nullptr;
  const unsigned exponent = windowExponentOf(typeWord);
  const unsigned slots = lzx::positionSlots(exponent);
  if (slots == 0) return DecoderBadWindow;
  if (outputSize == 0 || cb.alloc == nullptr || cb.free == nullptr) return DecoderBadSize;

  void* memory = cb.alloc(static_cast<uint32_t>(sizeof(LzxDecoder)));
  if (memory == nullptr) return DecoderNoMemory;
  auto* lzx = new (memory) LzxDecoder();
  lzx->callbacks = cb;
  lzx->capacity = outputSize;
  lzx->windowSize = uint32_t{1} << exponent;
  lzx->slots = slots;
  lzx->mainSymbols = lzx::kNumChars + 8 * slots;
  lzx->window = static_cast<uint8_t*>(cb.alloc(lzx->windowSize + LzxDecoder::kWindowSlack));
  if (lzx->window == nullptr) {
    lzx->~LzxDecoder();
    cb.free(memory);
    return DecoderNoMemory;
  }
  // No byte is read before being written (see the history check); the
  // window starts zeroed all the same, so that no stale heap content could
  // ever reach an output.
  std::memset(lzx->window, 0, lzx->windowSize + LzxDecoder::kWindowSlack);
  lzx->reset();
  *decoder = &lzx->header;
  return DecoderOk;
}

int decodeBlockTo(DecoderHeader* decoder, const uint8_t* input, uint32_t inputCount,
                  uint8_t* output, uint32_t& count, const uint8_t** inPlace) {
  LzxDecoder* lzx = fromHeader(decoder);
  if (lzx == nullptr) return DecoderWrongTag;
  if (count > lzx->capacity || count > lzx::kFrameSize || inputCount > LzxDecoder::kMaxInput) {
    count = 0;
    return DecoderBadSize;
  }
  if ((input == nullptr && inputCount != 0) || (output == nullptr && count != 0)) {
    count = 0;
    return DecoderBadSize;
  }
  if (count == 0) return DecoderOk;
  if (!lzx->decodeFrame(input, inputCount, output, count, inPlace)) {
    count = 0;
    return DecoderDataError;
  }
  return DecoderOk;
}

int decodeBlock(DecoderHeader* decoder, const uint8_t* input, uint32_t inputCount, uint8_t* output,
                uint32_t& count) {
  return decodeBlockTo(decoder, input, inputCount, output, count, nullptr);
}

int decodeBlockInPlace(DecoderHeader* decoder, const uint8_t* input, uint32_t inputCount,
                       uint8_t* output, uint32_t& count, const uint8_t*& data) {
  data = output;
  return decodeBlockTo(decoder, input, inputCount, output, count, &data);
}

int resetDecoder(DecoderHeader* decoder) {
  LzxDecoder* lzx = fromHeader(decoder);
  if (lzx == nullptr) return DecoderWrongTag;
  lzx->reset();
  return DecoderOk;
}

int destroyDecoder(DecoderHeader* decoder) {
  LzxDecoder* lzx = fromHeader(decoder);
  if (lzx == nullptr) return DecoderWrongTag;
  const FreeFn release = lzx->callbacks.free;
  release(lzx->window);
  lzx->header.tag = 0;
  lzx->~LzxDecoder();
  release(lzx);
  return DecoderOk;
}

constexpr DecoderOps kLzxOps{querySizes,   createDecoder,  decodeBlock,
                             resetDecoder, destroyDecoder, decodeBlockInPlace};

}  // namespace

const DecoderOps& lzxDecoderOps() {
  return kLzxOps;
}

}  // namespace pel::cab
