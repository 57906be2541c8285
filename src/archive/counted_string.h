// CountedString: the length-prefixed byte strings of the payload header.
//
// One byte n is the length when below 0xFF; 0xFF announces a u16 m, the length
// when below 0xFFFF; 0xFFFF announces a u32 length. The bytes follow without a
// terminator. The value is the bytes up to the first zero byte (all of them
// when none is zero), yet all `length` bytes are consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

namespace pel::archive {

class PayloadReader;

// Reads one CountedString from `in`, checking its length against what is
// left of the file before taking memory. Throws ReadFailure.
void readCountedString(PayloadReader& in, Bytes& out);

// Decodes one CountedString from the start of `bytes`; the number of bytes it
// takes, or nullopt when `bytes` ends before it does.
std::optional<size_t> decodeCountedString(std::span<const uint8_t> bytes, Bytes& out);

// The shortest encoding of `value` (all its bytes, zeros included).
Bytes encodeCountedString(const Bytes& value);

// Prefix forms, for writers that want a particular one (tests use every form):
// the short form needs length < 0xFF, the u16 form length < 0xFFFF.
enum class CountedForm { Short, Word, Long };
Bytes encodeCountedString(const Bytes& value, CountedForm form);

}  // namespace pel::archive
