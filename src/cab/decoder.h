// The operation set every block decoder offers to the cabinet engine.
//
// The engine holds at most one decoder at a time, for the current compression
// type word, together with its input and output buffers. A decoder object is
// allocated through the engine's allocFn and starts with a 4-byte tag that each
// operation checks before it acts; a wrong tag is DecoderWrongTag.
//
// decodeBlock contract:
//   - MSZIP: `count` gives the output space (the engine passes 32768) and
//     returns the bytes produced.
//   - Quantum and LZX: `count` gives the block's uncompressed size, which the
//     decoder produces exactly; the engine compares the returned count with it.
// The output buffer is the engine's, stays at the same address for the
// decoder's life and may serve as history (MSZIP does so).
#pragma once

#include <cstdint>

#include "cab/callbacks.h"

namespace pel::cab {

enum DecoderStatus : int {
  DecoderOk = 0,
  DecoderNoMemory = 1,
  DecoderWrongTag = 2,
  DecoderBadSize = 3,  // parameters or sizes out of range
  DecoderDataError = 4,
  DecoderBadWindow = 5,  // window exponent out of range
};

// Compression type word of a folder: low 4 bits the method, bits 8..12 the
// window exponent for Quantum and LZX.
enum CompressionMethod : uint16_t {
  MethodStored = 0,
  MethodMszip = 1,
  MethodQuantum = 2,
  MethodLzx = 3,
  NoDecoder = 15,
};
inline constexpr uint16_t methodOf(uint16_t typeWord) {
  return typeWord & 0x000F;
}
inline constexpr unsigned windowExponentOf(uint16_t typeWord) {
  return (typeWord >> 8) & 0x1F;
}

// Every decoder object begins with this.
struct DecoderHeader {
  uint32_t tag;
};

struct DecoderOps {
  // Sets the input-buffer size for `typeWord` and checks its parameters.
  // outputSize comes in as the engine's wish (32768) and may be lowered.
  int (*querySizes)(uint16_t typeWord, uint32_t& outputSize, uint32_t& inputSize);
  // Allocates the decoder through cb.alloc; `*decoder` is null on failure.
  int (*createDecoder)(const EngineCallbacks& cb, uint32_t outputSize, uint16_t typeWord,
                       DecoderHeader** decoder);
  int (*decodeBlock)(DecoderHeader* decoder, const uint8_t* input, uint32_t inputCount,
                     uint8_t* output, uint32_t& count);
  // Clears history and adaptive state at the start of a folder.
  int (*resetDecoder)(DecoderHeader* decoder);
  // Checks the tag, clears it, and frees everything through the engine's freeFn.
  int (*destroyDecoder)(DecoderHeader* decoder);
  // Optional (null where a decoder always fills the output buffer): as
  // decodeBlock, but the decoder may leave the block's bytes where it decoded
  // them, in memory of its own, instead of copying them to `output`; `data`
  // is set to where they are (`output` or the decoder's memory). They stay
  // valid and unchanged until the next operation on this decoder. The engine
  // passes the same `output` buffer every time and leaves it alone between
  // calls, so a decoder may keep history there (MSZIP does).
  int (*decodeBlockInPlace)(DecoderHeader* decoder, const uint8_t* input, uint32_t inputCount,
                            uint8_t* output, uint32_t& count, const uint8_t*& data) = nullptr;
};

// One table per method, each defined beside its decoder (mszip.cpp, quantum.cpp, lzx.cpp).
const DecoderOps& mszipDecoderOps();
const DecoderOps& quantumDecoderOps();
const DecoderOps& lzxDecoderOps();

}  // namespace pel::cab
