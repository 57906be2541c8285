// Little-endian loads and stores, and the one byte-string type of the core.
//
// Every integer in the payload and in cabinet files is little-endian. These
// helpers read and write them from byte pointers without alignment or aliasing
// assumptions; callers check the length of the span before they use them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace pel {

// Texts inside an archive and every key text are byte strings in code page 932;
// they stay bytes inside the core and are converted only at the edges.
using Bytes = std::string;

inline uint16_t loadLe16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t loadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t loadLe64(const uint8_t* p) {
  return uint64_t(loadLe32(p)) | (uint64_t(loadLe32(p + 4)) << 32);
}
inline void storeLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void storeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void storeLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace pel
