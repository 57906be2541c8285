// The S-boxes of CAST-128 (RFC 2144, Appendix A): S1..S4 at indices 0..3 for
// the round function, S5..S8 at 4..7 for the key schedule.
#pragma once

#include <cstdint>

namespace pel::crypto {

extern const uint32_t kCast128SBoxes[8][256];

}  // namespace pel::crypto
