// Cabinets built from explicit parts, for tests, benchmarks and fuzz seeds
// that need exact or damaged layouts and blocks made by other coders. The
// reader in raw_cabinet_reader.h reads a cabinet back into these parts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cab/cab_format.h"
#include "cabwriter/cab_writer.h"
#include "common/bytes.h"

namespace pel::cab {

// A cabinet from explicit parts; nothing is checked, so any layout (also a
// damaged one) can be made. Offsets that are left unset are computed.
struct RawBlock {
  Bytes data;                        // compressed bytes of this piece
  uint16_t uncompressedSize = 0;     // 0 marks the first piece of a divided block
  std::optional<uint32_t> checksum;  // unset: computed; set: written as given (0 = none)
  Bytes reserve;                     // data reserve bytes (dataReserve long)
};
struct RawFolder {
  uint16_t typeWord = 0;  // compression type word
  std::vector<RawBlock> blocks;
  Bytes reserve;  // folder reserve bytes
  std::optional<uint32_t> firstBlockOffset;
  std::optional<uint16_t> blockCount;
};
struct RawFile {
  Bytes name;
  uint32_t size = 0;
  uint32_t offset = 0;  // in the folder's decoded stream
  uint16_t folder = 0;  // index or 0xFFFD / 0xFFFE / 0xFFFF
  DosDateTime when;
  uint16_t attributes = 0x20;
  bool terminate = true;  // false leaves the name without its NUL
};
struct RawCabinet {
  Bytes signature = Bytes(kCabSignature, sizeof kCabSignature);
  uint16_t version = kCabVersion;
  uint16_t setId = 0;
  uint16_t index = 0;
  std::optional<uint16_t> flags;  // unset: from the fields below
  bool reserveFlag = false;       // write the reserve fields even when all are 0
  Bytes headerReserve;
  uint8_t folderReserve = 0;
  uint8_t dataReserve = 0;
  std::optional<Bytes> prevCabinet, prevDisk;  // both or neither
  std::optional<Bytes> nextCabinet, nextDisk;
  std::vector<RawFolder> folders;
  std::vector<RawFile> files;
  std::optional<uint16_t> fileCount;    // unset: files.size()
  std::optional<uint16_t> folderCount;  // unset: folders.size()
};
Bytes buildRawCabinet(const RawCabinet& cabinet);

}  // namespace pel::cab
