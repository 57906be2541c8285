/*
 * Parses cabinet bytes back into the RawCabinet parts that buildRawCabinet takes. Flags, reserve
 * sizes and stored checksums are kept as read, so the parts can be rebuilt or altered. Any read
 * past the end, an overlong or unterminated name, a wrong signature or a length different from the
 * header's cabinet size gives nullopt. readRawCabinetsIn applies this to each .cab file in a
 * directory.
 */
#include "support/raw_cabinet_reader.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cab/cab_format.h"
#include "common/bytes.h"

namespace pel::cab::testing {
namespace {

// A bounds-checked cursor over the cabinet.
struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  // Checking at <= size first keeps size - at from wrapping when a header offset put the cursor
  // past the end.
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
    // A name with no NUL before the end, or longer than 255 bytes, fails; on success the cursor
    // skips the terminator.
    if (end >= size || end - at > 255) return false;
    out.assign(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
    return true;
  }
};

}  // namespace

std::optional<RawCabinet> readRawCabinet(const uint8_t* data, size_t size) {
  if (size < kCabHeaderSize || !hasCabSignature(data)) return std::nullopt;
  const CabHeader header = parseCabHeader(data);
  if (header.cabinetSize != size) return std::nullopt;
  RawCabinet cab;
  cab.signature.assign(reinterpret_cast<const char*>(data), sizeof kCabSignature);
  cab.version = header.version;
  cab.flags = header.flags;
  cab.setId = header.setId;
  cab.index = header.index;

  Cursor c{data, size, kCabHeaderSize};
  if (header.flags & kCabFlagReserve) {
    if (!c.has(kReserveSizesSize)) return std::nullopt;
    const ReserveSizes reserve = parseReserveSizes(data + c.at);
    cab.folderReserve = reserve.folder;
    cab.dataReserve = reserve.data;
    cab.reserveFlag = true;
    c.at += kReserveSizesSize;
    if (!c.bytes(reserve.header, cab.headerReserve)) return std::nullopt;
  }
  if (header.flags & kCabFlagPrev) {
    Bytes cabinet, disk;
    if (!c.name(cabinet) || !c.name(disk)) return std::nullopt;
    cab.prevCabinet = std::move(cabinet);
    cab.prevDisk = std::move(disk);
  }
  if (header.flags & kCabFlagNext) {
    Bytes cabinet, disk;
    if (!c.name(cabinet) || !c.name(disk)) return std::nullopt;
    cab.nextCabinet = std::move(cabinet);
    cab.nextDisk = std::move(disk);
  }

  for (uint16_t i = 0; i < header.folderCount; ++i) {
    if (!c.has(kFolderEntrySize)) return std::nullopt;
    const FolderEntry entry = parseFolderEntry(data + c.at);
    RawFolder folder;
    folder.typeWord = entry.typeWord;
    c.at += kFolderEntrySize;
    if (!c.bytes(cab.folderReserve, folder.reserve)) return std::nullopt;
    // Blocks are read with their own cursor from the folder's first-block offset, so the
    // folder-table cursor is unaffected and blocks may lie anywhere in the file.
    Cursor b{data, size, entry.firstBlock};
    for (uint16_t k = 0; k < entry.blockCount; ++k) {
      if (!b.has(kDataHeaderSize)) return std::nullopt;
      const DataHeader dataHeader = parseDataHeader(data + b.at);
      RawBlock block;
      // The stored checksum is kept even when 0, so a rebuild writes it unchanged.
      block.checksum = dataHeader.checksum;
      block.uncompressedSize = dataHeader.uncompressedSize;
      b.at += kDataHeaderSize;
      if (!b.bytes(cab.dataReserve, block.reserve) ||
          !b.bytes(dataHeader.compressedSize, block.data))
        return std::nullopt;
      folder.blocks.push_back(std::move(block));
    }
    cab.folders.push_back(std::move(folder));
  }

  // File entries are read from the header's files offset, not from where the folder table ended.
  c.at = header.filesOffset;
  for (uint16_t i = 0; i < header.fileCount; ++i) {
    if (!c.has(kFileEntrySize)) return std::nullopt;
    const FileEntry entry = parseFileEntry(data + c.at);
    RawFile file;
    file.size = entry.size;
    file.offset = entry.offset;
    file.folder = entry.folder;
    file.when.date = entry.date;
    file.when.time = entry.time;
    file.attributes = entry.attributes;
    c.at += kFileEntrySize;
    if (!c.name(file.name)) return std::nullopt;
    cab.files.push_back(std::move(file));
  }
  return cab;
}

std::vector<NamedRawCabinet> readRawCabinetsIn(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<NamedRawCabinet> out;
  std::error_code ec;
  // With the error-code form, a missing directory yields an empty list instead of throwing. Files
  // that do not parse are skipped, and each cabinet is named by its file stem.
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    if (item.path().extension() != ".cab") continue;
    std::ifstream in(item.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (auto cabinet = readRawCabinet(bytes))
      out.push_back({item.path().stem().string(), std::move(*cabinet)});
  }
  return out;
}

}  // namespace pel::cab::testing
