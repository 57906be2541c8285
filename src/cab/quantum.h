// The Quantum block decoder of the cabinet engine (compression type 2).
//
// The decoder is reached through quantumDecoderOps() (cab/decoder.h); this
// header adds what callers and tests may want to know about it beyond the
// operation set.
#pragma once

#include <cstdint>

#include "cab/decoder.h"

namespace pel::cab {

inline constexpr uint32_t kQuantumTag = 0x43494451;  // "QDIC" read little-endian
inline constexpr uint32_t kQuantumMaxFrame = 32768;
inline constexpr uint32_t kQuantumInputSlack = 10240;

// True when the decoder keeps its window in a spill file rather than memory.
// False for a null or foreign decoder.
bool quantumUsesSpillWindow(const DecoderHeader* decoder);

}  // namespace pel::cab
