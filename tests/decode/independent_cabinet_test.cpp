// Entries whose cabinets come from an independent encoder (the shared
// fixtures: LZX and Quantum folders) decode through the whole job. Each
// fixture's one member is renamed to the payload's member name; its blocks
// are kept byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "archive/self_archive.h"
#include "archive_builder.h"
#include "decode/decode_job.h"

namespace fs = std::filesystem;

namespace pel::testing {
namespace {

// The one-folder, one-file cabinet `data` with its member renamed; nullopt when
// the cabinet has another shape (or reserve fields) than this test handles.
std::optional<Bytes> renamedSingleMember(const Bytes& data, const Bytes& name) {
  auto u8p = [&](size_t at) { return reinterpret_cast<const uint8_t*>(data.data() + at); };
  // Input must be at least 36 bytes long and begin with the cabinet signature "MSCF".
  if (data.size() < 36 || data.compare(0, 4, "MSCF") != 0) return std::nullopt;
  const uint32_t filesAt = loadLe32(u8p(16));
  const uint16_t folders = loadLe16(u8p(26)), files = loadLe16(u8p(28)), flags = loadLe16(u8p(30));
  // Only exactly one folder and one file with a zero flag word are handled; any other shape gives
  // nullopt instead of a wrong rebuild.
  if (folders != 1 || files != 1 || flags != 0) return std::nullopt;
  cab::RawCabinet raw;
  raw.setId = loadLe16(u8p(32));
  cab::RawFolder folder;
  const uint32_t blocksAt = loadLe32(u8p(36));
  const uint16_t blockCount = loadLe16(u8p(40));
  folder.typeWord = loadLe16(u8p(42));
  size_t at = blocksAt;
  // Each block is an 8-byte header followed by `packed` data bytes, and a block that runs past the
  // end gives nullopt; at 60 with 100 packed bytes, the next block starts at 168.
  for (uint16_t i = 0; i < blockCount; ++i) {
    if (at + 8 > data.size()) return std::nullopt;
    cab::RawBlock block;
    block.checksum = loadLe32(u8p(at));
    const uint16_t packed = loadLe16(u8p(at + 4));
    block.uncompressedSize = loadLe16(u8p(at + 6));
    if (at + 8 + packed > data.size()) return std::nullopt;
    // The block's checksum, sizes and data are copied unchanged, so the folder's compressed stream
    // is kept byte for byte.
    block.data = data.substr(at + 8, packed);
    folder.blocks.push_back(block);
    at += 8 + packed;
  }
  raw.folders.push_back(folder);
  if (filesAt + 16 > data.size()) return std::nullopt;
  cab::RawFile file;
  // Only size, offset, date, time and attributes are copied from the file entry, and the name is
  // replaced; bytes 8 and 9 of the entry are not carried over.
  file.size = loadLe32(u8p(filesAt));
  file.offset = loadLe32(u8p(filesAt + 4));
  file.when.date = loadLe16(u8p(filesAt + 10));
  file.when.time = loadLe16(u8p(filesAt + 12));
  file.attributes = loadLe16(u8p(filesAt + 14));
  file.name = name;
  raw.files.push_back(file);
  // buildRawCabinet lays the cabinet out again, so the longer or shorter name shifts nothing by
  // hand.
  return cab::buildRawCabinet(raw);
}

// The first 64 characters of sha256sum's output are the hex digest; a failed popen gives an empty
// string, which cannot match any expected sum.
std::string sha256Of(const std::string& path) {
  const std::string cmd = "sha256sum '" + path + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[128] = {};
  const size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

// Skips when the fixtures or sha256sum are missing; TMPDIR points into the scratch folder so that
// any temporary left behind is found at the end.
TEST(IndependentCabinets, LzxAndQuantumEntriesDecode) {
  const std::string folder = std::string(PEL_SHARED_FIXTURES) + "/cab";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "shared cabinet fixtures not present: " << folder;
  if (std::system("command -v sha256sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sha256sum";
  ScratchFolder scratch;
  fs::create_directories(scratch / "tmp");
  const char* oldTmp = ::getenv("TMPDIR");
  const std::optional<std::string> saved =
      oldTmp ? std::optional<std::string>(oldTmp) : std::nullopt;
  ::setenv("TMPDIR", (scratch / "tmp").c_str(), 1);
  std::vector<TestEntry> entries;
  std::vector<std::pair<std::string, std::string>> expected;  // name, "size\tsha256"
  // Each fixture's .sha256 file holds member name, size and digest separated by tabs; the member
  // name is read but not used.
  for (const char* fixture : {"lzx_w16", "lzx_e8", "lzx_span", "qtm_w10"}) {
    const Bytes cabinet = readFile(folder + "/" + fixture + ".cab");
    auto piece = renamedSingleMember(cabinet, "Pelmarine_Press_Temp.tmp");
    ASSERT_TRUE(piece) << fixture;
    std::istringstream sums(readFile(folder + "/" + fixture + ".cab.sha256"));
    std::string member, size, sha;
    std::getline(sums, member, '\t');
    std::getline(sums, size, '\t');
    std::getline(sums, sha);
    TestEntry e;
    // The archive name uses backslashes, while the file on disk is looked for under "from/".
    e.name = std::string("from\\") + fixture + ".bin";
    e.rawPiece = *piece;
    // The entry's size comes from the fixture's size field, since the entry has no content of its
    // own here.
    e.size = uint32_t(std::stoul(size));
    entries.push_back(e);
    expected.emplace_back(std::string("from/") + fixture + ".bin", size + "\t" + sha);
  }
  const BuiltArchive built = buildArchive(scratch / "arch.bin", entries, {});
  archive::SelfArchive archive(built.primary);
  Bytes info;
  ASSERT_TRUE(archive.composeInfoText(info));
  RecordingWindow window;
  window.checksumPass = false;  // the stored checksums are not known here
  decode::DecodeJob job(archive, crypto::Key{crypto::KeySource::Text, "secret"}, scratch / "out/");
  EXPECT_EQ(job.runDecode(&window), decode::DecodeResult::Finished)
      << ::testing::PrintToString(window.lines);
  for (const auto& [path, sizeAndSha] : expected) {
    const std::string out = scratch / ("out/" + path);
    // Size and digest are compared as one string in the same "size\tsha256" form the fixture file
    // gives.
    EXPECT_EQ(std::to_string(fs::file_size(out)) + "\t" + sha256Of(out), sizeAndSha) << path;
  }
  EXPECT_TRUE(listTree(scratch / "tmp").empty());
  if (saved)
    ::setenv("TMPDIR", saved->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace pel::testing
