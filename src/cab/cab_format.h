// Fixed values of the cabinet layout shared by the reader (engine) and the
// writer: the size of the fixed header, its flag bits, and the values of a
// file entry's folder field that mark files continued across cabinets.
#pragma once

#include <cstdint>

namespace pel::cab {

inline constexpr uint32_t kCabHeaderSize = 36;

// Header flags.
inline constexpr uint16_t kCabFlagPrev = 0x0001;     // previous cabinet/disk names follow
inline constexpr uint16_t kCabFlagNext = 0x0002;     // next cabinet/disk names follow
inline constexpr uint16_t kCabFlagReserve = 0x0004;  // reserve sizes follow

// Folder field of a file entry.
inline constexpr uint16_t kFolderContinuedFromPrev = 0xFFFD;
inline constexpr uint16_t kFolderContinuedToNext = 0xFFFE;
inline constexpr uint16_t kFolderContinuedBoth = 0xFFFF;

}  // namespace pel::cab
