// MSZIP: "CK" + one complete deflate stream per cabinet data block.
//
// Shape. The decoder is table driven in the manner of the fast inflaters: a
// 64-bit bit buffer, refilled a whole word at a time while at least 8 input
// bytes remain, and decode tables whose 32-bit entries carry everything one
// lookup needs (the literal, or the length/distance base with the count of
// bits to drop for code plus extra bits, or a sub-table reference). The
// literal/length table is looked up 11 bits at a time, the distance table 8,
// the code-length code 7; longer codes go through one level of sub-tables.
// One refill yields at least 56 bits, enough for a length code with its extra
// bits (20) and a distance code with its extra bits (28), so the main loop
// refills once per symbol. Near the end of the input or of the output a
// careful loop takes over that refills byte by byte and checks every step.
//
// Window. A block's history is the previous block's 32768 bytes (every block
// but a folder's last yields exactly that many, so this is the full history
// the format allows). A block writes from the start of its output; a match
// that reaches before the start reads from the history at the same offset
// from its end. Decoding in place (the engine's way), blocks alternate
// between the engine's output buffer, which stays in place and untouched
// between calls, and one buffer of the decoder's: each block is written into
// the one that does not hold its history. The history past the last block's
// output (all of it after a reset) reads as zeros, so nothing is read that no
// block wrote. Through
// decodeBlock, the caller's whole buffer is the history when the block
// starts and is copied aside first. Either way the bytes after the write position are free: the
// fast loop's match copies may run past the match's end.
//
// Invariants. No read outside the input (past its end the reader supplies
// zero bits, as the format's reference decoder does; a stored block whose
// length runs past the input is a data error), no write outside the output
// space, and every table is built only from a complete set of code lengths
// (or a single code of length 1), so every lookup lands on a filled entry.
// Invalid symbols (literal/length 286, 287, distance 30, 31, or codes no
// length reaches) decode to an entry marked invalid, which is a data error.
#include "cab/mszip.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "cab/deflate_tables.h"
#include "common/bytes.h"

namespace pel::cab {
namespace {

constexpr uint32_t kMaxCapacity = 32768;

// Entry layout: bits 0..7 bits to drop (code plus extra bits; the root width
// for a sub-table reference), bits 8..11 the code's own length (the sub-table
// width for a reference), bits 12..15 flags, bits 16..31 the value.
constexpr uint32_t kEndOfBlock = 0x1000;
constexpr uint32_t kSubtable = 0x2000;
constexpr uint32_t kExceptional = 0x4000;  // end of block, sub-table or invalid
constexpr uint32_t kLiteral = 0x8000;

constexpr unsigned kLitlenRootBits = 11;
constexpr unsigned kDistRootBits = 8;
constexpr unsigned kPrecodeRootBits = 7;
// Largest tables any valid code needs at these root widths (288 literal/length
// symbols, 32 distance symbols, lengths up to 15).
constexpr unsigned kLitlenEnough = 2342;
constexpr unsigned kDistEnough = 402;
constexpr unsigned kPrecodeEnough = 128;

constexpr unsigned kMaxLitlenCodes = 286;
constexpr unsigned kMaxDistCodes = 30;

struct HuffTables {
  uint32_t litlen[kLitlenEnough];
  uint32_t dist[kDistEnough];
};

struct MszipState {
  HuffTables dynamic;
  uint32_t precode[kPrecodeEnough];
  uint8_t lens[kMaxLitlenCodes + kMaxDistCodes + 138];
  // In place, blocks alternate between the engine's output buffer and
  // `block`: `lastInBlock` says which holds the last block's output,
  // historyLength bytes of it (0 after a reset), the history of the next.
  // Through decodeBlock, `block` takes the copy of the caller's buffer.
  bool lastInBlock;
  uint32_t historyLength;
  uint8_t block[kMaxCapacity];  // not cleared: read only where written
};

struct MszipDecoder {
  DecoderHeader header;
  FreeFn free;
  uint32_t capacity;
  MszipState* state;
};

HuffTables gFixed;
std::once_flag gFixedOnce;
bool gFixedOk = false;

struct SymbolEntry {
  uint32_t base;  // flags and value
  unsigned extra;
};

SymbolEntry litlenEntry(unsigned sym) {
  if (sym < 256) return {kLiteral | (sym << 16), 0};
  if (sym == 256) return {kExceptional | kEndOfBlock, 0};
  if (sym < 286)
    return {uint32_t(deflate::kLengthBase[sym - 257]) << 16, deflate::kLengthExtra[sym - 257]};
  return {kExceptional, 0};
}

SymbolEntry distEntry(unsigned sym) {
  if (sym < 30) return {uint32_t(deflate::kDistanceBase[sym]) << 16, deflate::kDistanceExtra[sym]};
  return {kExceptional, 0};
}

SymbolEntry precodeEntry(unsigned sym) {
  return {sym << 16, 0};
}

// The low `length` bits of `code` (length 1..15) in reverse order.
inline uint32_t reverseBits(uint32_t code, unsigned length) {
  code = ((code & 0x5555u) << 1) | ((code >> 1) & 0x5555u);
  code = ((code & 0x3333u) << 2) | ((code >> 2) & 0x3333u);
  code = ((code & 0x0F0Fu) << 4) | ((code >> 4) & 0x0F0Fu);
  code = ((code & 0x00FFu) << 8) | ((code >> 8) & 0x00FFu);
  return code >> (16 - length);
}

// Builds a decode table from code lengths. False for an over-subscribed set,
// an incomplete one (unless its longest code has length 1), or a table that
// would not fit `capacity` entries. Every table is `rootBits` wide at its
// root, however short its codes (so the decode loops mask with constants);
// an all-zero set makes a table whose root entries are all invalid.
//
// Root-level codes are placed by doubling: the codes of length `len` go into
// the first 2^len entries, and before the next length that prefix is copied
// once to double it, so a short code is replicated by block copies rather
// than by one strided store per entry. Entries a longer code owns hold stale
// copies until that code is written over them.
template <SymbolEntry (*entryFor)(unsigned)>
bool buildTable(const uint8_t* lens, unsigned n, unsigned rootBits, uint32_t* table,
                unsigned capacity) {
  const unsigned root = rootBits;
  const unsigned rootSize = 1u << root;
  if (rootSize > capacity) return false;
  uint16_t count[16] = {};
  for (unsigned i = 0; i < n; ++i) ++count[lens[i]];
  count[0] = 0;
  unsigned maxLen = 15;
  while (maxLen > 0 && count[maxLen] == 0) --maxLen;
  if (maxLen == 0) {
    for (unsigned i = 0; i < rootSize; ++i) table[i] = kExceptional;
    return true;
  }
  unsigned minLen = 1;
  while (count[minLen] == 0) ++minLen;
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left <<= 1;
    left -= count[len];
    if (left < 0) return false;  // over-subscribed
  }
  if (left > 0 && maxLen != 1) return false;  // incomplete

  // No valid code of the sets decoded here starts beyond the root width.
  if (minLen > root) return false;
  if (left > 0) {
    for (unsigned i = 0; i < rootSize; ++i) table[i] = kExceptional;
  }
  unsigned filled = 1u << minLen;  // entries [0, filled) are placed

  uint16_t offsets[16];
  offsets[1] = 0;
  for (unsigned len = 1; len < 15; ++len) offsets[len + 1] = uint16_t(offsets[len] + count[len]);
  uint16_t sorted[kMaxLitlenCodes + 2];
  for (unsigned sym = 0; sym < n; ++sym)
    if (lens[sym]) sorted[offsets[lens[sym]]++] = uint16_t(sym);

  unsigned next = rootSize;
  uint32_t code = 0;
  unsigned index = 0;
  uint32_t subPrefix = ~0u;
  unsigned subBits = 0;
  unsigned subStart = 0;
  for (unsigned len = 1; len <= maxLen; ++len, code <<= 1) {
    if (len <= root) {
      if (len > minLen) {
        std::memcpy(table + filled, table, filled * sizeof(uint32_t));
        filled <<= 1;
      }
      for (unsigned k = 0; k < count[len]; ++k, ++index, ++code) {
        SymbolEntry e = entryFor(sorted[index]);
        table[reverseBits(code, len)] = e.base | (len << 8) | (len + e.extra);
      }
      if (len == root) {
        for (; filled < rootSize; filled <<= 1)
          std::memcpy(table + filled, table, filled * sizeof(uint32_t));
      }
      continue;
    }
    for (unsigned k = 0; k < count[len]; ++k, ++index, ++code) {
      SymbolEntry e = entryFor(sorted[index]);
      uint32_t rev = reverseBits(code, len);
      uint32_t prefix = rev & (rootSize - 1);
      if (prefix != subPrefix) {
        // A new sub-table, as wide as the codes that share this prefix need.
        unsigned cur = len - root;
        int room = 1 << cur;
        while (cur + root < maxLen) {
          unsigned l = cur + root;
          room -= (l == len) ? int(count[len] - k) : int(count[l]);
          if (room <= 0) break;
          ++cur;
          room <<= 1;
        }
        subBits = cur;
        subStart = next;
        next += 1u << cur;
        if (next > capacity) return false;
        table[prefix] = kExceptional | kSubtable | (subStart << 16) | (subBits << 8) | root;
        subPrefix = prefix;
      }
      unsigned subLen = len - root;
      uint32_t entry = e.base | (subLen << 8) | (subLen + e.extra);
      for (uint32_t i = rev >> root; i < (1u << subBits); i += 1u << subLen)
        table[subStart + i] = entry;
    }
  }
  // Codes all shorter than the root: their entries fill it by doubling.
  for (; filled < rootSize; filled <<= 1)
    std::memcpy(table + filled, table, filled * sizeof(uint32_t));
  return true;
}

void buildFixedTables() {
  uint8_t lens[288];
  for (unsigned i = 0; i < 144; ++i) lens[i] = 8;
  for (unsigned i = 144; i < 256; ++i) lens[i] = 9;
  for (unsigned i = 256; i < 280; ++i) lens[i] = 7;
  for (unsigned i = 280; i < 288; ++i) lens[i] = 8;
  bool ok = buildTable<litlenEntry>(lens, 288, kLitlenRootBits, gFixed.litlen, kLitlenEnough);
  uint8_t dlens[32];
  for (unsigned i = 0; i < 32; ++i) dlens[i] = 5;
  ok = ok && buildTable<distEntry>(dlens, 32, kDistRootBits, gFixed.dist, kDistEnough);
  gFixedOk = ok;
}

inline uint64_t bitMask(unsigned n) {
  return (uint64_t(1) << n) - 1;
}

// The low `n & 63` bits of `v`: the count comes from a table entry whose low
// bits (below 64) are a bit count.
[[gnu::always_inline]] inline uint64_t lowBits(uint64_t v, uint32_t n) {
  return v & ((uint64_t(1) << (n & 63)) - 1);
}

// The bit reader: bits are taken from the low end of `buf`. `pos` may run past
// `len`; the bytes there read as zeros.
struct BitReader {
  const uint8_t* in;
  size_t len;
  size_t pos;
  uint64_t buf;
  unsigned left;

  void ensure(unsigned n) {
    while (left < n) {
      uint64_t b = pos < len ? in[pos] : 0;
      ++pos;
      buf |= b << left;
      left += 8;
    }
  }
  uint32_t take(unsigned n) {
    ensure(n);
    uint32_t v = uint32_t(buf & bitMask(n));
    buf >>= n;
    left -= n;
    return v;
  }
  void drop(unsigned n) {
    buf >>= n;
    left -= n;
  }
};

struct Output {
  uint8_t* base;  // start of the block's output (the engine's output buffer)
  uint8_t* out;
  uint8_t* end;
  size_t window;
  const uint8_t* history;  // the `window` bytes before the block,
  size_t historyLength;    // of which these are read; zeros after them
};

// Copies `length` bytes from `distance` back, within the current block's
// output, never writing past out + length.
inline void copyForward(uint8_t* out, size_t distance, size_t length) {
  const uint8_t* src = out - distance;
  if (distance >= 8) {
    if (length >= 8) {
      size_t i = 0;
      for (; i + 8 <= length; i += 8) std::memcpy(out + i, src + i, 8);
      std::memcpy(out + length - 8, src + length - 8, 8);
    } else if (length >= 4) {
      uint32_t a, b;
      std::memcpy(&a, src, 4);
      std::memcpy(&b, src + length - 4, 4);
      std::memcpy(out, &a, 4);
      std::memcpy(out + length - 4, &b, 4);
    } else {
      for (size_t i = 0; i < length; ++i) out[i] = src[i];
    }
  } else if (distance == 1) {
    std::memset(out, src[0], length);
  } else {
    for (size_t i = 0; i < length; ++i) out[i] = src[i];
  }
}

// The fast loop's copy: whole 8-byte words, kCopyWords of them whatever the
// length, which may write up to 8 * kCopyWords bytes past the match's end (the
// caller guarantees the room; nothing there is needed any more). A distance
// below 8 copies a word per step of the distance: each step reads only bytes
// the steps before have written.
constexpr size_t kCopyWords = 3;
[[gnu::always_inline]] inline void copyFast(uint8_t* out, size_t distance, size_t length) {
  const uint8_t* src = out - distance;
  uint8_t* const end = out + length;
  uint64_t word;
  if (distance >= 8) {
    for (size_t i = 0; i < kCopyWords; ++i) {
      std::memcpy(&word, src + 8 * i, 8);
      std::memcpy(out + 8 * i, &word, 8);
    }
    if (length > 8 * kCopyWords) {
      out += 8 * kCopyWords;
      src += 8 * kCopyWords;
      do {
        std::memcpy(&word, src, 8);
        std::memcpy(out, &word, 8);
        out += 8;
        src += 8;
      } while (out < end);
    }
  } else if (distance == 1) {
    word = src[0] * 0x0101010101010101ull;
    for (size_t i = 0; i < kCopyWords; ++i) std::memcpy(out + 8 * i, &word, 8);
    if (length > 8 * kCopyWords) {
      out += 8 * kCopyWords;
      do {
        std::memcpy(out, &word, 8);
        out += 8;
      } while (out < end);
    }
  } else {
    do {
      std::memcpy(&word, src, 8);
      std::memcpy(out, &word, 8);
      out += distance;
      src += distance;
    } while (out < end);
  }
}

// A match whose source starts before the block's output: the part before
// comes from the history, at the window's end. False when the distance
// reaches beyond the window.
inline bool copyMatch(Output& o, size_t distance, size_t length) {
  size_t p = size_t(o.out - o.base);
  if (distance <= p) {
    copyForward(o.out, distance, length);
    o.out += length;
    return true;
  }
  if (distance > p + o.window) return false;
  size_t from = p + o.window - distance;  // at or after the write position
  size_t first = o.window - from;
  if (first > length) first = length;
  const size_t kept = from >= o.historyLength ? 0 : std::min(first, o.historyLength - from);
  std::memcpy(o.out, o.history + from, kept);
  std::memset(o.out + kept, 0, first - kept);
  o.out += first;
  length -= first;
  if (length) {
    copyForward(o.out, size_t(o.out - o.base), length);
    o.out += length;
  }
  return true;
}

enum class BlockEnd { EndOfBlock, OutputFull, Error };

// The fast loop's refill: the next 8 input bytes above the bits present, and
// the input moved past the whole bytes taken; at least 56 bits present
// afterwards. `left` counts in its low 8 bits (see the loop); needs 8 bytes
// of input at `pos`.
[[gnu::always_inline]] inline void refillFast(const uint8_t* in, size_t& pos, uint64_t& buf,
                                              uint32_t& left) {
  uint64_t word;
  std::memcpy(&word, in + pos, 8);
  if constexpr (std::endian::native != std::endian::little) word = loadLe64(in + pos);
  buf |= word << (left & 63);
  pos += 7 - ((left >> 3) & 7);
  left |= 56;
}

// Input the fast loop needs left at the start of a round: a round consumes
// at most 75 bits (three root items, a sub-table entry, a distance) before
// its last refill, which reads 8 bytes.
constexpr size_t kFastInputRoom = 24;

// Output room the fast loop needs for one round: three literals, or two and
// the longest match, and the bytes a word copy may run over.
constexpr ptrdiff_t kFastOutputRoom = 2 + 258 + 8 * kCopyWords;

// The symbol loop, compiled once for any x86-64 and once for processors with
// BMI2 (shifts by a register without flags: the loop is mostly shifts).
#define PEL_MSZIP_DECODE_HUFFMAN decodeHuffmanGeneric
#define PEL_MSZIP_LOW_BITS lowBits
#include "cab/mszip_huffman_loop.inc"
#undef PEL_MSZIP_DECODE_HUFFMAN
#undef PEL_MSZIP_LOW_BITS

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("bmi2")
#endif
// The low bits by one instruction, which takes its count from the low 8
// bits of the entry as it is.
[[gnu::always_inline]] inline uint64_t lowBitsBmi2(uint64_t v, uint32_t n) {
  return _bzhi_u64(v, n & 63);
}
#define PEL_MSZIP_DECODE_HUFFMAN decodeHuffmanBmi2
#define PEL_MSZIP_LOW_BITS lowBitsBmi2
#include "cab/mszip_huffman_loop.inc"
#undef PEL_MSZIP_DECODE_HUFFMAN
#undef PEL_MSZIP_LOW_BITS
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

using DecodeHuffmanFn = BlockEnd (*)(BitReader&, Output&, const HuffTables&);
const DecodeHuffmanFn decodeHuffman =
    __builtin_cpu_supports("bmi2") ? decodeHuffmanBmi2 : decodeHuffmanGeneric;
#else
constexpr auto decodeHuffman = decodeHuffmanGeneric;
#endif

// Reads a dynamic block's code lengths and builds its tables.
bool readDynamicTables(BitReader& r, MszipState& s) {
  unsigned nlit = r.take(5) + 257;
  unsigned ndist = r.take(5) + 1;
  unsigned nclen = r.take(4) + 4;
  if (nlit > kMaxLitlenCodes || ndist > kMaxDistCodes) return false;

  uint8_t clens[19] = {};
  for (unsigned i = 0; i < nclen; ++i) clens[deflate::kCodeLengthOrder[i]] = uint8_t(r.take(3));
  if (!buildTable<precodeEntry>(clens, 19, kPrecodeRootBits, s.precode, kPrecodeEnough))
    return false;
  const uint64_t mask = bitMask(kPrecodeRootBits);

  const unsigned total = nlit + ndist;
  unsigned i = 0;
  uint8_t previous = 0;
  while (i < total) {
    r.ensure(7);
    uint32_t entry = s.precode[r.buf & mask];
    if (entry & kExceptional) return false;
    r.drop(entry & 0xFF);
    unsigned sym = entry >> 16;
    if (sym < 16) {
      s.lens[i++] = uint8_t(sym);
      previous = uint8_t(sym);
      continue;
    }
    unsigned repeat;
    uint8_t value;
    if (sym == 16) {
      repeat = 3 + r.take(2);
      value = previous;
    } else if (sym == 17) {
      repeat = 3 + r.take(3);
      value = 0;
    } else {
      repeat = 11 + r.take(7);
      value = 0;
    }
    if (i + repeat > total) return false;
    std::memset(s.lens + i, value, repeat);
    previous = value;  // a 16 after a zero run repeats 0
    i += repeat;
  }
  return buildTable<litlenEntry>(s.lens, nlit, kLitlenRootBits, s.dynamic.litlen, kLitlenEnough) &&
         buildTable<distEntry>(s.lens + nlit, ndist, kDistRootBits, s.dynamic.dist, kDistEnough);
}

MszipDecoder* asMszip(DecoderHeader* d) {
  if (d == nullptr || d->tag != kMszipTag) return nullptr;
  return reinterpret_cast<MszipDecoder*>(d);
}

int querySizes(uint16_t /*typeWord*/, uint32_t& outputSize, uint32_t& inputSize) {
  if (outputSize == 0 || outputSize > kMaxCapacity) outputSize = kMaxCapacity;
  inputSize = outputSize + kMszipInputSlack;
  return DecoderOk;
}

int createDecoder(const EngineCallbacks& cb, uint32_t outputSize, uint16_t /*typeWord*/,
                  DecoderHeader** decoder) {
  *decoder = nullptr;
  auto* d = static_cast<MszipDecoder*>(cb.alloc(sizeof(MszipDecoder)));
  if (d == nullptr) return DecoderNoMemory;
  auto* s = static_cast<MszipState*>(cb.alloc(sizeof(MszipState)));
  if (s == nullptr) {
    cb.free(d);
    return DecoderNoMemory;
  }
  std::memset(s, 0, offsetof(MszipState, block));
  std::call_once(gFixedOnce, buildFixedTables);
  if (!gFixedOk) {
    cb.free(s);
    cb.free(d);
    return DecoderBadSize;
  }
  d->header.tag = kMszipTag;
  d->free = cb.free;
  d->capacity = (outputSize == 0 || outputSize > kMaxCapacity) ? kMaxCapacity : outputSize;
  d->state = s;
  *decoder = &d->header;
  return DecoderOk;
}

// One block into `output`, with the first `historyLength` bytes of `history`
// before it.
int decodeInto(MszipDecoder* d, const uint8_t* input, uint32_t inputCount, uint8_t* output,
               uint32_t& count, const uint8_t* history, size_t historyLength) {
  if (inputCount > d->capacity + kMszipInputSlack) return DecoderBadSize;
  if (inputCount < 2 || input[0] != 0x43 || input[1] != 0x4B) return DecoderDataError;

  BitReader r{input + 2, inputCount - 2u, 0, 0, 0};
  uint32_t space = count < d->capacity ? count : d->capacity;
  Output o{output, output, output + space, d->capacity, history, historyLength};
  bool final = false;
  while (!final && o.out < o.end) {
    final = r.take(1) != 0;
    unsigned type = r.take(2);
    BlockEnd end;
    if (type == 0) {
      // Stored: from the next byte boundary, LEN and its complement.
      r.drop(r.left & 7);
      r.pos -= r.left >> 3;
      r.buf = 0;
      r.left = 0;
      if (r.pos + 4 > r.len) return DecoderDataError;
      uint32_t length = loadLe16(r.in + r.pos);
      uint32_t complement = loadLe16(r.in + r.pos + 2);
      if ((length ^ complement) != 0xFFFF) return DecoderDataError;
      r.pos += 4;
      if (length > r.len - r.pos) return DecoderDataError;
      size_t room = size_t(o.end - o.out);
      std::memcpy(o.out, r.in + r.pos, length < room ? length : room);
      o.out += length < room ? length : room;
      r.pos += length;
      continue;
    } else if (type == 1) {
      end = decodeHuffman(r, o, gFixed);
    } else if (type == 2) {
      if (!readDynamicTables(r, *d->state)) return DecoderDataError;
      end = decodeHuffman(r, o, d->state->dynamic);
    } else {
      return DecoderDataError;
    }
    if (end == BlockEnd::Error) return DecoderDataError;
    if (end == BlockEnd::OutputFull) break;
  }
  count = uint32_t(o.out - output);
  return DecoderOk;
}

int decodeBlock(DecoderHeader* decoder, const uint8_t* input, uint32_t inputCount, uint8_t* output,
                uint32_t& count) {
  MszipDecoder* d = asMszip(decoder);
  if (d == nullptr) return DecoderWrongTag;
  uint8_t* history = d->state->block;
  std::memcpy(history, output, d->capacity);
  return decodeInto(d, input, inputCount, output, count, history, d->capacity);
}

int decodeBlockInPlace(DecoderHeader* decoder, const uint8_t* input, uint32_t inputCount,
                       uint8_t* output, uint32_t& count, const uint8_t*& data) {
  MszipDecoder* d = asMszip(decoder);
  if (d == nullptr) return DecoderWrongTag;
  MszipState& s = *d->state;
  uint8_t* out = s.lastInBlock ? output : s.block;
  const uint8_t* history = s.lastInBlock ? s.block : output;
  const int rc = decodeInto(d, input, inputCount, out, count, history, s.historyLength);
  if (rc != DecoderOk) return rc;
  s.lastInBlock = !s.lastInBlock;
  s.historyLength = count;
  data = out;
  return DecoderOk;
}

int resetDecoder(DecoderHeader* decoder) {
  MszipDecoder* d = asMszip(decoder);
  if (d == nullptr) return DecoderWrongTag;
  d->state->historyLength = 0;
  return DecoderOk;
}

int destroyDecoder(DecoderHeader* decoder) {
  MszipDecoder* d = asMszip(decoder);
  if (d == nullptr) return DecoderWrongTag;
  d->header.tag = 0;
  FreeFn freeFn = d->free;
  freeFn(d->state);
  freeFn(d);
  return DecoderOk;
}

}  // namespace

const DecoderOps& mszipDecoderOps() {
  static const DecoderOps ops{querySizes,   createDecoder,  decodeBlock,
                              resetDecoder, destroyDecoder, decodeBlockInPlace};
  return ops;
}

}  // namespace pel::cab
