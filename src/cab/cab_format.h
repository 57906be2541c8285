// The on-disk layout of a cabinet, in one place for the engine, the directory
// reader, the writer and the tests: the fixed header, the reserve sizes, folder
// and file entries, the header flag bits, and the values of a file entry's
// folder field that mark files continued across cabinets.
//
// The parse functions take exactly the number of bytes named by the matching
// size constant; the caller has read (or bounds-checked) them before.
#pragma once

#include <cstdint>

namespace pel::cab {

inline constexpr char kCabSignature[4] = {'M', 'S', 'C', 'F'};
inline constexpr uint16_t kCabVersion = 0x0103;  // 1.3, the only version read

inline constexpr uint32_t kCabHeaderSize = 36;
inline constexpr uint32_t kReserveSizesSize = 4;  // after the header when kCabFlagReserve is set
inline constexpr uint32_t kFolderEntrySize = 8;   // plus the folder reserve
inline constexpr uint32_t kFileEntrySize = 16;    // followed by the NUL-terminated name
inline constexpr uint32_t kDataHeaderSize = 8;    // plus the data reserve

// Header flags.
inline constexpr uint16_t kCabFlagPrev = 0x0001;     // previous cabinet/disk names follow
inline constexpr uint16_t kCabFlagNext = 0x0002;     // next cabinet/disk names follow
inline constexpr uint16_t kCabFlagReserve = 0x0004;  // reserve sizes follow

// Folder field of a file entry.
inline constexpr uint16_t kFolderContinuedFromPrev = 0xFFFD;
inline constexpr uint16_t kFolderContinuedToNext = 0xFFFE;
inline constexpr uint16_t kFolderContinuedBoth = 0xFFFF;

// Offsets of the header fields.
inline constexpr uint32_t kHeaderCabinetSizeAt = 8;
inline constexpr uint32_t kHeaderFilesOffsetAt = 16;
inline constexpr uint32_t kHeaderVersionAt = 24;

struct CabHeader {
  uint32_t cabinetSize = 0;  // size of the whole cabinet file
  uint32_t filesOffset = 0;  // where the first file entry starts
  uint16_t version = 0;
  uint16_t folderCount = 0;
  uint16_t fileCount = 0;
  uint16_t flags = 0;
  uint16_t setId = 0;
  uint16_t index = 0;  // position in the set, from 0
};

struct ReserveSizes {
  uint16_t header = 0;
  uint8_t folder = 0;
  uint8_t data = 0;
};

struct FolderEntry {
  uint32_t firstBlock = 0;  // offset of the folder's first data block
  uint16_t blockCount = 0;
  uint16_t typeWord = 0;  // compression method and its parameter
};

struct FileEntry {
  uint32_t size = 0;
  uint32_t offset = 0;  // in the folder's decoded stream
  uint16_t folder = 0;  // folder index or one of kFolderContinued*
  uint16_t date = 0;    // MS-DOS date and time
  uint16_t time = 0;
  uint16_t attributes = 0;
};

struct DataHeader {
  uint32_t checksum = 0;  // 0: none stored
  uint16_t compressedSize = 0;
  uint16_t uncompressedSize = 0;  // 0: first piece of a block divided across cabinets
};

// True when the first four of `raw` are the signature.
bool hasCabSignature(const uint8_t* raw);
CabHeader parseCabHeader(const uint8_t* raw);        // kCabHeaderSize bytes
ReserveSizes parseReserveSizes(const uint8_t* raw);  // kReserveSizesSize bytes
FolderEntry parseFolderEntry(const uint8_t* raw);    // kFolderEntrySize bytes
FileEntry parseFileEntry(const uint8_t* raw);        // kFileEntrySize bytes
DataHeader parseDataHeader(const uint8_t* raw);      // kDataHeaderSize bytes

}  // namespace pel::cab
