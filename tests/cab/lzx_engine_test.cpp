// LZX cabinets through the whole cabinet engine: the shared fixtures extract
// byte-identically to their digest lists, and, where cabextract is installed,
// our extraction and its extraction agree on every LZX cabinet these tests
// have (the shared ones and ones made by the test encoder for edge cases).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/cab_test_support.h"
#include "support/lzx_test_encoder.h"
#include "support/lzx_test_support.h"

namespace pel::cab::lzxtest {
namespace {

namespace fs = std::filesystem;
const std::string kCabDir = std::string(PEL_SHARED_FIXTURES) + "/cab/";

bool haveFixtures() {
  return fs::exists(kCabDir + "lzx_w15.cab");
}

const char* const kFixtures[] = {"lzx_w15.cab",  "lzx_w16.cab",     "lzx_w21.cab",
                                 "lzx_e8.cab",   "lzx_aligned.cab", "lzx_uncompressed.cab",
                                 "lzx_span.cab", "lzx_reserve.cab", "mixed.cab",
                                 "set3_1.cab",   "set3_2.cab",      "set3_3.cab"};

// Loads every shared cabinet into the in-memory file table, so that a walk
// can follow a set from one cabinet to the next.
void loadSharedCabinets() {
  // Both singletons are reset first so nothing from an earlier test leaks in. Every .cab in the
  // directory is loaded, not only those in kFixtures, and each is keyed by its bare file name so
  // one cabinet can find the next in its set.
  auto& files = testing::MemoryFiles::instance();
  files.reset();
  testing::NoticeLog::instance().reset();
  for (const auto& entry : fs::directory_iterator(kCabDir)) {
    if (entry.path().extension() != ".cab") continue;
    const auto bytes = readFile(entry.path().string());
    // An ASSERT here returns only from loadSharedCabinets, so the calling test keeps running with
    // whatever cabinets were already loaded.
    ASSERT_TRUE(bytes);
    files.files[entry.path().filename().string()] = pel::Bytes(bytes->begin(), bytes->end());
  }
}

// Runs the whole engine on one cabinet that loadSharedCabinets has already loaded. The check is an
// EXPECT, so even on failure the members that were produced are still returned. The error is
// copied out only when a pointer is given.
std::map<std::string, Bytes> engineExtract(const std::string& name, CabError* error = nullptr) {
  testing::NoticeLog::instance().reset();
  const testing::RunResult r = testing::extractAll(name, true);
  EXPECT_EQ(r.ok, 1) << name << ": " << cabErrorName(r.error.code);
  if (error) *error = r.error;
  std::map<std::string, Bytes> out;
  for (const auto& [member, data] : r.members) out[member] = Bytes(data.begin(), data.end());
  return out;
}

class LzxEngineFixture : public ::testing::TestWithParam<const char*> {};

// Only the members named in the digest list are checked, so extra members pass. Sizes are compared
// before hashes, so a length mismatch shows up first.
TEST_P(LzxEngineFixture, ExtractsTheListedMembers) {
  if (!haveFixtures()) GTEST_SKIP() << "shared cabinet fixtures not found in " << kCabDir;
  loadSharedCabinets();
  const auto members = engineExtract(GetParam());
  for (const auto& want : readDigestList(kCabDir + GetParam() + ".sha256")) {
    const auto it = members.find(want.name);
    ASSERT_NE(it, members.end()) << want.name;
    EXPECT_EQ(it->second.size(), want.size) << want.name;
    EXPECT_EQ(sha256Hex(it->second), want.sha256) << want.name;
  }
}

// Gives each instance a gtest name by cutting at the first dot, so "lzx_w15.cab" becomes
// "lzx_w15". With no dot, find returns npos and the whole string is kept.
std::string testName(const ::testing::TestParamInfo<const char*>& p) {
  std::string s = p.param;
  return s.substr(0, s.find('.'));
}

INSTANTIATE_TEST_SUITE_P(SharedCabinets, LzxEngineFixture, ::testing::ValuesIn(kFixtures),
                         testName);

// --- cabextract as a black-box peer ---------------------------------------

bool haveCabextract() {
  // std::system gives 0 only when the shell found cabextract and it exited with 0. The redirection
  // assumes a POSIX shell.
  return std::system("cabextract --version > /dev/null 2>&1") == 0;
}

// Wraps a path in single quotes so the shell passes it as one argument.
std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

// Every regular file under `dir`, by its path relative to it.
std::map<std::string, Bytes> filesUnder(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  // The walk is recursive because cabextract turns stored folder names into subdirectories. A file
  // that cannot be read is still recorded, as empty, so it counts in the size check below.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const auto bytes = readFile(e.path().string());
    out[fs::relative(e.path(), dir).generic_string()] = bytes ? *bytes : Bytes{};
  }
  return out;
}

// Runs cabextract on `cabinet` (in its own folder, so that it finds the rest
// of a set) and compares what it wrote with `ours` (member names as stored,
// backslashes becoming folders).
void compareWithCabextract(const fs::path& cabinet, const std::map<std::string, Bytes>& ours) {
  // The cabinet stem and gtest's random seed make the name unique per cabinet and run. Removing
  // the directory first clears anything left by an earlier run.
  const fs::path out = fs::temp_directory_path() /
                       ("pel-lzx-peer-" + cabinet.stem().string() + "-" +
                        std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string cmd =
      "cabextract -q -d " + quoted(out.string()) + " " + quoted(cabinet.string()) + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const auto theirs = filesUnder(out);
  size_t compared = 0;
  for (const auto& [name, data] : ours) {
    // Backslashes become '/' to match both the folders cabextract creates and the generic_string
    // keys from filesUnder.
    std::string path = name;
    for (char& c : path)
      if (c == '\\') c = '/';
    const auto it = theirs.find(path);
    ASSERT_NE(it, theirs.end()) << cabinet << ": cabextract did not write " << path;
    EXPECT_TRUE(it->second == data) << cabinet << ": " << path << " differs";
    ++compared;
  }
  // Every name in ours was found above, so compared equals ours.size(). This check is therefore
  // true only when cabextract wrote no files beyond ours.
  EXPECT_EQ(compared, theirs.size()) << cabinet << ": cabextract wrote other files";
  fs::remove_all(out);
}

TEST(LzxPeer, CabextractAgreesOnTheSharedCabinets) {
  if (!haveFixtures()) GTEST_SKIP() << "shared cabinet fixtures not found in " << kCabDir;
  if (!haveCabextract()) GTEST_SKIP() << "cabextract is not installed";
  // Sets are compared from their first cabinet; a later piece alone holds no
  // member that starts in it (set3_2) or ends one begun earlier (set3_3).
  for (const char* name : kFixtures) {
    if (std::string(name) == "set3_2.cab" || std::string(name) == "set3_3.cab") continue;
    // The file table is reloaded on each pass because engineExtract runs against it.
    loadSharedCabinets();
    compareWithCabextract(kCabDir + name, engineExtract(name));
  }
}

// Cabinets made by the test encoder for cases the shared ones do not show.
struct Made {
  const char* name;
  unsigned exponent;
  // Builds the frames and fills decoded. The callers below do not use decoded; they split our own
  // decoder's output instead.
  std::vector<RawBlock> (*frames)(Bytes& decoded);
};

Bytes mixedData(size_t n, uint32_t seed) {
  const pel::Bytes text = testing::textBytes(n / 2, seed);
  const pel::Bytes noise = testing::randomBytes(n - n / 2, seed + 1);
  Bytes d(text.begin(), text.end());
  const Bytes r(noise.begin(), noise.end());
  d.insert(d.end(), r.begin(), r.end());
  // Puts a 0xE8 byte every 997 bytes from offset 100 onward, keeping each at least five bytes from
  // the end. For n = 150000 the last one is at 149653.
  for (size_t i = 100; i + 5 < d.size(); i += 997) d[i] = 0xE8;
  return d;
}

const Made kMade[] = {
    {"odd_uncompressed_at_frame_end", 16,
     [](Bytes& decoded) {
       // Block 0 holds 11 literals. Block 1 is an uncompressed block of 32768 - 11 bytes, so it
       // ends exactly at 32768 decoded bytes with an odd length.
       std::vector<BlockPlan> plans(3);
       for (int i = 0; i < 11; ++i)
         plans[0].tokens.push_back({0, 0, static_cast<uint8_t>('a' + i)});
       plans[1].kind = BlockKind::Uncompressed;
       plans[1].raw = mixedData(32768 - 11, 4);
       plans[2].tokens = {{0, 0, '!'}, {100, 32768, 0}, {0, 0, '?'}};
       return encodeBlocks(EncodeOptions{}, plans, &decoded);
     }},
    {"odd_uncompressed_pad_in_previous_frame", 16,
     [](Bytes& decoded) {
       std::vector<BlockPlan> plans(3);
       for (int i = 0; i < 11; ++i)
         plans[0].tokens.push_back({0, 0, static_cast<uint8_t>('a' + i)});
       plans[1].kind = BlockKind::Uncompressed;
       plans[1].raw = mixedData(32768 - 11, 5);
       plans[2].tokens = {{0, 0, '!'}, {100, 32768, 0}, {0, 0, '?'}};
       auto frames = encodeBlocks(EncodeOptions{}, plans, &decoded);
       // Moves the first byte of frame 1 onto the end of frame 0. The byte boundary between the
       // frames shifts, but neither frame's uncompressedSize changes.
       frames[0].data.push_back(frames[1].data[0]);
       frames[1].data.erase(frames[1].data.begin());
       return frames;
     }},
    {"repeated_offsets_and_wrap", 15,
     [](Bytes& decoded) {
       // 2^15 = 32768 bytes. The uncompressed block fills exactly one window before the tokens
       // that follow it.
       constexpr uint32_t kWindow = 1u << 15;
       std::vector<BlockPlan> plans(2);
       plans[0].kind = BlockKind::Uncompressed;
       plans[0].raw = mixedData(kWindow, 21);
       for (int i = 0; i < 5; ++i) plans[1].tokens.push_back({0, 0, static_cast<uint8_t>(i)});
       const Token t[] = {{20, 10, 0}, {257, 200, 0},         {3, 10, 0},  {4, 200, 0},
                          {9, 10, 0},  {257, kWindow - 3, 0}, {40, 77, 0}, {5, kWindow - 300, 0},
                          {6, 77, 0}};
       for (const Token& k : t) plans[1].tokens.push_back(k);
       return encodeBlocks(EncodeOptions{15}, plans, &decoded);
     }},
    {"e8_verbatim_w17", 17,
     [](Bytes& decoded) {
       decoded = mixedData(150000, 8);
       EncodeOptions o{17};
       o.e8Size = 200000;
       return compress(decoded, o, 70000, BlockKind::Verbatim);
     }},
    {"aligned_w20_no_runs", 20,
     [](Bytes& decoded) {
       decoded = mixedData(120000, 9);
       EncodeOptions o{20};
       o.runCodes = false;
       return compress(decoded, o, 50000, BlockKind::Aligned);
     }},
    {"e8_tail_bytes", 16,
     [](Bytes& decoded) {
       // 0xE8 calls with in-range targets before and inside the last 10
       // bytes of a full frame and of a 40-byte frame.
       std::vector<BlockPlan> plans(1);
       plans[0].kind = BlockKind::Uncompressed;
       // The buffer is a full 32768-byte frame plus a 40-byte frame. Positions 32753 and 32759
       // fall before and inside the first frame's last ten bytes (32758 to 32767). Offsets 20 and
       // 31 of the short frame do the same for its last ten bytes (30 to 39).
       plans[0].raw = Bytes(32768 + 40, 0x90);
       for (uint32_t at : {5u, 32768u - 15, 32768u - 9, 32768u + 20, 32768u + 31}) {
         plans[0].raw[at] = 0xE8;
         // The four bytes after each 0xE8 read as 256 in little-endian order.
         plans[0].raw[at + 1] = 0x00;
         plans[0].raw[at + 2] = 0x01;
         plans[0].raw[at + 3] = 0x00;
         plans[0].raw[at + 4] = 0x00;
       }
       // encodeBlocks is called without the decoded pointer here, so decoded is set by hand from
       // the raw block.
       decoded = plans[0].raw;
       EncodeOptions o;
       o.e8Size = 100000;
       return encodeBlocks(o, plans);
     }},
};

// One folder of `frames` (checksums computed) with members laid end to end.
RawCabinet oneFolderCabinet(uint16_t type, const std::vector<RawBlock>& frames,
                            const std::vector<std::pair<const char*, uint32_t>>& members) {
  // Member offsets run on from each other. For example, members of 10 and 20 bytes get offsets 0
  // and 10.
  RawCabinet cab;
  cab.setId = 0x1234;
  RawFolder folder;
  folder.typeWord = type;
  folder.blocks = frames;
  cab.folders.push_back(std::move(folder));
  uint32_t offset = 0;
  for (const auto& [name, size] : members) {
    RawFile file;
    file.name = name;
    file.size = size;
    file.offset = offset;
    file.when = {0x5862, 0x645C};  // 2024-03-02 12:34:56
    cab.files.push_back(std::move(file));
    offset += size;
  }
  return cab;
}

TEST(LzxPeer, CabextractAgreesOnEncoderMadeCabinets) {
  if (!haveCabextract()) GTEST_SKIP() << "cabextract is not installed";
  // A single directory is shared by all made cabinets and is removed once the loop ends.
  const fs::path dir = fs::temp_directory_path() / "pel-lzx-made";
  fs::create_directories(dir);
  for (const Made& m : kMade) {
    Bytes decoded;
    const auto frames = m.frames(decoded);
    uint32_t total = 0;
    // The folder's decoded length is the sum of the frames' uncompressedSize values.
    for (const auto& f : frames) total += f.uncompressedSize;
    // The window exponent goes in the high byte and the method in the low byte. For example,
    // exponent 16 gives (16 << 8) | MethodLzx.
    const uint16_t type = static_cast<uint16_t>((m.exponent << 8) | MethodLzx);
    const pel::Bytes cab = buildRawCabinet(
        oneFolderCabinet(type, frames, {{"a.bin", total / 3}, {"b.bin", total - total / 3}}));
    const fs::path path = dir / (std::string(m.name) + ".cab");
    {
      FILE* f = std::fopen(path.string().c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(cab.data(), 1, cab.size(), f), cab.size());
      std::fclose(f);
    }
    // Our side decodes the bare folder directly with the LZX decoder ops, built with no members,
    // rather than running the engine on the written cabinet. It then splits the result the same
    // way as the cabinet's members.
    const DecodeOutcome r =
        decodeFolder(lzxDecoderOps(), oneFolderCabinet(type, frames, {}).folders[0]);
    ASSERT_EQ(r.status, DecoderOk) << m.name;
    std::map<std::string, Bytes> ours{{"a.bin", Bytes(r.data.begin(), r.data.begin() + total / 3)},
                                      {"b.bin", Bytes(r.data.begin() + total / 3, r.data.end())}};
    // SCOPED_TRACE adds the case name to any failure raised inside compareWithCabextract.
    SCOPED_TRACE(m.name);
    compareWithCabextract(path, ours);
    fs::remove(path);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pel::cab::lzxtest
