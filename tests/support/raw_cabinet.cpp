/*
 * Serialises a RawCabinet into cabinet bytes in file order: header, optional reserve fields and
 * chained-cabinet names, folder entries, file entries, then each folder's data blocks. Offsets,
 * counts, flags and block checksums are computed only where the RawCabinet leaves them unset, so
 * values it sets pass through as given.
 */
#include "support/raw_cabinet.h"

#include "cab/cab_format.h"
#include "cab/engine.h"

namespace pel::cab {
namespace {

void putLe16(Bytes& b, uint16_t v) {
  b.push_back(char(v & 0xFF));
  b.push_back(char(v >> 8));
}
void putLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}

// The data block header for a piece, with the checksum over data and fields.
Bytes dataHeader(const uint8_t* data, uint16_t size, uint16_t uncompressed, const Bytes& reserve) {
  Bytes h;
  // The checksum slot is zero at first. The sum over the data seeds the sum over size,
  // uncompressed size and reserve, and the result overwrites the first four bytes.
  putLe32(h, 0);
  putLe16(h, size);
  putLe16(h, uncompressed);
  h += reserve;
  uint32_t sum = cabChecksum(data, size, 0);
  sum = cabChecksum(reinterpret_cast<const uint8_t*>(h.data()) + 4, uint32_t(h.size() - 4), sum);
  storeLe32(reinterpret_cast<uint8_t*>(h.data()), sum);
  return h;
}

}  // namespace

Bytes buildRawCabinet(const RawCabinet& c) {
  const bool reserve =
      c.reserveFlag || !c.headerReserve.empty() || c.folderReserve || c.dataReserve;
  uint16_t flags = c.flags.value_or(uint16_t((c.prevCabinet ? kCabFlagPrev : 0) |
                                             (c.nextCabinet ? kCabFlagNext : 0) |
                                             (reserve ? kCabFlagReserve : 0)));
  // These fields sit between the fixed header and the folder table, so their length shifts where
  // folders and files start.
  Bytes after;
  if (flags & kCabFlagReserve) {
    putLe16(after, uint16_t(c.headerReserve.size()));
    after.push_back(char(c.folderReserve));
    after.push_back(char(c.dataReserve));
    after += c.headerReserve;
  }
  if (flags & kCabFlagPrev) {
    // A set flag with an unset name still writes an empty NUL-terminated name.
    after += c.prevCabinet.value_or("") + '\0';
    after += c.prevDisk.value_or("") + '\0';
  }
  if (flags & kCabFlagNext) {
    after += c.nextCabinet.value_or("") + '\0';
    after += c.nextDisk.value_or("") + '\0';
  }
  const size_t folderSize = 8u + c.folderReserve;
  // File entries are built before the folders, since the data area, and with it each folder's
  // default first-block offset, starts after them.
  Bytes entries;
  for (const RawFile& f : c.files) {
    putLe32(entries, f.size);
    putLe32(entries, f.offset);
    putLe16(entries, f.folder);
    putLe16(entries, f.when.date);
    putLe16(entries, f.when.time);
    putLe16(entries, f.attributes);
    entries += f.name;
    if (f.terminate) entries.push_back('\0');
  }
  const size_t filesAt = kCabHeaderSize + after.size() + c.folders.size() * folderSize;
  size_t dataAt = filesAt + entries.size();
  Bytes data;
  Bytes folders;
  for (const RawFolder& f : c.folders) {
    putLe32(folders, f.firstBlockOffset.value_or(uint32_t(dataAt + data.size())));
    putLe16(folders, f.blockCount.value_or(uint16_t(f.blocks.size())));
    putLe16(folders, f.typeWord);
    Bytes r = f.reserve;
    // Reserve bytes are cut or zero-padded to the declared folderReserve or dataReserve length.
    r.resize(c.folderReserve, '\0');
    folders += r;
    for (const RawBlock& b : f.blocks) {
      Bytes res = b.reserve;
      res.resize(c.dataReserve, '\0');
      Bytes h = dataHeader(reinterpret_cast<const uint8_t*>(b.data.data()), uint16_t(b.data.size()),
                           b.uncompressedSize, res);
      // A given checksum replaces the computed one, 0 included.
      if (b.checksum) storeLe32(reinterpret_cast<uint8_t*>(h.data()), *b.checksum);
      data += h;
      data += b.data;
    }
  }
  Bytes out;
  // The signature is cut or padded with NULs to exactly four bytes.
  out += c.signature.substr(0, 4);
  out.resize(4, '\0');
  putLe32(out, 0);
  putLe32(out, uint32_t(dataAt + data.size()));
  putLe32(out, 0);
  putLe32(out, uint32_t(filesAt));
  putLe32(out, 0);
  putLe16(out, c.version);
  putLe16(out, c.folderCount.value_or(uint16_t(c.folders.size())));
  putLe16(out, c.fileCount.value_or(uint16_t(c.files.size())));
  putLe16(out, flags);
  putLe16(out, c.setId);
  putLe16(out, c.index);
  out += after;
  out += folders;
  out += entries;
  out += data;
  return out;
}

}  // namespace pel::cab
