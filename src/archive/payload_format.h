// The payload format: what an archive appends to its stub, and the records the
// reader keeps of it.
//
// Every volume file ends in a 16-byte tail: 6 filler bytes, then the trailer
// (u32 dataOffset, u16 volumeChecksum, u32 payloadOffset). At payloadOffset
// stands a magic: `kPrimaryMagic` opens the payload header of the primary
// volume, `kVolumeMagic` marks a continuation volume. The header holds the
// enciphered key-check block, the flag word, the hint text, optionally the
// names of the continuation volumes, the file-list block and one stored length
// per file. A volume's data range runs from its dataOffset to the start of its
// tail; the stream is the continuation volumes in header order, then the
// primary volume.
//
// All enciphered parts form one CAST-128 CBC chain: the key-check block, then
// the file-list block when it is enciphered, then the whole data stream. Every
// one of them is a whole number of 8-byte blocks.
//
// All integers are little-endian; offsets are absolute within the volume file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace pel::archive {

inline constexpr uint32_t kPrimaryMagic = 0xA5F34DA0;
inline constexpr uint32_t kVolumeMagic = 0xBF053EC4;

// The 8 bytes the key-check block deciphers to under the right key.
inline constexpr std::array<uint8_t, 8> kKeyCheckConstant = {0x5D, 0x0E, 0x93, 0xC4,
                                                             0x27, 0xB1, 0x68, 0xFA};

// Volumes, key files, output files and an enciphered list are read in pieces
// of this size.
inline constexpr size_t kChunkSize = 20480;

inline constexpr size_t kTailSize = 16;     // filler + trailer at the end of every volume
inline constexpr size_t kTrailerSize = 10;  // dataOffset, volumeChecksum, payloadOffset
inline constexpr size_t kTailFillerSize = kTailSize - kTrailerSize;
// Attribute byte and three FILETIMEs of one file in the second run of the list.
inline constexpr size_t kFileTimesRecordSize = 25;

// Bits of the flag word.
namespace flags {
inline constexpr uint32_t kVariantMask = 0x0F00;
inline constexpr uint32_t kVariantShift = 8;
inline constexpr uint32_t kVolumeListPresent = 0x1000;
inline constexpr uint32_t kFileListEnciphered = 0x4000;
inline constexpr uint32_t kHintPresent = 0x8000;
}  // namespace flags

// The variant number 0-15 folded for use: 0-3 stay, 4-7 and 8-11 become 0-3,
// 12-15 become 4-7 (4 is taken off at most twice).
constexpr uint32_t foldVariant(uint32_t variant) {
  if (variant >= 4) variant -= 4;
  if (variant >= 4) variant -= 4;
  return variant;
}
constexpr uint32_t variantOf(uint32_t flagWord) {
  return (flagWord & flags::kVariantMask) >> flags::kVariantShift;
}
// The flag word with its variant folded in place.
constexpr uint32_t foldFlags(uint32_t flagWord) {
  return (flagWord & ~flags::kVariantMask) |
         (foldVariant(variantOf(flagWord)) << flags::kVariantShift);
}
// Whether the file-list block is enciphered: the list is withheld and the
// folded variant is neither 3 nor 7. (Folding keeps a variant's value modulo
// 4, so the answer is the same before and after the fold.)
constexpr bool listBlockEnciphered(uint32_t flagWord) {
  const uint32_t folded = foldVariant(variantOf(flagWord));
  return (flagWord & flags::kFileListEnciphered) != 0 && folded != 3 && folded != 7;
}

// The fixed start of the payload header after the magic.
struct PayloadHeader {
  std::array<uint8_t, 8> keyCheck{};  // enciphered; deciphered in place by checkKey
  uint32_t flags = 0;

  bool has(uint32_t bit) const { return (flags & bit) != 0; }
};

// The trailer and magic of one volume file. Copyable value.
struct VolumeInfo {
  uint32_t payloadOffset = 0;
  uint32_t dataOffsetPrimary = 0;  // trailer's dataOffset when the magic is kPrimaryMagic
  uint32_t dataOffsetVolume = 0;   // trailer's dataOffset when the magic is kVolumeMagic
  uint32_t isPrimary = 0;          // 1 for kPrimaryMagic, 0 for kVolumeMagic
  uint16_t volumeChecksum = 0xFFFF;

  uint32_t dataOffset() const { return isPrimary ? dataOffsetPrimary : dataOffsetVolume; }
  // Whether a volume file of `fileLength` bytes has a data range: its data
  // offset lies at or before the start of the tail.
  bool hasDataRange(uint64_t fileLength) const {
    return fileLength >= kTailSize && dataOffset() <= fileLength - kTailSize;
  }
};

// FILETIME: 100-nanosecond intervals since 1601-01-01 UTC.
using FileTime = uint64_t;

// One archived file, as the file list describes it. The name is the path
// relative to the destination, in code page 932 with backslash separators.
struct FileEntry {
  Bytes name;
  uint32_t size = 0;
  uint16_t checksum = 0;
  uint8_t attributes = 0;
  FileTime creationTime = 0;
  FileTime lastAccessTime = 0;
  FileTime lastWriteTime = 0;

  bool operator==(const FileEntry&) const = default;
};

}  // namespace pel::archive
