// Code lengths of a length-limited canonical Huffman code.
//
// The decoders of the cabinet formats accept only complete prefix codes (or a
// tree with no codes at all), so the lengths built here always form a
// complete code: unused symbols get length 0, a lone used symbol is given a
// partner of the same length, and lengths cut down to the limit are evened
// out again until the Kraft sum is exactly 1.
#pragma once

#include <cstdint>

namespace pel::cab {

// Fills lengths[0..n) for the frequencies freq[0..n); n <= 1024, maxLength
// in 2..16. All lengths are 0 when no frequency is.
void huffmanLengths(const uint32_t* freq, unsigned n, unsigned maxLength, uint8_t* lengths);

// Canonical codes for the lengths (shorter codes first, then by symbol), as
// the decoders assign them; codes are read most significant bit first.
void canonicalCodes(const uint8_t* lengths, unsigned n, uint16_t* codes);

}  // namespace pel::cab
