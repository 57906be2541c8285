// The MSZIP decoder: each cabinet data block is "CK" followed by a complete
// deflate stream (RFC 1951) yielding at most 32768 bytes, whose matches may
// reach back into the previous block of the folder.
#pragma once

#include "cab/decoder.h"

namespace pel::cab {

inline constexpr uint32_t kMszipTag = 0x4349444D;
// Input beyond the output capacity that a block may take ("CK" and slack).
inline constexpr uint32_t kMszipInputSlack = 12;

}  // namespace pel::cab
