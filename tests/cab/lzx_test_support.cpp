/*
 * Provides test helpers for decoding cabinets without the engine: a malloc-backed allocator whose
 * live count and size cap sit in two process-wide atomics, a small CAB parser that turns a byte
 * image into folders of raw data blocks plus a file table, and a driver that pushes a folder's
 * blocks through a decoder's operation set. It also computes SHA-256 hex digests with OpenSSL,
 * reads tab-separated digest lists, and writes one-folder cabinets with checksummed blocks.
 * decodeFolder creates decoders with heapCallbacks, so a cap set by setAllocationLimit applies to
 * them, and liveAllocations shows what they still hold.
 */
#include "lzx_test_support.h"

#include "cab/engine.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pel::cab::lzxtest {
namespace {

std::atomic<int> gLive{0};
std::atomic<uint32_t> gLimit{0};

// A non-zero limit refuses larger requests with nullptr, so tests can make a decoder's allocations
// fail.
void* testAlloc(uint32_t size) {
  const uint32_t limit = gLimit.load();
  if (limit != 0 && size > limit) return nullptr;
  // Zero-byte requests still get a distinct non-null block, so each success adds exactly one to
  // the live count.
  void* p = std::malloc(size ? size : 1);
  if (p) ++gLive;
  return p;
}

void testFree(void* p) {
  // Only non-null pointers were counted by testAlloc, so only they decrement it.
  if (p) --gLive;
  std::free(p);
}

// CAB fields are little-endian: bytes 0x34 0x12 read as 0x1234.
uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

}  // namespace

EngineCallbacks heapCallbacks() {
  EngineCallbacks cb;
  cb.alloc = testAlloc;
  cb.free = testFree;
  return cb;
}

int liveAllocations() {
  return gLive.load();
}
void setAllocationLimit(uint32_t refuseAbove) {
  gLimit = refuseAbove;
}

// Each digest byte becomes two lowercase hex digits, high nibble first, e.g. 0xA5 gives "a5", so
// SHA-256 yields 64 characters.
std::string sha256Hex(const uint8_t* data, size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

std::optional<Bytes> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<RawCabinet> parseCabinet(const Bytes& cab) {
  // 36 bytes is the fixed header; the file table offset, folder count, file count and flags are
  // read from bytes 16, 26, 28 and 30.
  if (cab.size() < 36 || std::memcmp(cab.data(), "MSCF", 4) != 0) return std::nullopt;
  const uint8_t* d = cab.data();
  const uint32_t fileOffset = le32(d + 16);
  const uint16_t folders = le16(d + 26);
  const uint16_t files = le16(d + 28);
  const uint16_t flags = le16(d + 30);
  size_t p = 36;
  unsigned folderReserve = 0, dataReserve = 0;
  auto need = [&](size_t n) { return p + n <= cab.size(); };
  // Flag 4 adds a reserve area: a 16-bit header reserve length that is skipped, then one-byte
  // reserve sizes for each folder entry and each data block header.
  if (flags & 4) {
    if (!need(4)) return std::nullopt;
    const uint16_t headerReserve = le16(d + p);
    folderReserve = d[p + 2];
    dataReserve = d[p + 3];
    p += 4 + headerReserve;
  }
  auto skipName = [&]() {
    while (p < cab.size() && d[p] != 0) ++p;
    ++p;
  };
  // Flags 1 and 2 are each followed by two NUL-terminated strings, which this reader skips without
  // keeping.
  if (flags & 1) {
    skipName();
    skipName();
  }
  if (flags & 2) {
    skipName();
    skipName();
  }
  RawCabinet out;
  for (unsigned f = 0; f < folders; ++f) {
    if (!need(8 + folderReserve)) return std::nullopt;
    const uint32_t first = le32(d + p);
    const uint16_t count = le16(d + p + 4);
    RawFolder folder;
    folder.typeWord = le16(d + p + 6);
    p += 8 + folderReserve;
    // Data blocks are read from the folder's own offset, independent of p, which keeps walking the
    // folder table.
    size_t q = first;
    for (unsigned b = 0; b < count; ++b) {
      if (q + 8 + dataReserve > cab.size()) return std::nullopt;
      // Each data block header is a 32-bit checksum, then compressed and uncompressed sizes; the
      // checksum is not verified.
      const uint16_t csize = le16(d + q + 4);
      const uint16_t usize = le16(d + q + 6);
      q += 8 + dataReserve;
      if (q + csize > cab.size()) return std::nullopt;
      folder.blocks.push_back({Bytes(d + q, d + q + csize), usize});
      q += csize;
    }
    out.folders.push_back(std::move(folder));
  }
  // The file table is found by its header offset, not by where the folder entries ended.
  p = fileOffset;
  for (unsigned i = 0; i < files; ++i) {
    if (!need(16)) return std::nullopt;
    RawFile file;
    file.size = le32(d + p);
    file.offset = le32(d + p + 4);
    file.folder = le16(d + p + 8);
    p += 16;
    const size_t start = p;
    skipName();
    // A name without a terminating NUL leaves p past the end, which is rejected here; otherwise
    // the name excludes its NUL.
    if (p > cab.size()) return std::nullopt;
    file.name.assign(reinterpret_cast<const char*>(d + start), p - start - 1);
    out.files.push_back(std::move(file));
  }
  return out;
}

DecodeOutcome decodeFolder(const DecoderOps& ops, const RawFolder& folder) {
  DecodeOutcome out;
  // querySizes may change both sizes; output starts at 32768 and input at 0 until the decoder
  // reports its needs.
  uint32_t outputSize = 32768, inputSize = 0;
  out.status = ops.querySizes(folder.typeWord, outputSize, inputSize);
  if (out.status != DecoderOk) return out;
  DecoderHeader* dec = nullptr;
  out.status = ops.createDecoder(heapCallbacks(), outputSize, folder.typeWord, 1, &dec);
  if (out.status != DecoderOk) return out;
  ops.resetDecoder(dec);
  Bytes input(inputSize), output(outputSize);
  for (size_t i = 0; i < folder.blocks.size(); ++i) {
    const RawBlock& block = folder.blocks[i];
    // A block larger than the decoder's stated input size is refused before copying, reported as a
    // size error at that block.
    if (block.data.size() > input.size()) {
      out.status = DecoderBadSize;
      out.failedBlock = i;
      break;
    }
    std::copy(block.data.begin(), block.data.end(), input.begin());
    // count goes in as the expected size and comes back as the produced size; any mismatch is
    // treated as a data error even when the decoder returns OK.
    uint32_t count = block.uncompressed;
    const int status = ops.decodeBlock(dec, input.data(), static_cast<uint32_t>(block.data.size()),
                                       output.data(), count);
    if (status != DecoderOk || count != block.uncompressed) {
      out.status = status != DecoderOk ? status : DecoderDataError;
      out.failedBlock = i;
      break;
    }
    out.data.insert(out.data.end(), output.begin(), output.begin() + count);
  }
  // Reached on success and on any block failure, so a created decoder is always destroyed and its
  // allocations released.
  ops.destroyDecoder(dec);
  return out;
}

std::vector<ExpectedMember> readDigestList(const std::string& path) {
  std::vector<ExpectedMember> list;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ExpectedMember m;
    std::string size;
    // Lines are name, size and digest separated by tabs; a line without all three fields is
    // skipped, and stoull throws on a non-numeric size.
    if (std::getline(fields, m.name, '\t') && std::getline(fields, size, '\t') &&
        std::getline(fields, m.sha256)) {
      m.size = std::stoull(size);
      list.push_back(m);
    }
  }
  return list;
}

Bytes buildCabinet(uint16_t typeWord, const std::vector<RawBlock>& blocks,
                   const std::vector<CabMember>& members) {
  Bytes names;
  size_t fileEntries = 0;
  // Each file entry is 16 fixed bytes plus the name and its NUL, so a member named "a" takes 18
  // bytes.
  for (const auto& m : members) fileEntries += 16 + m.name.size() + 1;
  const uint32_t firstFolder = 36;
  const uint32_t firstFile = firstFolder + 8;
  // Layout: 36-byte header, one 8-byte folder entry at 36, file entries from 44, then data; with
  // one member "a" data starts at 62.
  const uint32_t firstData = static_cast<uint32_t>(firstFile + fileEntries);
  size_t dataBytes = 0;
  for (const auto& b : blocks) dataBytes += 8 + b.data.size();
  Bytes cab;
  for (char c : std::string("MSCF")) cab.push_back(static_cast<uint8_t>(c));
  put32(cab, 0);
  // Total cabinet size: one 100-byte block after data at 62 gives 62 + 8 + 100 = 170.
  put32(cab, static_cast<uint32_t>(firstData + dataBytes));
  put32(cab, 0);
  put32(cab, firstFile);
  put32(cab, 0);
  put16(cab, 0x0103);
  put16(cab, 1);
  put16(cab, static_cast<uint32_t>(members.size()));
  put16(cab, 0);
  put16(cab, 0x1234);
  put16(cab, 0);
  put32(cab, firstData);
  put16(cab, static_cast<uint32_t>(blocks.size()));
  put16(cab, typeWord);
  uint32_t offset = 0;
  for (const auto& m : members) {
    put32(cab, m.size);
    put32(cab, offset);
    // Members sit back to back in the folder's uncompressed stream: sizes 10 and 20 get offsets 0
    // and 10.
    offset += m.size;
    put16(cab, 0);
    put16(cab, 0x5862);  // 2024-03-15
    put16(cab, 0x645C);  // 12:34:56
    put16(cab, 0x20);
    cab.insert(cab.end(), m.name.begin(), m.name.end());
    cab.push_back(0);
  }
  for (const auto& b : blocks) {
    Bytes sizes;
    put16(sizes, static_cast<uint32_t>(b.data.size()));
    put16(sizes, b.uncompressed);
    // The checksum covers the block data first, then feeds that result as the seed for the four
    // size bytes, and is written ahead of the sizes it covers.
    const uint32_t sum =
        cabChecksum(sizes.data(), 4, cabChecksum(b.data.data(), uint32_t(b.data.size()), 0));
    put32(cab, sum);
    cab.insert(cab.end(), sizes.begin(), sizes.end());
    cab.insert(cab.end(), b.data.begin(), b.data.end());
  }
  return cab;
}

}  // namespace pel::cab::lzxtest
