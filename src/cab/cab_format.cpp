/*
 * Decodes the fixed cabinet structures from byte arrays the caller has already read, loading
 * little-endian fields at fixed offsets. No parser checks lengths or values; callers such as the
 * engine and the directory reader do that.
 */
#include "cab/cab_format.h"

#include <cstring>

#include "common/bytes.h"

namespace pel::cab {

bool hasCabSignature(const uint8_t* raw) {
  // Only the first four bytes are compared.
  return std::memcmp(raw, kCabSignature, sizeof kCabSignature) == 0;
}

CabHeader parseCabHeader(const uint8_t* raw) {
  CabHeader h;
  h.cabinetSize = loadLe32(raw + kHeaderCabinetSizeAt);
  h.filesOffset = loadLe32(raw + kHeaderFilesOffsetAt);
  h.version = loadLe16(raw + kHeaderVersionAt);
  // These literal offsets must agree with the engine's kHeaderFolderCountAt (26), kHeaderSetIdAt
  // (32) and kHeaderIndexAt (34).
  h.folderCount = loadLe16(raw + 26);
  h.fileCount = loadLe16(raw + 28);
  h.flags = loadLe16(raw + 30);
  h.setId = loadLe16(raw + 32);
  h.index = loadLe16(raw + 34);
  return h;
}

ReserveSizes parseReserveSizes(const uint8_t* raw) {
  // A 16-bit header reserve size comes first, then one byte each for the folder and data reserve
  // sizes.
  return {loadLe16(raw), raw[2], raw[3]};
}

FolderEntry parseFolderEntry(const uint8_t* raw) {
  return {loadLe32(raw), loadLe16(raw + 4), loadLe16(raw + 6)};
}

FileEntry parseFileEntry(const uint8_t* raw) {
  FileEntry f;
  f.size = loadLe32(raw);
  f.offset = loadLe32(raw + 4);
  f.folder = loadLe16(raw + 8);
  f.date = loadLe16(raw + 10);
  f.time = loadLe16(raw + 12);
  f.attributes = loadLe16(raw + 14);
  return f;
}

DataHeader parseDataHeader(const uint8_t* raw) {
  return {loadLe32(raw), loadLe16(raw + 4), loadLe16(raw + 6)};
}

}  // namespace pel::cab
