#include "support/raw_cabinet_reader.h"

#include <cstring>

#include "cab/cab_format.h"
#include "common/bytes.h"

namespace pel::cab::testing {
namespace {

// A bounds-checked cursor over the cabinet.
struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool has(size_t n) const { return at <= size && n <= size - at; }
  bool bytes(size_t n, Bytes& out) {
    if (!has(n)) return false;
    out.assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return true;
  }
  // A NUL-terminated name of at most 255 bytes.
  bool name(Bytes& out) {
    size_t end = at;
    while (end < size && data[end] != 0) ++end;
    if (end >= size || end - at > 255) return false;
    out.assign(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
    return true;
  }
};

}  // namespace

std::optional<RawCabinet> readRawCabinet(const uint8_t* data, size_t size) {
  if (size < kCabHeaderSize || std::memcmp(data, "MSCF", 4) != 0) return std::nullopt;
  if (loadLe32(data + 8) != size) return std::nullopt;
  RawCabinet cab;
  cab.signature.assign(reinterpret_cast<const char*>(data), 4);
  const uint32_t filesAt = loadLe32(data + 16);
  cab.version = loadLe16(data + 24);
  const uint16_t folderCount = loadLe16(data + 26);
  const uint16_t fileCount = loadLe16(data + 28);
  const uint16_t flags = loadLe16(data + 30);
  cab.flags = flags;
  cab.setId = loadLe16(data + 32);
  cab.index = loadLe16(data + 34);

  Cursor c{data, size, kCabHeaderSize};
  if (flags & kCabFlagReserve) {
    if (!c.has(4)) return std::nullopt;
    const uint16_t headerReserve = loadLe16(data + c.at);
    cab.folderReserve = data[c.at + 2];
    cab.dataReserve = data[c.at + 3];
    cab.reserveFlag = true;
    c.at += 4;
    if (!c.bytes(headerReserve, cab.headerReserve)) return std::nullopt;
  }
  if (flags & kCabFlagPrev) {
    Bytes cabinet, disk;
    if (!c.name(cabinet) || !c.name(disk)) return std::nullopt;
    cab.prevCabinet = std::move(cabinet);
    cab.prevDisk = std::move(disk);
  }
  if (flags & kCabFlagNext) {
    Bytes cabinet, disk;
    if (!c.name(cabinet) || !c.name(disk)) return std::nullopt;
    cab.nextCabinet = std::move(cabinet);
    cab.nextDisk = std::move(disk);
  }

  for (uint16_t i = 0; i < folderCount; ++i) {
    if (!c.has(8)) return std::nullopt;
    RawFolder folder;
    const uint32_t blocksAt = loadLe32(data + c.at);
    const uint16_t blockCount = loadLe16(data + c.at + 4);
    folder.typeWord = loadLe16(data + c.at + 6);
    c.at += 8;
    if (!c.bytes(cab.folderReserve, folder.reserve)) return std::nullopt;
    Cursor b{data, size, blocksAt};
    for (uint16_t k = 0; k < blockCount; ++k) {
      if (!b.has(8)) return std::nullopt;
      RawBlock block;
      block.checksum = loadLe32(data + b.at);
      const uint16_t packed = loadLe16(data + b.at + 4);
      block.uncompressedSize = loadLe16(data + b.at + 6);
      b.at += 8;
      if (!b.bytes(cab.dataReserve, block.reserve) || !b.bytes(packed, block.data))
        return std::nullopt;
      folder.blocks.push_back(std::move(block));
    }
    cab.folders.push_back(std::move(folder));
  }

  c.at = filesAt;
  for (uint16_t i = 0; i < fileCount; ++i) {
    if (!c.has(16)) return std::nullopt;
    RawFile file;
    file.size = loadLe32(data + c.at);
    file.offset = loadLe32(data + c.at + 4);
    file.folder = loadLe16(data + c.at + 8);
    file.when.date = loadLe16(data + c.at + 10);
    file.when.time = loadLe16(data + c.at + 12);
    file.attributes = loadLe16(data + c.at + 14);
    c.at += 16;
    if (!c.name(file.name)) return std::nullopt;
    cab.files.push_back(std::move(file));
  }
  return cab;
}

}  // namespace pel::cab::testing
