// The directory of a cabinet, read in one pass with bounded reads: every
// count and offset comes from the file and is only used to read what the file
// holds, so a damaged header ends in an error, never in a large allocation.
#include "cab/cab_directory.h"

#include <cstdio>
#include <cstring>

#include "cab/cab_format.h"
#include "common/bytes.h"

namespace pel::cab {

namespace {

// Wraps one open handle and its callbacks. A read succeeds only when the callback returns exactly
// the bytes asked for, and a zero-length read never calls it.
struct Reader {
  const EngineCallbacks& cb;
  int handle;
  bool read(void* p, uint32_t n) {
    if (n == 0) return true;
    return cb.read(handle, p, n) == int32_t(n);
  }
  bool seek(uint32_t at) {
    // The callback takes an int32_t offset, so targets above INT32_MAX are refused. Success means
    // the callback reports the target as the new position.
    return at <= INT32_MAX && cb.seek(handle, int32_t(at), 0) == int32_t(at);
  }
  bool name(Bytes& out) {
    char buf[256];
    // Reads up to 256 bytes at once, then seeks back over what lies past the terminator. For
    // example, with 256 bytes read and the NUL at index 9, used is 10 and the seek is -246 from
    // the current position.
    int32_t n = cb.read(handle, buf, sizeof buf);
    if (n <= 0) return false;
    const void* nul = std::memchr(buf, 0, size_t(n));
    // A name with no NUL in the bytes read fails, so names longer than 255 bytes are rejected.
    if (!nul) return false;
    int32_t used = int32_t(static_cast<const char*>(nul) - buf) + 1;
    out.assign(buf, size_t(used - 1));
    // When used equals n, the read ended exactly at the terminator and no seek back is needed.
    return used == n || cb.seek(handle, used - n, 1) >= 0;
  }
};

}  // namespace

std::string methodName(uint16_t typeWord) {
  char buf[32];
  // The low 4 bits pick the method, and bits 8..12 are the window exponent. For example, 0x1503
  // gives 3 and 0x15, printed as "LZX/21".
  switch (typeWord & 0x0F) {
    case 0:
      return "stored";
    case 1:
      return "MSZIP";
    case 2:
      std::snprintf(buf, sizeof buf, "Quantum/%u", (typeWord >> 8) & 0x1F);
      return buf;
    case 3:
      std::snprintf(buf, sizeof buf, "LZX/%u", (typeWord >> 8) & 0x1F);
      return buf;
    default:
      // The whole word is printed, so the unknown method's parameter bits show too.
      std::snprintf(buf, sizeof buf, "unknown(0x%04X)", typeWord);
      return buf;
  }
}

std::optional<CabinetDirectory> readCabinetDirectory(const EngineCallbacks& cb, const char* path,
                                                     CabErrorCode& error) {
  int handle = cb.open(path, OpenFlags::kBinary, OpenFlags::kPermRead | OpenFlags::kPermWrite);
  if (handle == -1) {
    error = CabErrorCode::OpenFailed;
    return std::nullopt;
  }
  Reader r{cb, handle};
  CabinetDirectory d;
  // Every exit after the open goes through here, so the handle is closed on each path. The
  // directory is returned only with None.
  auto done = [&](CabErrorCode code) -> std::optional<CabinetDirectory> {
    cb.close(handle);
    error = code;
    if (code != CabErrorCode::None) return std::nullopt;
    return d;
  };
  uint8_t raw[kCabHeaderSize];
  // A short header read is also reported as BadSignature.
  if (!r.read(raw, kCabHeaderSize) || !hasCabSignature(raw))
    return done(CabErrorCode::BadSignature);
  const CabHeader header = parseCabHeader(raw);
  if (header.version != kCabVersion) return done(CabErrorCode::BadVersion);
  d.flags = header.flags;
  d.setId = header.setId;
  d.index = header.index;
  uint32_t folderReserve = 0;
  if (d.flags & kCabFlagReserve) {
    uint8_t s[kReserveSizesSize];
    if (!r.read(s, kReserveSizesSize)) return done(CabErrorCode::BadSignature);
    const ReserveSizes reserve = parseReserveSizes(s);
    folderReserve = reserve.folder;
    // The header reserve is skipped with a relative seek, not read.
    int32_t here = cb.seek(handle, 0, 1);
    if (here < 0 || cb.seek(handle, int32_t(reserve.header), 1) < 0)
      return done(CabErrorCode::BadSignature);
  }
  if (d.flags & kCabFlagPrev) {
    if (!r.name(d.prevCabinet) || !r.name(d.prevDisk)) return done(CabErrorCode::Corrupt);
  }
  if (d.flags & kCabFlagNext) {
    if (!r.name(d.nextCabinet) || !r.name(d.nextDisk)) return done(CabErrorCode::Corrupt);
  }
  // Folder entries follow the set names directly. Each one is followed by folderReserve bytes,
  // which are skipped.
  for (uint16_t i = 0; i < header.folderCount; ++i) {
    uint8_t f[kFolderEntrySize];
    if (!r.read(f, kFolderEntrySize)) return done(CabErrorCode::Corrupt);
    d.folders.push_back(parseFolderEntry(f));
    if (folderReserve && cb.seek(handle, int32_t(folderReserve), 1) < 0)
      return done(CabErrorCode::Corrupt);
  }
  // File entries are found by the header's absolute offset, not by reading on past the folders.
  if (!r.seek(header.filesOffset)) return done(CabErrorCode::Corrupt);
  for (uint16_t i = 0; i < header.fileCount; ++i) {
    uint8_t f[kFileEntrySize];
    CabinetDirectory::File file;
    if (!r.read(f, kFileEntrySize) || !r.name(file.name)) return done(CabErrorCode::Corrupt);
    // Assigns only the FileEntry base, so the name read just before is kept.
    static_cast<FileEntry&>(file) = parseFileEntry(f);
    d.files.push_back(std::move(file));
  }
  return done(CabErrorCode::None);
}

}  // namespace pel::cab
