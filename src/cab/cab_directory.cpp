// The directory of a cabinet, read in one pass with bounded reads: every
// count and offset comes from the file and is only used to read what the file
// holds, so a damaged header ends in an error, never in a large allocation.
#include "cab/cab_directory.h"

#include <cstdio>
#include <cstring>

#include "common/bytes.h"

namespace pel::cab {

namespace {

struct Reader {
  const EngineCallbacks& cb;
  int handle;
  bool read(void* p, uint32_t n) {
    if (n == 0) return true;
    return cb.read(handle, p, n) == int32_t(n);
  }
  bool seek(uint32_t at) {
    return at <= INT32_MAX && cb.seek(handle, int32_t(at), 0) == int32_t(at);
  }
  bool name(Bytes& out) {
    char buf[256];
    int32_t n = cb.read(handle, buf, sizeof buf);
    if (n <= 0) return false;
    const void* nul = std::memchr(buf, 0, size_t(n));
    if (!nul) return false;
    int32_t used = int32_t(static_cast<const char*>(nul) - buf) + 1;
    out.assign(buf, size_t(used - 1));
    return used == n || cb.seek(handle, used - n, 1) >= 0;
  }
};

}  // namespace

std::string methodName(uint16_t typeWord) {
  char buf[32];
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
      std::snprintf(buf, sizeof buf, "unknown(0x%04X)", typeWord);
      return buf;
  }
}

std::optional<CabinetDirectory> readCabinetDirectory(const EngineCallbacks& cb, const char* path,
                                                     CabErrorCode& error) {
  int handle = cb.open(path, OpenFlags::Binary, OpenFlags::PermRead | OpenFlags::PermWrite);
  if (handle == -1) {
    error = OpenFailed;
    return std::nullopt;
  }
  Reader r{cb, handle};
  CabinetDirectory d;
  auto done = [&](CabErrorCode code) -> std::optional<CabinetDirectory> {
    cb.close(handle);
    error = code;
    if (code != None) return std::nullopt;
    return d;
  };
  uint8_t h[36];
  if (!r.read(h, 36) || std::memcmp(h, "MSCF", 4) != 0) return done(BadSignature);
  if (loadLe16(h + 24) != 0x0103) return done(BadVersion);
  d.flags = loadLe16(h + 30);
  d.setId = loadLe16(h + 32);
  d.index = loadLe16(h + 34);
  uint32_t folderReserve = 0;
  if (d.flags & 4) {
    uint8_t s[4];
    if (!r.read(s, 4)) return done(BadSignature);
    folderReserve = s[2];
    int32_t here = cb.seek(handle, 0, 1);
    if (here < 0 || cb.seek(handle, int32_t(loadLe16(s)), 1) < 0) return done(BadSignature);
  }
  if (d.flags & 1) {
    if (!r.name(d.prevCabinet) || !r.name(d.prevDisk)) return done(Corrupt);
  }
  if (d.flags & 2) {
    if (!r.name(d.nextCabinet) || !r.name(d.nextDisk)) return done(Corrupt);
  }
  uint16_t folders = loadLe16(h + 26);
  for (uint16_t i = 0; i < folders; ++i) {
    uint8_t f[8];
    if (!r.read(f, 8)) return done(Corrupt);
    d.folders.push_back({loadLe32(f), loadLe16(f + 4), loadLe16(f + 6)});
    if (folderReserve && cb.seek(handle, int32_t(folderReserve), 1) < 0) return done(Corrupt);
  }
  if (!r.seek(loadLe32(h + 16))) return done(Corrupt);
  uint16_t files = loadLe16(h + 28);
  for (uint16_t i = 0; i < files; ++i) {
    uint8_t f[16];
    CabinetDirectory::File file;
    if (!r.read(f, 16) || !r.name(file.name)) return done(Corrupt);
    file.size = loadLe32(f);
    file.offset = loadLe32(f + 4);
    file.folder = loadLe16(f + 8);
    file.date = loadLe16(f + 10);
    file.time = loadLe16(f + 12);
    file.attributes = loadLe16(f + 14);
    d.files.push_back(std::move(file));
  }
  return done(None);
}

}  // namespace pel::cab
