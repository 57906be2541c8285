// The cabinet engine: the walk over a Microsoft Cabinet file.
//
// Two handles are kept on the cabinet: the entry reader walks the header and
// then the file entries in order; the block reader seeks to folder entries and
// reads data blocks. Their positions never disturb each other, so a file's data
// can be decoded while the entry list is being read.
//
// The engine decodes a folder one data block at a time into its 32768-byte
// output buffer (or where the decoder keeps it, for a decoder that decodes in
// place; a stored block is written from the input buffer) and writes from
// there the slices that belong to accepted files. `blockFolderOffset` is the
// folder-stream offset of the first byte of the block at `blockData` and
// `blockSize` its length; files of one
// folder offered in stored order are served by decoding each block once. A
// file that starts before the current block restarts its folder.
//
// A folder that runs out of blocks continues in the next cabinet of the set:
// the engine asks for it (CabinetRequest), checks its set identifier and index,
// selects its folder 0 without resetting the decoder, skips the entries of the
// spanning files that were not taken, and from then on is in continuation
// mode: the files that continue from the previous cabinet are offered, and
// the first file of another folder ends the walk.
//
// Memory: the context, the reserve and header buffers of the first cabinet,
// one input and one output buffer and the decoder, all through allocFn and
// nothing per file. Every length read from the cabinet is checked against the
// buffer it lands in before it is used.
#include "cab/engine.h"

#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cab/cab_format.h"
#include "cab/decoder_registry.h"
#include "common/bytes.h"

namespace pel::cab {

namespace {

constexpr uint32_t kUnset = 0xFFFF;
constexpr uint32_t kNoFolder = 0xFFFF;
constexpr int kCabinetOpenFlags = OpenFlags::kBinary;
constexpr int kCabinetOpenMode = OpenFlags::kPermRead | OpenFlags::kPermWrite;
constexpr uint32_t kNameBuffer = 256;
constexpr uint32_t kOutputBufferSize = 32768;
constexpr uint32_t kStoredInputSize = 32768;

}  // namespace

struct CabEngine {
  CabError* error;
  EngineCallbacks cb;
  NotifyFn notify;
  BlockFilterFn filter;
  void* user;

  int64_t firstFolderOffset;
  uint64_t blockFolderOffset;
  uint32_t blockSize;
  DecoderHeader* decoder;
  const DecoderOps* ops;
  uint8_t* input;
  uint8_t* output;
  const uint8_t* blockData;  // the current block's bytes: output, input or the decoder's own
  uint8_t* folderBuf;
  uint8_t* dataHeaderBuf;
  uint8_t* headerReserveBuf;
  CabHeader header;
  FileEntry file;

  int entryReader;
  int blockReader;
  int outputHandle;
  uint32_t currentFolder;
  uint32_t outputSize;
  uint32_t inputSize;
  bool continuation;
  uint32_t headerReserveSize;  // capacity of headerReserveBuf once taken
  bool headerReserveTaken;     // a size of 0xFFFF is a real size here
  uint32_t folderEntrySize;
  uint32_t dataHeaderSize;
  int32_t filesLeft;
  int32_t skippedSpanning;
  int32_t blocksLeft;
  uint16_t typeWord;
  uint16_t folderCount;

  char fileName[kNameBuffer];
  char prevCabinet[kNameBuffer];
  char prevDisk[kNameBuffer];
  char nextCabinet[kNameBuffer];
  char nextDisk[kNameBuffer];
  char cabinetPath[kCabinetPathCapacity];
  char fullName[kMaxCabinetFileName + 1];
  CabNotice notice;
  BlockFilterRecord filterRecord;

  // Where the block reader is, for the error record: the folder whose blocks
  // it reads, the number and cabinet offset of the block read last, and the
  // offset of the next one.
  int32_t blockFolder;
  int32_t blockNumber;
  int64_t blockOffset;
  int64_t nextBlockOffset;
  // Where the walk failed; copied into the caller's CabError.
  const char* failField;
  int64_t failOffset;
  int32_t failFolder;
  int32_t failBlock;
  uint32_t failFound;
  uint32_t failExpected;
  bool failCompared;
};

namespace {

// Internal results are CabErrorCode values; None is success. The engine's own
// file spells them unqualified.
using Code = CabErrorCode;
using enum CabErrorCode;

// Header fields the error record names besides those of cab_format.h.
constexpr int64_t kHeaderFolderCountAt = 26;
constexpr int64_t kHeaderSetIdAt = 32;
constexpr int64_t kHeaderIndexAt = 34;
constexpr int64_t kFolderTypeAt = 6;

// Notes where the walk failed and passes the code on. The site that meets a
// failure first notes it; its callers only pass the code up, so the first
// note of a walk is the one kept.
Code failAt(CabEngine& e, Code c, const char* field, int64_t offset = -1) {
  if (e.failField == nullptr) {
    e.failField = field;
    e.failOffset = offset;
  }
  return c;
}

Code failCompared(CabEngine& e, Code c, const char* field, int64_t offset, uint32_t found,
                  uint32_t expected) {
  if (e.failField == nullptr) {
    e.failFound = found;
    e.failExpected = expected;
    e.failCompared = true;
  }
  return failAt(e, c, field, offset);
}

// A failure inside the data block read last.
Code failInBlock(CabEngine& e, Code c, const char* field) {
  if (e.failField == nullptr) {
    e.failFolder = e.blockFolder;
    e.failBlock = e.blockNumber;
  }
  return failAt(e, c, field, e.blockOffset);
}

Code failInBlockCompared(CabEngine& e, Code c, const char* field, uint32_t found,
                         uint32_t expected) {
  if (e.failField == nullptr) {
    e.failFound = found;
    e.failExpected = expected;
    e.failCompared = true;
  }
  return failInBlock(e, c, field);
}

void clearFailure(CabEngine& e) {
  e.failField = nullptr;
  e.failOffset = -1;
  e.failFolder = e.failBlock = -1;
  e.failFound = e.failExpected = 0;
  e.failCompared = false;
}

const char* methodDataField(uint16_t typeWord) {
  switch (methodOf(typeWord)) {
    case MethodStored:
      return "stored data";
    case MethodMszip:
      return "MSZIP data";
    case MethodQuantum:
      return "Quantum data";
    case MethodLzx:
      return "LZX data";
    default:
      return "compressed data";
  }
}

bool readExact(CabEngine& e, int handle, void* buffer, uint32_t count) {
  if (count == 0) return true;
  int32_t n = e.cb.read(handle, buffer, count);
  return n >= 0 && uint32_t(n) == count;
}

bool seekTo(CabEngine& e, int handle, int64_t offset) {
  if (offset < 0 || offset > INT32_MAX) return false;
  return e.cb.seek(handle, int32_t(offset), 0) == int32_t(offset);
}

void closeHandle(CabEngine& e, int& handle, bool& ok) {
  if (handle == -1) return;
  if (e.cb.close(handle) != 0) ok = false;
  handle = -1;
}

void closeCabinet(CabEngine& e) {
  bool ok = true;
  closeHandle(e, e.blockReader, ok);
  closeHandle(e, e.entryReader, ok);
}

// Reads a NUL-terminated name of at most 255 bytes and leaves the reader just
// past its terminator.
Code readName(CabEngine& e, int handle, char* out, const char* field) {
  int32_t n = e.cb.read(handle, out, kNameBuffer);
  // Where the name began, asked only on the way out of a failure.
  auto start = [&] {
    const int32_t here = e.cb.seek(handle, 0, 1);
    return here < 0 ? int64_t(-1) : int64_t(here) - (n > 0 ? n : 0);
  };
  if (n <= 0 || uint32_t(n) > kNameBuffer) return failAt(e, Corrupt, field, start());
  const void* nul = std::memchr(out, 0, uint32_t(n));
  if (nul == nullptr) {
    out[0] = 0;
    return failAt(e, Corrupt, field, start());
  }
  int32_t used = int32_t(static_cast<const char*>(nul) - out) + 1;
  if (used != n && e.cb.seek(handle, used - n, 1) < 0) return failAt(e, Corrupt, field, start());
  return None;
}

Code notify(CabEngine& e, NoticeKind kind, int& result) {
  e.notice.user = e.user;
  result = e.notify(kind, e.notice);
  if (result != -1) return None;
  static const char* const notices[] = {"cabinet notice",       "continued file notice",
                                        "file start notice",    "file complete notice",
                                        "next cabinet request", "list checkpoint notice"};
  const int k = int(kind);
  return failAt(e, Aborted, k >= 0 && k < 6 ? notices[k] : "notice");
}

Code runFilter(CabEngine& e) {
  if (e.filter == nullptr) return None;
  e.filterRecord.user = e.user;
  return e.filter(e.filterRecord) == -1 ? failAt(e, Aborted, "block filter") : None;
}

void releaseDecoder(CabEngine& e, bool& destroyFailed) {
  if (e.decoder != nullptr) {
    if (e.ops == nullptr || e.ops->destroyDecoder(e.decoder) != DecoderOk) destroyFailed = true;
    e.decoder = nullptr;
  }
  if (e.input) e.cb.free(e.input);
  if (e.output) e.cb.free(e.output);
  e.input = e.output = nullptr;
  e.blockData = nullptr;
  e.ops = nullptr;
  e.typeWord = NoDecoder;
}

Code setupDecoder(CabEngine& e, uint16_t typeWord) {
  // A type word equal to NoDecoder (0x000F) is a method like any other
  // unknown one: only a decoder that stands counts as set up.
  if (e.input != nullptr && typeWord == e.typeWord) return None;
  bool destroyFailed = false;
  releaseDecoder(e, destroyFailed);
  if (destroyFailed) return DecodeFailed;

  uint16_t method = methodOf(typeWord);
  const DecoderOps* ops = nullptr;
  uint32_t outputSize = kOutputBufferSize;
  uint32_t inputSize = kStoredInputSize;
  if (method != MethodStored) {
    if (method > MethodLzx) return UnknownMethod;
    ops = decoderOpsFor(method);
    if (ops == nullptr) return UnknownMethod;
    if (ops->querySizes(typeWord, outputSize, inputSize) != DecoderOk) return DecodeFailed;
    // Sizes come from code, but stay within what the walk can serve.
    if (outputSize == 0 || outputSize > kOutputBufferSize || inputSize < 8 || inputSize > 0x20000)
      return DecodeFailed;
  }
  e.input = static_cast<uint8_t*>(e.cb.alloc(inputSize));
  if (e.input == nullptr) return NoMemory;
  e.output = static_cast<uint8_t*>(e.cb.alloc(outputSize));
  e.blockData = e.output;
  if (e.output == nullptr) {
    e.cb.free(e.input);
    e.input = nullptr;
    return NoMemory;
  }
  // Cleared once, so that the buffer never holds bytes nothing wrote; no
  // decoder reads it before writing it.
  std::memset(e.output, 0, outputSize);
  if (ops != nullptr) {
    DecoderHeader* decoder = nullptr;
    int status = ops->createDecoder(e.cb, outputSize, typeWord, &decoder);
    if (status != DecoderOk || decoder == nullptr) {
      e.cb.free(e.input);
      e.cb.free(e.output);
      e.input = e.output = nullptr;
      return status == DecoderNoMemory ? NoMemory : DecodeFailed;
    }
    e.decoder = decoder;
  }
  e.ops = ops;
  e.inputSize = inputSize;
  e.outputSize = outputSize;
  e.typeWord = typeWord;
  return None;
}

// Opens both readers on cabinetPath + name.
Code openReaders(CabEngine& e, const char* name) {
  size_t pathLen = std::strlen(e.cabinetPath);
  size_t nameLen = std::strlen(name);
  if (pathLen > kMaxCabinetPath || pathLen + nameLen > kMaxCabinetFileName)
    return failAt(e, OpenFailed, "cabinet path");
  std::memmove(e.fullName + pathLen, name, nameLen + 1);  // name may be one of our buffers
  std::memcpy(e.fullName, e.cabinetPath, pathLen);

  e.entryReader = e.cb.open(e.fullName, kCabinetOpenFlags, kCabinetOpenMode);
  if (e.entryReader == -1) return failAt(e, OpenFailed, "cabinet file");
  e.blockReader = e.cb.open(e.fullName, kCabinetOpenFlags, kCabinetOpenMode);
  if (e.blockReader == -1) return failAt(e, OpenFailed, "cabinet file");
  return None;
}

// Reads the fixed header with the entry reader into e.header. A following
// cabinet (`expect`) must carry the set identifier and index asked for.
Code readFixedHeader(CabEngine& e, bool expect, uint16_t setId, uint32_t index) {
  uint8_t raw[kCabHeaderSize];
  if (!readExact(e, e.entryReader, raw, kCabHeaderSize))
    return failAt(e, BadSignature, "header", 0);
  if (!hasCabSignature(raw))
    return failCompared(e, BadSignature, "signature", 0, loadLe32(raw),
                        loadLe32(reinterpret_cast<const uint8_t*>(kCabSignature)));
  const CabHeader header = parseCabHeader(raw);
  if (header.version != kCabVersion) {
    if (e.error) e.error->detail = header.version;
    return failCompared(e, BadVersion, "version", kHeaderVersionAt, header.version, kCabVersion);
  }
  if (expect && header.setId != setId)
    return failCompared(e, WrongSetMember, "set identifier", kHeaderSetIdAt, header.setId, setId);
  if (expect && header.index != index)
    return failCompared(e, WrongSetMember, "cabinet index", kHeaderIndexAt, header.index, index);
  e.header = header;
  return None;
}

// Reads the reserve sizes and the header reserve. The first cabinet fixes the
// folder-entry and data-header layout and allocates their buffers; every later
// cabinet of the set must have the same layout. `kept` is the number of
// header-reserve bytes now in headerReserveBuf.
Code readReserves(CabEngine& e, uint32_t& kept) {
  const bool hasReserve = (e.header.flags & kCabFlagReserve) != 0;
  uint32_t headerReserve = 0, folderReserve = 0, dataReserve = 0;
  if (hasReserve) {
    uint8_t sizes[kReserveSizesSize];
    if (!readExact(e, e.entryReader, sizes, kReserveSizesSize))
      return failAt(e, BadSignature, "reserve sizes", kCabHeaderSize);
    const ReserveSizes reserve = parseReserveSizes(sizes);
    headerReserve = reserve.header;
    folderReserve = reserve.folder;
    dataReserve = reserve.data;
  }
  if (e.folderEntrySize == kUnset) {
    e.folderBuf = static_cast<uint8_t*>(e.cb.alloc(kFolderEntrySize + folderReserve));
    if (e.folderBuf == nullptr) return NoMemory;
    e.dataHeaderBuf = static_cast<uint8_t*>(e.cb.alloc(kDataHeaderSize + dataReserve));
    if (e.dataHeaderBuf == nullptr) {
      e.cb.free(e.folderBuf);
      e.folderBuf = nullptr;
      return NoMemory;
    }
    e.folderEntrySize = kFolderEntrySize + folderReserve;
    e.dataHeaderSize = kDataHeaderSize + dataReserve;
  } else if (e.folderEntrySize != kFolderEntrySize + folderReserve ||
             e.dataHeaderSize != kDataHeaderSize + dataReserve) {
    return failAt(e, LayoutMismatch, "reserve sizes", kCabHeaderSize);
  }
  if (hasReserve && !e.headerReserveTaken) {
    if (headerReserve != 0) {
      e.headerReserveBuf = static_cast<uint8_t*>(e.cb.alloc(headerReserve));
      if (e.headerReserveBuf == nullptr) return NoMemory;
    }
    e.headerReserveSize = headerReserve;
    e.headerReserveTaken = true;
  }
  // Each cabinet's header reserve is read with its own size; what does not fit
  // the buffer of the first cabinet is passed over.
  uint32_t capacity = e.headerReserveTaken ? e.headerReserveSize : 0;
  kept = headerReserve < capacity ? headerReserve : capacity;
  if (!readExact(e, e.entryReader, e.headerReserveBuf, kept))
    return failAt(e, BadSignature, "header reserve", kCabHeaderSize + kReserveSizesSize);
  if (headerReserve > kept) {
    int32_t rest = int32_t(headerReserve - kept);
    int32_t here = e.cb.seek(e.entryReader, 0, 1);
    int32_t end = e.cb.seek(e.entryReader, 0, 2);
    if (here < 0 || end < 0 || end - here < rest || e.cb.seek(e.entryReader, here + rest, 0) < 0)
      return failAt(e, BadSignature, "header reserve", kCabHeaderSize + kReserveSizesSize);
  }
  return None;
}

// Reads the names of the previous and next cabinet and disk that the flags
// announce, then notes where the folder entries begin and moves the entry
// reader to the first file entry.
Code readSetNamesAndLocate(CabEngine& e) {
  const uint16_t flags = e.header.flags;
  e.prevCabinet[0] = e.prevDisk[0] = e.nextCabinet[0] = e.nextDisk[0] = 0;
  if (flags & kCabFlagPrev) {
    if (Code c = readName(e, e.entryReader, e.prevCabinet, "previous cabinet name"); c != None)
      return c;
    if (Code c = readName(e, e.entryReader, e.prevDisk, "previous disk name"); c != None) return c;
  }
  if (flags & kCabFlagNext) {
    if (Code c = readName(e, e.entryReader, e.nextCabinet, "next cabinet name"); c != None)
      return c;
    if (Code c = readName(e, e.entryReader, e.nextDisk, "next disk name"); c != None) return c;
  }
  int32_t folders = e.cb.seek(e.entryReader, 0, 1);
  if (folders < 0) return failAt(e, Corrupt, "folder entries");
  e.firstFolderOffset = folders;
  if (!seekTo(e, e.entryReader, e.header.filesOffset))
    return failAt(e, Corrupt, "first file entry offset", kHeaderFilesOffsetAt);
  e.filesLeft = e.header.fileCount;
  e.folderCount = e.header.folderCount;
  return None;
}

// Tells the caller that a cabinet was opened (CabinetOpened, then the
// FilterKind::Cabinet record with the `kept` header-reserve bytes).
Code announceCabinet(CabEngine& e, uint32_t kept) {
  e.notice.text1 = e.nextCabinet;
  e.notice.text2 = e.nextDisk;
  e.notice.text3 = e.cabinetPath;
  e.notice.setId = e.header.setId;
  e.notice.cabinetIndex = e.header.index;
  int result;
  if (Code c = notify(e, NoticeKind::CabinetOpened, result); c != None) return c;
  if (e.filter) {
    e.filterRecord.kind = FilterKind::Cabinet;
    e.filterRecord.reserveSize = uint16_t(kept);
    e.filterRecord.reserve = kept ? e.headerReserveBuf : nullptr;
    e.filterRecord.setId = e.header.setId;
    e.filterRecord.cabinetIndex = e.header.index;
    if (Code c = runFilter(e); c != None) return c;
  }
  return None;
}

// Opens cabinetPath + name and reads its header up to the folder entries.
Code openCabinet(CabEngine& e, const char* name, bool expect, uint16_t setId, uint32_t index) {
  if (Code c = openReaders(e, name); c != None) return c;
  if (Code c = readFixedHeader(e, expect, setId, index); c != None) return c;
  uint32_t kept = 0;
  if (Code c = readReserves(e, kept); c != None) return c;
  if (Code c = readSetNamesAndLocate(e); c != None) return c;
  return announceCabinet(e, kept);
}

// Reads folder entry `index` with the block reader, seeks to its first data
// block and sets up its decoder.
Code selectFolderEntry(CabEngine& e, uint32_t index) {
  if (index >= e.folderCount)
    return failCompared(e, Corrupt, "folder count", kHeaderFolderCountAt, e.folderCount, index + 1);
  int64_t at = e.firstFolderOffset + int64_t(index) * e.folderEntrySize;
  if (!seekTo(e, e.blockReader, at) || !readExact(e, e.blockReader, e.folderBuf, e.folderEntrySize))
    return failAt(e, Corrupt, "folder entry", at);
  const FolderEntry folder = parseFolderEntry(e.folderBuf);
  if (!seekTo(e, e.blockReader, folder.firstBlock))
    return failAt(e, Corrupt, "first data block offset", at);
  e.blocksLeft = folder.blockCount;
  e.blockFolder = int32_t(index);
  e.blockNumber = -1;
  e.blockOffset = e.nextBlockOffset = folder.firstBlock;
  if (Code c = setupDecoder(e, folder.typeWord); c != None)
    return failAt(e, c, c == NoMemory ? "decoder memory" : "compression type", at + kFolderTypeAt);
  if (e.filter) {
    e.filterRecord.kind = FilterKind::Folder;
    e.filterRecord.reserveSize = uint16_t(e.folderEntrySize - kFolderEntrySize);
    e.filterRecord.reserve =
        e.folderEntrySize > kFolderEntrySize ? e.folderBuf + kFolderEntrySize : nullptr;
    e.filterRecord.folderIndex = uint16_t(index);
    if (Code c = runFilter(e); c != None) return c;
  }
  return None;
}

Code readFileEntry(CabEngine& e) {
  uint8_t entry[kFileEntrySize];
  if (!readExact(e, e.entryReader, entry, kFileEntrySize)) return failAt(e, Corrupt, "file entry");
  if (Code c = readName(e, e.entryReader, e.fileName, "file name"); c != None) return c;
  e.file = parseFileEntry(entry);
  return None;
}

// Reads one data block (or one piece of a divided block) into the input
// buffer at `at`; returns its uncompressed-size field in `uncompressed`.
Code readBlock(CabEngine& e, uint32_t at, uint32_t& compressed, uint32_t& uncompressed) {
  ++e.blockNumber;
  e.blockOffset = e.nextBlockOffset;
  if (!readExact(e, e.blockReader, e.dataHeaderBuf, e.dataHeaderSize))
    return failInBlock(e, Corrupt, "data block header");
  const DataHeader block = parseDataHeader(e.dataHeaderBuf);
  uint32_t size = block.compressedSize;
  uncompressed = block.uncompressedSize;
  e.nextBlockOffset += e.dataHeaderSize + size;
  if (uint64_t(at) + size > e.inputSize) return failInBlock(e, Corrupt, "data block size");
  if (!readExact(e, e.blockReader, e.input + at, size))
    return failInBlock(e, Corrupt, "data block");
  uint32_t stored = block.checksum;
  if (stored != 0) {
    uint32_t sum = cabChecksum(e.input + at, size, 0);
    sum = cabChecksum(e.dataHeaderBuf + 4, e.dataHeaderSize - 4, sum);
    if (sum != stored) return failInBlockCompared(e, Corrupt, "data block checksum", sum, stored);
  }
  compressed = at + size;
  if (e.filter) {
    e.filterRecord.kind = FilterKind::Block;
    e.filterRecord.reserveSize = uint16_t(e.dataHeaderSize - kDataHeaderSize);
    e.filterRecord.reserve =
        e.dataHeaderSize > kDataHeaderSize ? e.dataHeaderBuf + kDataHeaderSize : nullptr;
    e.filterRecord.data = e.input + at;
    e.filterRecord.dataSize = uint16_t(size);
    e.filterRecord.split = (at != 0 || uncompressed == 0) ? 1 : 0;
    e.filterRecord.firstPartSize = uint16_t(at);
    if (Code c = runFilter(e); c != None) return c;
  }
  return None;
}

Code moveToNextCabinet(CabEngine& e) {
  uint16_t setId = e.header.setId;
  uint32_t index = uint32_t(e.header.index) + 1;
  // The names asked for, kept aside: a failed attempt may overwrite the
  // engine's name buffers with what it read.
  char wantCabinet[kNameBuffer];
  char wantDisk[kNameBuffer];
  std::memcpy(wantCabinet, e.nextCabinet, kNameBuffer);
  std::memcpy(wantDisk, e.nextDisk, kNameBuffer);

  bool closed = true;
  closeHandle(e, e.blockReader, closed);
  closeHandle(e, e.entryReader, closed);
  if (!closed) return failAt(e, Corrupt, "cabinet file");

  e.notice.error = 0;
  for (;;) {
    std::memcpy(e.nextCabinet, wantCabinet, kNameBuffer);
    std::memcpy(e.nextDisk, wantDisk, kNameBuffer);
    e.notice.text1 = e.nextCabinet;
    e.notice.text2 = e.nextDisk;
    e.notice.text3 = e.cabinetPath;
    e.notice.setId = setId;
    e.notice.cabinetIndex = uint16_t(index);
    int result;
    if (Code c = notify(e, NoticeKind::CabinetRequest, result); c != None) return c;
    e.cabinetPath[kCabinetPathCapacity - 1] = 0;  // whatever the callback left there
    Code c = openCabinet(e, e.nextCabinet, true, setId, index);
    if (c == None) c = selectFolderEntry(e, 0);
    if (c == None) break;
    closeCabinet(e);
    if (c == Aborted) return c;
    e.notice.error = int32_t(c);
    clearFailure(e);  // the caller may try another file
  }

  for (int32_t i = 0; i <= e.skippedSpanning; ++i) {
    if (e.filesLeft <= 0) return failAt(e, Corrupt, "file count");
    --e.filesLeft;
    if (Code c = readFileEntry(e); c != None) return c;
  }
  e.skippedSpanning = 0;
  e.continuation = true;
  return None;
}

Code decodeNextBlock(CabEngine& e) {
  e.blockFolderOffset += e.blockSize;
  e.blockSize = 0;
  if (e.blocksLeft <= 0) {
    if (Code c = moveToNextCabinet(e); c != None) return c;
  }
  if (e.blocksLeft <= 0) return failInBlock(e, Corrupt, "data block count");
  --e.blocksLeft;
  uint32_t compressed = 0, uncompressed = 0;
  if (Code c = readBlock(e, 0, compressed, uncompressed); c != None) return c;
  if (uncompressed == 0) {
    // Divided block: its second piece opens the next cabinet's folder 0.
    uint32_t first = compressed;
    if (Code c = moveToNextCabinet(e); c != None) return c;
    if (e.blocksLeft <= 0) return failInBlock(e, Corrupt, "data block count");
    --e.blocksLeft;
    if (Code c = readBlock(e, first, compressed, uncompressed); c != None) return c;
    if (uncompressed == 0) return failInBlock(e, Corrupt, "uncompressed size");
  }
  if (uncompressed > e.outputSize) return failInBlock(e, DecodeFailed, "uncompressed size");

  uint32_t produced;
  if (e.ops == nullptr) {
    if (compressed != uncompressed)
      return failInBlockCompared(e, DecodeFailed, "stored data size", compressed, uncompressed);
    e.blockData = e.input;  // stays put until the next block is read
    produced = compressed;
  } else {
    produced = methodOf(e.typeWord) == MethodMszip ? e.outputSize : uncompressed;
    e.blockData = e.output;
    const int status = e.ops->decodeBlockInPlace
                           ? e.ops->decodeBlockInPlace(e.decoder, e.input, compressed, e.output,
                                                       produced, e.blockData)
                           : e.ops->decodeBlock(e.decoder, e.input, compressed, e.output, produced);
    if (status != DecoderOk) return failInBlock(e, DecodeFailed, methodDataField(e.typeWord));
  }
  if (produced != uncompressed)
    return failInBlockCompared(e, DecodeFailed, "uncompressed size", produced, uncompressed);
  e.blockSize = produced;
  return None;
}

Code selectFolderForFile(CabEngine& e) {
  if (e.continuation)
    return e.currentFolder == kNoFolder ? failAt(e, Corrupt, "file's folder index") : None;
  uint32_t index = e.file.folder;
  if (index == kFolderContinuedToNext || index == kFolderContinuedBoth) {
    if (e.folderCount == 0) return failAt(e, Corrupt, "file's folder index");
    index = e.folderCount - 1u;
  }
  if (index >= e.folderCount) return failAt(e, Corrupt, "file's folder index");
  if (index == e.currentFolder) return None;
  e.currentFolder = kNoFolder;
  if (e.decoder != nullptr && e.ops->resetDecoder(e.decoder) != DecoderOk)
    return failAt(e, DecodeFailed, "decoder reset");
  if (Code c = selectFolderEntry(e, index); c != None) return c;
  e.currentFolder = index;
  e.blockFolderOffset = 0;
  e.blockSize = 0;
  return decodeNextBlock(e);
}

Code writeFileData(CabEngine& e) {
  uint64_t offset = e.file.offset;
  uint64_t left = e.file.size;
  if (left == 0) return None;
  if (e.currentFolder != kNoFolder && offset < e.blockFolderOffset) {
    // Continued folders cannot be restarted.
    if (e.continuation) return failAt(e, Corrupt, "file offset");
    e.currentFolder = kNoFolder;
  }
  if (Code c = selectFolderForFile(e); c != None) return c;
  while (e.blockFolderOffset + e.blockSize <= offset) {
    if (Code c = decodeNextBlock(e); c != None) return c;
  }
  for (;;) {
    uint64_t from = offset - e.blockFolderOffset;
    uint64_t avail = e.blockSize - from;
    uint32_t n = uint32_t(left < avail ? left : avail);
    int32_t written = e.cb.write(e.outputHandle, e.blockData + from, n);
    if (written < 0 || uint32_t(written) != n) return failAt(e, OutputFailed, "output write");
    offset += n;
    left -= n;
    if (left == 0) return None;
    if (Code c = decodeNextBlock(e); c != None) return c;
  }
}

void fillFileNotice(CabEngine& e) {
  e.notice.value = int32_t(e.file.size);
  e.notice.text1 = e.fileName;
  e.notice.text2 = e.prevCabinet;
  e.notice.text3 = e.prevDisk;
  e.notice.date = e.file.date;
  e.notice.time = e.file.time;
  e.notice.attributes = e.file.attributes;
  e.notice.folderIndex = e.file.folder;
}

Code extractFile(CabEngine& e) {
  Code c = writeFileData(e);
  if (c != None) {
    bool ok = true;
    closeHandle(e, e.outputHandle, ok);
    return c;
  }
  e.notice.text1 = e.fileName;
  e.notice.handle = e.outputHandle;
  e.notice.date = e.file.date;
  e.notice.time = e.file.time;
  e.notice.value = (e.file.attributes & 0x40) ? 1 : 0;
  e.notice.attributes = uint16_t(e.file.attributes & ~0x40);
  e.notice.folderIndex = e.file.folder;
  int result;
  c = notify(e, NoticeKind::FileComplete, result);
  if (c != None) {
    bool ok = true;
    closeHandle(e, e.outputHandle, ok);
    return c;
  }
  e.outputHandle = -1;  // closed by the callback, or to count as closed
  return result == 0 ? failAt(e, OutputFailed, "output close") : None;
}

Code checkpoint(CabEngine& e, bool& done) {
  int32_t position = e.cb.seek(e.entryReader, 0, 1);
  if (position < 0) return failAt(e, Corrupt, "file entries");
  e.notice.value = position;
  e.notice.entriesLeft = uint16_t(e.filesLeft);
  e.notice.setId = e.header.setId;
  int result;
  if (Code c = notify(e, NoticeKind::ListCheckpoint, result); c != None) return c;
  e.filesLeft = e.notice.entriesLeft;
  if (e.filesLeft == 0) {
    done = true;
    return None;
  }
  if (e.notice.value != position && !seekTo(e, e.entryReader, e.notice.value))
    return failAt(e, Aborted, "entry list position");
  return None;
}

Code walk(CabEngine& e, const char* cabinetName, const char* cabinetPath) {
  e.skippedSpanning = 0;
  std::memcpy(e.cabinetPath, cabinetPath, std::strlen(cabinetPath) + 1);
  if (Code c = openCabinet(e, cabinetName, false, 0, 0); c != None) return c;
  e.continuation = false;
  e.currentFolder = kNoFolder;
  std::memcpy(e.cabinetPath, cabinetPath, std::strlen(cabinetPath) + 1);

  bool done = false;
  if (Code c = checkpoint(e, done); c != None) return c;
  while (!done) {
    if (e.filesLeft <= 0) break;
    --e.filesLeft;
    if (Code c = readFileEntry(e); c != None) return c;
    fillFileNotice(e);
    uint16_t folder = e.file.folder;
    bool fromPrevious = folder == kFolderContinuedFromPrev || folder == kFolderContinuedBoth;
    bool offer = true;
    int result;
    if (fromPrevious && !e.continuation) {
      if (Code c = notify(e, NoticeKind::ContinuedFile, result); c != None) return c;
      offer = false;
    } else if (!fromPrevious && e.continuation) {
      e.filesLeft = 0;
      offer = false;
    }
    if (offer) {
      if (Code c = notify(e, NoticeKind::FileStart, result); c != None) return c;
      if (result == 0) {
        if (folder == kFolderContinuedToNext || folder == kFolderContinuedBoth) ++e.skippedSpanning;
      } else {
        e.outputHandle = result;
        if (Code c = extractFile(e); c != None) return c;
      }
    }
    if (e.filesLeft <= 0) {
      if (Code c = checkpoint(e, done); c != None) return c;
    }
  }
  return None;
}

}  // namespace

const char* cabErrorName(CabErrorCode code) {
  static const char* const names[] = {"None",           "OpenFailed",     "BadSignature",
                                      "BadVersion",     "Corrupt",        "NoMemory",
                                      "UnknownMethod",  "DecodeFailed",   "OutputFailed",
                                      "LayoutMismatch", "WrongSetMember", "Aborted"};
  const int32_t index = int32_t(code);
  if (index < 0 || index > int32_t(Aborted)) return "Unknown";
  return names[index];
}

std::string describeCabError(const CabError& error) {
  if (error.field == nullptr) return cabErrorName(error.code);
  std::string text = error.field;
  char buffer[96];
  if (error.compared) {
    const int digits = error.found > 0xFFFF || error.expected > 0xFFFF ? 8 : 4;
    std::snprintf(buffer, sizeof buffer, " %0*X, expected %0*X", digits, unsigned(error.found),
                  digits, unsigned(error.expected));
    text += buffer;
  }
  std::string where;
  if (error.folder >= 0) where += "folder " + std::to_string(error.folder);
  if (error.block >= 0)
    where += (where.empty() ? "block " : ", block ") + std::to_string(error.block);
  if (error.offset >= 0) {
    std::snprintf(buffer, sizeof buffer, "offset 0x%llX",
                  static_cast<unsigned long long>(error.offset));
    where += (where.empty() ? "" : ", ") + std::string(buffer);
  }
  if (!where.empty()) text += " (" + where + ")";
  return text;
}

uint32_t cabChecksum(const uint8_t* data, uint32_t size, uint32_t seed) {
  uint32_t sum = seed;
  uint32_t words = size / 4;
  // Two words at a time; XOR is associative, so the halves fold at the end.
  uint64_t wide = 0;
  uint32_t i = 0;
  for (; i + 2 <= words; i += 2) {
    uint64_t v;
    std::memcpy(&v, data + 4 * i, 8);
    wide ^= v;
  }
  if constexpr (std::endian::native == std::endian::little) {
    sum ^= uint32_t(wide) ^ uint32_t(wide >> 32);
  } else {
    uint8_t b[8];
    std::memcpy(b, &wide, 8);
    sum ^= loadLe32(b) ^ loadLe32(b + 4);
  }
  for (; i < words; ++i) sum ^= loadLe32(data + 4 * i);
  const uint8_t* tail = data + 4 * words;
  switch (size & 3) {
    case 3:
      sum ^= (uint32_t(tail[0]) << 16) | (uint32_t(tail[1]) << 8) | tail[2];
      break;
    case 2:
      sum ^= (uint32_t(tail[0]) << 8) | tail[1];
      break;
    case 1:
      sum ^= tail[0];
      break;
    default:
      break;
  }
  return sum;
}

CabEngine* createEngine(AllocFn allocFn, FreeFn freeFn, OpenFn openFn, ReadFn readFn,
                        WriteFn writeFn, CloseFn closeFn, SeekFn seekFn, CabError* error) {
  void* memory = allocFn ? allocFn(sizeof(CabEngine)) : nullptr;
  if (memory == nullptr) {
    if (error) {
      *error = CabError{};
      error->code = NoMemory;
      error->present = 1;
      error->field = "engine memory";
    }
    return nullptr;
  }
  std::memset(memory, 0, sizeof(CabEngine));
  auto* e = new (memory) CabEngine{};
  e->error = error;
  e->cb = EngineCallbacks{allocFn, freeFn, openFn, readFn, writeFn, closeFn, seekFn};
  e->headerReserveSize = e->folderEntrySize = e->dataHeaderSize = kUnset;
  e->typeWord = NoDecoder;
  e->entryReader = e->blockReader = e->outputHandle = -1;
  e->currentFolder = kNoFolder;
  return e;
}

int processCabinet(CabEngine* engine, const char* cabinetName, const char* cabinetPath,
                   int /*flags*/, NotifyFn notifyFn, BlockFilterFn blockFilterFn, void* user) {
  if (engine == nullptr) return 0;
  CabEngine& e = *engine;
  e.notify = notifyFn;
  e.filter = blockFilterFn;
  e.user = user;
  clearFailure(e);
  e.blockFolder = e.blockNumber = -1;
  e.blockOffset = e.nextBlockOffset = -1;
  Code c;
  if (cabinetName == nullptr || cabinetPath == nullptr || notifyFn == nullptr) {
    c = failAt(e, OpenFailed, "arguments");
  } else if (std::strlen(cabinetPath) > kMaxCabinetPath ||
             std::strlen(cabinetPath) + std::strlen(cabinetName) > kMaxCabinetFileName) {
    c = failAt(e, OpenFailed, "cabinet path");
  } else {
    c = walk(e, cabinetName, cabinetPath);
  }
  closeCabinet(e);
  if (c != None) {
    if (e.error) {
      e.error->code = c;
      if (c != BadVersion) e.error->detail = 0;
      e.error->present = 1;
      e.error->field = e.failField;
      e.error->offset = e.failOffset;
      e.error->folder = e.failFolder;
      e.error->block = e.failBlock;
      e.error->found = e.failFound;
      e.error->expected = e.failExpected;
      e.error->compared = e.failCompared ? 1 : 0;
    }
    return 0;
  }
  return 1;
}

int destroyEngine(CabEngine* engine) {
  if (engine == nullptr) return 1;
  CabEngine& e = *engine;
  bool destroyFailed = false;
  releaseDecoder(e, destroyFailed);
  if (e.headerReserveBuf) e.cb.free(e.headerReserveBuf);
  if (e.folderBuf) e.cb.free(e.folderBuf);
  if (e.dataHeaderBuf) e.cb.free(e.dataHeaderBuf);
  closeCabinet(e);
  bool ok = true;
  closeHandle(e, e.outputHandle, ok);
  FreeFn freeFn = e.cb.free;
  e.~CabEngine();
  freeFn(engine);
  return 1;
}

}  // namespace pel::cab
