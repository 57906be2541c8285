// Quantum decoder.
//
// A Quantum folder is one LZ77 stream over a window of 2^10 to 2^21 bytes,
// coded with a 16-bit adaptive arithmetic coder. Each cabinet data block is a
// frame of at most 32768 output bytes: the coder restarts in every frame,
// while the seven adaptive models (a selector, four literal models of 64
// bytes each, three position models for matches of length 3, 4 and longer,
// and a length model) and the window carry over from frame to frame until the
// engine resets the decoder at the start of a folder. An item is a selector:
// 0 to 3 pick a literal model, 4 and 5 a match of length 3 or 4, 6 a longer
// match whose length comes from the length model; positions and long lengths
// add raw extra bits taken from the same bit stream as the coder's.
//
// Invariants:
//   - A frame produces exactly the count the engine asks for, or fails: a
//     frame whose bits run out, a match longer than what is left of the frame
//     and a match that reaches before the first byte produced since the reset
//     are data errors. Nothing before the start of history is ever read, so
//     the window needs no clearing and its first bytes are never undefined.
//   - Every decoded symbol lies inside its model for any input (see
//     quantum_coder.h and quantum_model.h), so hostile bits cannot index
//     outside a table; every frame ends after at most `count` items.
//   - All state lives in the decoder object, allocated through the engine's
//     allocFn; nothing is shared between decoders.
//
// The frame loop is a template over the window: the memory window writes each
// byte once, into the window, and copies the frame's bytes out to the output
// buffer when the window position wraps and when the frame ends; the spill
// window (quantum_spill_window.h) writes to the output and to its current
// page. The window is chosen once per frame, so the hot loop has no indirect
// calls.
#include "cab/quantum.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define PEL_QTM_MODERN_X86 1
#endif

#include "cab/quantum_coder.h"
#include "cab/quantum_model.h"
#include "cab/quantum_spill_window.h"
#include "cab/quantum_tables.h"

namespace pel::cab {

namespace {

constexpr int kSelectorSymbols = 7;
constexpr int kLiteralSymbols = 64;
constexpr uint32_t kMinLongMatch = 5;

struct QuantumModels {
  QuantumModel<kSelectorSymbols> selector;
  QuantumModel<kLiteralSymbols> literal[4];
  QuantumModel<24> position3;
  QuantumModel<36> position4;
  QuantumModel<kQuantumPositionSlots> positionLong;
  QuantumModel<kQuantumLengthSlots> length;

  void init(unsigned exponent) {
    const QuantumSlotCounts slots = quantumSlotCounts(exponent);
    selector.init(kSelectorSymbols);
    for (auto& m : literal) m.init(kLiteralSymbols);
    position3.init(slots.length3);
    position4.init(slots.length4);
    positionLong.init(slots.longer);
    length.init(kQuantumLengthSlots);
  }
};

struct QuantumDecoder final {
  DecoderHeader header;  // first: the engine reads the tag through it
  EngineCallbacks cb;
  uint32_t capacity;
  unsigned exponent;
  uint32_t windowSize;
  uint8_t* window;  // null in spill mode
  QuantumSpillWindow spill;
  uint32_t position;  // window position: bytes since the reset, modulo the window size
  bool full;          // the window has wrapped at least once since the reset
  bool failed;        // a frame failed: the stream is lost until the next reset
  QuantumModels models;
};
static_assert(std::is_standard_layout_v<QuantumDecoder>);
static_assert(offsetof(QuantumDecoder, header) == 0);

QuantumDecoder* fromHeader(DecoderHeader* h) {
  if (h == nullptr || h->tag != kQuantumTag) return nullptr;
  return reinterpret_cast<QuantumDecoder*>(h);
}

// Memory window: one frame's view of it.
class MemoryFrame final {
 public:
  MemoryFrame(QuantumDecoder& d, uint8_t* out)
      : win_(d.window),
        size_(d.windowSize),
        pos_(d.position),
        flushFrom_(d.position),
        out_(out),
        full_(d.full) {}

  uint32_t history() const { return full_ ? size_ : pos_; }

  bool literal(uint8_t b) {
    win_[pos_++] = b;
    if (pos_ == size_) wrap();
    return true;
  }

  bool match(uint32_t offset, uint32_t length) {
    uint32_t src = (pos_ - offset) & (size_ - 1);
    if (pos_ + length < size_ && src + length <= size_) {
      uint8_t* dst = win_ + pos_;
      const uint8_t* from = win_ + src;
      // Apart (source wholly before, or wholly after, the destination):
      // one block copy. Otherwise forward byte by byte, which repeats the
      // last `offset` bytes as the format wants.
      if (length > 8 && (src + length <= pos_ || src >= pos_ + length)) {
        std::memcpy(dst, from, length);
      } else {
        for (uint32_t k = 0; k < length; ++k) dst[k] = from[k];
      }
      pos_ += length;
      return true;
    }
    for (uint32_t k = 0; k < length; ++k) {
      win_[pos_++] = win_[src];
      src = (src + 1) & (size_ - 1);
      if (pos_ == size_) wrap();
    }
    return true;
  }

  // Copies what is left of the frame out and hands the position back.
  void finish(QuantumDecoder& d) {
    std::memcpy(out_, win_ + flushFrom_, pos_ - flushFrom_);
    d.position = pos_;
    d.full = full_;
  }

 private:
  void wrap() {
    std::memcpy(out_, win_ + flushFrom_, size_ - flushFrom_);
    out_ += size_ - flushFrom_;
    pos_ = 0;
    flushFrom_ = 0;
    full_ = true;
  }

  uint8_t* win_;
  uint32_t size_;
  uint32_t pos_;
  uint32_t flushFrom_;
  uint8_t* out_;
  bool full_;
};

// Spill window: the output goes to the engine's buffer and the current page.
class SpillFrame final {
 public:
  SpillFrame(QuantumDecoder& d, uint8_t* out)
      : spill_(d.spill), size_(d.windowSize), pos_(d.position), out_(out), full_(d.full) {}

  uint32_t history() const { return full_ ? size_ : pos_; }

  bool literal(uint8_t b) {
    *out_++ = b;
    advance(1);
    return spill_.put(b);
  }

  bool match(uint32_t offset, uint32_t length) {
    if (!spill_.copy(offset, length, out_)) return false;
    out_ += length;
    advance(length);
    return true;
  }

  void finish(QuantumDecoder& d) {
    d.position = pos_;
    d.full = full_;
  }

 private:
  void advance(uint32_t n) {
    pos_ += n;
    if (pos_ >= size_) {
      pos_ -= size_;
      full_ = true;
    }
  }

  QuantumSpillWindow& spill_;
  uint32_t size_;
  uint32_t pos_;
  uint8_t* out_;
  bool full_;
};

template <class Frame>
PEL_QTM_INLINE int decodeItems(QuantumModels& m, Frame& frame, QuantumBitReader& bits,
                               uint32_t count) {
  const QuantumSlotTable& t = kQuantumSlots;
  QuantumArithmeticDecoder coder;
  coder.start(bits);
  uint32_t left = count;
  while (left != 0) {
    if (bits.exhausted()) return DecoderDataError;
    const int selector = coder.decode(m.selector, bits);
    if (selector < 4) {
      const int sym = coder.decode(m.literal[selector], bits);
      if (!frame.literal(uint8_t((selector << 6) | sym))) return DecoderDataError;
      --left;
      continue;
    }
    uint32_t length;
    int slot;
    if (selector == 4) {
      length = 3;
      slot = coder.decode(m.position3, bits);
    } else if (selector == 5) {
      length = 4;
      slot = coder.decode(m.position4, bits);
    } else {
      const int lengthSlot = coder.decode(m.length, bits);
      length = t.lengthBase[lengthSlot] + bits.read(t.lengthExtra[lengthSlot]) + kMinLongMatch;
      slot = coder.decode(m.positionLong, bits);
    }
    const uint32_t offset = t.positionBase[slot] + bits.read(t.positionExtra[slot]) + 1;
    if (length > left || offset > frame.history()) return DecoderDataError;
    if (!frame.match(offset, length)) return DecoderDataError;
    left -= length;
  }
  return bits.exhausted() ? DecoderDataError : DecoderOk;
}

// The frame loop is built twice: for the baseline instruction set, and for
// processors with AVX2, BMI1, BMI2 and LZCNT, where a shift by a variable
// count, a count of leading zeros and a three-operand vector compare are one
// instruction each. Every symbol waits for the one before it, so these shorter
// chains make the whole loop about 11% faster; the result is the same.
template <class Frame>
PEL_QTM_NOINLINE int decodeItemsBaseline(QuantumModels& m, Frame& frame, QuantumBitReader& bits,
                                         uint32_t count) {
  return decodeItems(m, frame, bits, count);
}

#if defined(PEL_QTM_MODERN_X86)
template <class Frame>
[[gnu::noinline, gnu::target("avx2,bmi,bmi2,lzcnt,popcnt")]] int decodeItemsModern(
    QuantumModels& m, Frame& frame, QuantumBitReader& bits, uint32_t count) {
  return decodeItems(m, frame, bits, count);
}

bool hasModernX86() {
  unsigned a, b, c, d;
  const bool lzcnt = __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT) != 0;
  return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

const bool kModernX86 = hasModernX86();
#endif

template <class Frame>
int decodeFrame(QuantumModels& m, Frame& frame, QuantumBitReader& bits, uint32_t count) {
#if defined(PEL_QTM_MODERN_X86)
  if (kModernX86) return decodeItemsModern(m, frame, bits, count);
#endif
  return decodeItemsBaseline(m, frame, bits, count);
}

int querySizes(uint16_t typeWord, uint32_t& outputSize, uint32_t& inputSize) {
  const unsigned exponent = windowExponentOf(typeWord);
  if (exponent < kQuantumMinExponent || exponent > kQuantumMaxExponent) return DecoderBadWindow;
  if (outputSize == 0 || outputSize > kQuantumMaxFrame) outputSize = kQuantumMaxFrame;
  inputSize = outputSize + kQuantumInputSlack;
  return DecoderOk;
}

void resetState(QuantumDecoder& d) {
  d.position = 0;
  d.full = false;
  d.failed = false;
  d.models.init(d.exponent);
}

int createDecoder(const EngineCallbacks& cb, uint32_t outputSize, uint16_t typeWord,
                  DecoderHeader** decoder) {
  if (decoder == nullptr) return DecoderBadSize;
  *decoder = nullptr;
  const unsigned exponent = windowExponentOf(typeWord);
  if (exponent < kQuantumMinExponent || exponent > kQuantumMaxExponent) return DecoderBadWindow;
  if (cb.alloc == nullptr || cb.free == nullptr) return DecoderNoMemory;
  if (outputSize == 0 || outputSize > kQuantumMaxFrame) outputSize = kQuantumMaxFrame;

  void* raw = cb.alloc(uint32_t(sizeof(QuantumDecoder)));
  if (raw == nullptr) return DecoderNoMemory;
  auto* d = new (raw) QuantumDecoder{};
  d->cb = cb;
  d->capacity = outputSize;
  d->exponent = exponent;
  d->windowSize = 1u << exponent;
  d->window = static_cast<uint8_t*>(cb.alloc(d->windowSize));
  if (d->window == nullptr && d->spill.open(d->cb, d->windowSize) != DecoderOk) {
    d->~QuantumDecoder();
    cb.free(raw);
    return DecoderNoMemory;
  }
  resetState(*d);
  d->header.tag = kQuantumTag;
  *decoder = &d->header;
  return DecoderOk;
}

int decodeBlock(DecoderHeader* decoder, const uint8_t* input, uint32_t inputCount, uint8_t* output,
                uint32_t& count) {
  QuantumDecoder* d = fromHeader(decoder);
  if (d == nullptr) return DecoderWrongTag;
  if (count > d->capacity) return DecoderBadSize;
  if ((input == nullptr && inputCount != 0) || (output == nullptr && count != 0))
    return DecoderBadSize;
  if (d->failed || (d->window == nullptr && !d->spill.ready())) return DecoderDataError;
  QuantumBitReader bits(input, inputCount);
  int rc;
  if (d->window != nullptr) {
    MemoryFrame frame(*d, output);
    rc = decodeFrame(d->models, frame, bits, count);
    if (rc == DecoderOk) frame.finish(*d);
  } else {
    SpillFrame frame(*d, output);
    rc = decodeFrame(d->models, frame, bits, count);
    if (rc == DecoderOk) frame.finish(*d);
  }
  // Models and window have moved on past the failure; nothing after it in
  // this folder can be decoded.
  if (rc != DecoderOk) d->failed = true;
  return rc;
}

int resetDecoder(DecoderHeader* decoder) {
  QuantumDecoder* d = fromHeader(decoder);
  if (d == nullptr) return DecoderWrongTag;
  resetState(*d);
  if (d->window == nullptr && !d->spill.reset()) return DecoderDataError;
  return DecoderOk;
}

int destroyDecoder(DecoderHeader* decoder) {
  QuantumDecoder* d = fromHeader(decoder);
  if (d == nullptr) return DecoderWrongTag;
  const FreeFn freeFn = d->cb.free;
  bool closed = true;
  if (d->window != nullptr) {
    freeFn(d->window);
  } else {
    closed = d->spill.close();
  }
  d->header.tag = 0;
  d->~QuantumDecoder();
  freeFn(d);
  return closed ? DecoderOk : DecoderDataError;
}

constexpr DecoderOps kQuantumOps = {querySizes, createDecoder, decodeBlock, resetDecoder,
                                    destroyDecoder};

}  // namespace

const DecoderOps& quantumDecoderOps() {
  return kQuantumOps;
}

bool quantumUsesSpillWindow(const DecoderHeader* decoder) {
  if (decoder == nullptr || decoder->tag != kQuantumTag) return false;
  return reinterpret_cast<const QuantumDecoder*>(decoder)->window == nullptr;
}

}  // namespace pel::cab
