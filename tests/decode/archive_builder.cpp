/*
 * Makes test archives and files with the project's own writers. buildArchive turns each TestEntry
 * into a pack item, keys a Cast128 engine with the option key, and packs primary and continuation
 * volumes. The cabinet helpers make pieces that tests put in place of an entry's normal cabinet.
 * resealVolume lets a test edit volume bytes and still pass the volume check. Failures are
 * reported through gtest expectations, so every helper returns even when a step fails.
 */
#include "archive_builder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "archive/packer.h"
#include "archive/payload_writer.h"
#include "crypto/cipher_engine.h"
#include "crypto/file_checksum.h"

namespace fs = std::filesystem;

namespace pel::testing {

Bytes memberCabinet(const Bytes& content, cab::WriterMethod method) {
  cab::MemoryCabinetSink sink;
  cab::MemberCabinetWriter writer(sink, method);
  EXPECT_TRUE(writer.write(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
  EXPECT_TRUE(writer.finish()) << writer.error();
  EXPECT_EQ(sink.cabinets.size(), 1u);
  // Returns an empty buffer when the sink got no cabinet, so the caller never indexes past the
  // end.
  return sink.cabinets.empty() ? Bytes() : sink.cabinets[0];
}

Bytes cabinetWithMember(const Bytes& memberName, const Bytes& content) {
  cab::RawCabinet raw;
  cab::RawFolder folder;
  cab::RawBlock block;
  block.data = content;
  block.uncompressedSize = uint16_t(content.size());
  folder.blocks.push_back(block);
  raw.folders.push_back(folder);
  cab::RawFile file;
  file.name = memberName;
  file.size = uint32_t(content.size());
  raw.files.push_back(file);
  return cab::buildRawCabinet(raw);
}

BuiltArchive buildArchive(const std::string& path, const std::vector<TestEntry>& entries,
                          const TestArchiveOptions& options) {
  crypto::Cast128Engine engine;
  engine.setKeyFromText(options.key, 0);
  archive::PayloadOptions payload;
  payload.primaryPath = path;
  payload.stub = "#!stub\n";
  payload.volumeSize = options.volumeSize;
  payload.withholdList = options.withholdList;
  payload.tailFiller = options.tailFiller;

  std::vector<archive::PackItem> items;
  for (const TestEntry& e : entries) {
    archive::PackItem item;
    item.content = e.content;
    item.piece = e.rawPiece;
    item.compression.method = e.method;
    // measure runs on content, piece and method first; the name and any given size or checksum are
    // set after it, so they replace whatever measure filled in.
    EXPECT_TRUE(archive::measure(item).ok());
    item.entry.name = e.name;
    if (e.size) item.entry.size = *e.size;
    if (e.checksum) item.entry.checksum = *e.checksum;
    item.entry.attributes = e.attributes;
    item.entry.creationTime = e.creationTime;
    item.entry.lastAccessTime = e.lastAccessTime;
    item.entry.lastWriteTime = e.lastWriteTime;
    items.push_back(std::move(item));
  }
  std::vector<std::string> continuations;
  // The continuation volume paths are filled in stream order.
  const archive::WriteStatus status = archive::packArchive(payload, engine, items, &continuations);
  EXPECT_TRUE(status.ok()) << status.error;
  return {path, continuations};
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

void resealVolume(const std::string& path) {
  Bytes data = readFile(path);
  ASSERT_GE(data.size(), 16u);
  // The checksum covers everything but the 16-byte trailer and is stored little-endian 6 bytes
  // before the end: a sum of 0x1234 puts 0x34 at size-6 and 0x12 at size-5.
  const uint16_t sum = crypto::FileChecksum16::of(data.data(), data.size() - 16);
  data[data.size() - 6] = char(sum & 0xFF);
  data[data.size() - 5] = char(sum >> 8);
  writeFile(path, data);
}

Bytes noise(size_t size, uint32_t seed) {
  Bytes out(size, '\0');
  // Xorshift state from the seed; the +1 keeps seed 0 from giving a zero state, which would stay
  // zero. Each byte is the state's top 8 bits.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = char(x >> 24);
  }
  return out;
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::current_path() / "scratch-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in pattern in place, so path_ gets the made name.
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  removeTree(path_);
}

void removeTree(const std::string& path) {
  std::error_code ec;
  // Read-only files and folders are made writable first so they can go.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // Every call passes ec, so nothing throws, which matters since the destructor calls this.
  fs::remove_all(path, ec);
}

std::vector<std::string> listTree(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Folders are left out and the list is sorted, so tests can compare it to a fixed list.
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace pel::testing
