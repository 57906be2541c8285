// The cabinet engine: reads Microsoft Cabinet files and extracts their members
// through callbacks that its caller supplies.
//
// The engine owns no files and chooses no memory: every allocation goes through
// the allocFn given to createEngine, every file operation through the file
// callbacks, and every decision about what to extract through notifyFn. A
// caller creates one engine, asks it to process one cabinet (and, for a set,
// the following ones in turn), and destroys it. Operations return 1 or 0 and
// leave the reason of a failure in the caller's CabError record; no exception
// crosses this interface.
#pragma once

#include <cstdint>
#include <string>

#include "cab/callbacks.h"

namespace pel::cab {

enum class NoticeKind : int {
  CabinetOpened = 0,   // a cabinet's header, reserve and set names were read
  ContinuedFile = 1,   // an entry that began in an earlier cabinet, not extracted
  FileStart = 2,       // an entry offered for extraction
  FileComplete = 3,    // every byte of an accepted file was written
  CabinetRequest = 4,  // the folder continues in the next cabinet of the set
  ListCheckpoint = 5,  // before the first entry, and whenever none are left
};

// Capacity of the engine's cabinet-path buffer, terminator included: a path of
// at most 256 bytes. Path plus cabinet name may hold at most 257 bytes.
inline constexpr uint32_t kCabinetPathCapacity = 257;
inline constexpr uint32_t kMaxCabinetPath = 256;
inline constexpr uint32_t kMaxCabinetFileName = 257;
// Names inside a cabinet: at most 255 bytes before the terminator.
inline constexpr uint32_t kMaxCabinetName = 255;

// One record per engine, reused for every notification; the engine fills only
// the fields that a kind uses, the others keep earlier values.
struct CabNotice {
  // FileStart, ContinuedFile: uncompressed size. FileComplete: 1 when the
  // attributes had bit 0x40 (run after extraction), else 0. ListCheckpoint:
  // the entry reader's position, which the callback may change.
  int32_t value = 0;
  // CabinetOpened, CabinetRequest: next cabinet's file name. File kinds: the
  // member's name as stored (may hold backslashes).
  const char* text1 = nullptr;
  // CabinetOpened, CabinetRequest: next disk's name. ContinuedFile,
  // FileStart: previous cabinet's file name.
  const char* text2 = nullptr;
  // CabinetOpened, CabinetRequest: the engine's cabinet-path buffer
  // (kCabinetPathCapacity bytes); during CabinetRequest the callback may
  // overwrite it. ContinuedFile, FileStart: previous disk's name.
  char* text3 = nullptr;
  void* user = nullptr;
  int32_t handle = 0;  // FileComplete: the handle FileStart returned
  uint16_t date = 0;   // MS-DOS date
  uint16_t time = 0;   // MS-DOS time
  uint16_t attributes = 0;
  uint16_t setId = 0;
  uint16_t cabinetIndex = 0;
  // File kinds: the entry's folder field as stored (0xFFFD, 0xFFFE, 0xFFFF
  // included).
  uint16_t folderIndex = 0;
  // ListCheckpoint: the number of file entries still to read in this
  // cabinet. The callback may change it; 0 ends the walk of the cabinet.
  uint16_t entriesLeft = 0;
  // CabinetRequest: 0 on the first request, then the CabErrorCode of the
  // attempt that just failed.
  int32_t error = 0;
};

enum class FilterKind : int32_t {
  Cabinet = 0,  // a cabinet header was read
  Folder = 1,   // a folder entry was read
  Block = 2,    // a data block was read and its checksum passed
};

// Given to the optional block filter, which may examine and rewrite reserve
// areas and block data in place.
struct BlockFilterRecord {
  FilterKind kind = FilterKind::Cabinet;
  void* user = nullptr;
  uint8_t* reserve = nullptr;  // null when reserveSize is 0
  uint16_t reserveSize = 0;
  // FilterKind::Cabinet
  uint16_t setId = 0;
  int32_t cabinetIndex = 0;
  // FilterKind::Folder
  uint16_t folderIndex = 0;
  // FilterKind::Block: the compressed bytes of this piece. For the second piece of
  // a divided block, data and dataSize address that piece alone and
  // firstPartSize holds the size of the first.
  uint8_t* data = nullptr;
  uint16_t dataSize = 0;
  int32_t split = 0;
  uint16_t firstPartSize = 0;
};

// Why an operation failed. The numbers are part of the callback interface
// (CabNotice::error carries them) and never change.
enum class CabErrorCode : int32_t {
  None = 0,
  OpenFailed = 1,
  BadSignature = 2,
  BadVersion = 3,
  Corrupt = 4,
  NoMemory = 5,
  UnknownMethod = 6,
  DecodeFailed = 7,
  OutputFailed = 8,
  LayoutMismatch = 9,
  WrongSetMember = 10,
  Aborted = 11,
};

// The name of a code ("Corrupt"), or "Unknown" for a value outside the table.
const char* cabErrorName(CabErrorCode code);

// Owned by the caller; written whenever an operation fails, never cleared.
// Where a failure was met is filled in as far as the engine knows it: the
// field it read (a static text such as "signature", "version", "file entry",
// "data block checksum", "LZX data"), the byte offset of that field, or of the
// data block, in the cabinet file (-1: unknown), and for data blocks the folder
// and the block's number in it, counted from 0 (-1: none). When a stored value
// was compared, `found` and `expected` hold the two and `compared` is 1.
struct CabError {
  CabErrorCode code = CabErrorCode::None;
  int32_t detail = 0;  // BadVersion: the version word found
  int32_t present = 0;
  const char* field = nullptr;
  int64_t offset = -1;
  int32_t folder = -1;
  int32_t block = -1;
  uint32_t found = 0;
  uint32_t expected = 0;
  int32_t compared = 0;
};

// One line for people: "data block checksum 1A2B3C4D, expected 0BADF00D
// (folder 0, block 2, offset 0x2C)", or the code's name when the engine knew
// nothing more.
std::string describeCabError(const CabError& error);

// notifyFn: -1 always means abort; other results per kind.
using NotifyFn = int (*)(NoticeKind kind, CabNotice& notice);
// blockFilterFn: -1 means abort, anything else continue.
using BlockFilterFn = int (*)(BlockFilterRecord& record);

struct CabEngine;

// Allocates only the engine context (through allocFn). Null after setting
// `error` to NoMemory.
CabEngine* createEngine(AllocFn allocFn, FreeFn freeFn, OpenFn openFn, ReadFn readFn,
                        WriteFn writeFn, CloseFn closeFn, SeekFn seekFn, CabError* error);
inline CabEngine* createEngine(const EngineCallbacks& cb, CabError* error) {
  return createEngine(cb.alloc, cb.free, cb.open, cb.read, cb.write, cb.close, cb.seek, error);
}

// Walks the cabinet named cabinetPath + cabinetName (plain concatenation: a
// non-empty path ends in a separator). 1 when the cabinet was walked to its
// end, 0 after an error, which is then in the CabError record. `flags` is
// ignored. blockFilterFn may be null. Both cabinet handles are closed before
// it returns, on every path. A path over kMaxCabinetPath bytes, or path plus
// name over kMaxCabinetFileName bytes, fails with OpenFailed.
int processCabinet(CabEngine* engine, const char* cabinetName, const char* cabinetPath, int flags,
                   NotifyFn notifyFn, BlockFilterFn blockFilterFn, void* user);

// Releases the decoder and every buffer, closes what is open, frees the
// context. Always 1. Null is accepted.
int destroyEngine(CabEngine* engine);

// The data-block checksum of the cabinet format: the seed XORed with every
// complete 4-byte little-endian word, then the 1 to 3 bytes left folded in
// big-endian order (b0; b0<<8|b1; b0<<16|b1<<8|b2).
uint32_t cabChecksum(const uint8_t* data, uint32_t size, uint32_t seed);

}  // namespace pel::cab
