// The shared LZX cabinets, decoded block by block through the LZX operation
// set with a plain test-side cabinet reader (no engine involved), compared
// member by member with their SHA-256 lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cab/decoder.h"
#include "support/lzx_test_support.h"

namespace pel::cab::lzxtest {
namespace {

// The directory comes from the PEL_SHARED_FIXTURES macro set at build time; every path below is
// this prefix plus a file name.
const std::string kCabDir = std::string(PEL_SHARED_FIXTURES) + "/cab/";

// One cabinet stands in for the whole set, so that a checkout without the fixtures skips each test
// instead of failing it.
bool haveFixtures() {
  return std::filesystem::exists(kCabDir + "lzx_w15.cab");
}

// Decodes every folder this reader can: LZX through the decoder, stored by
// concatenation; Quantum folders are left out (nullopt).
std::vector<std::optional<Bytes>> decodeAll(const RawCabinet& cab) {
  // The results are indexed like cab.folders, so a file's folder number can pick its stream
  // directly.
  std::vector<std::optional<Bytes>> out;
  for (const auto& folder : cab.folders) {
    const uint16_t method = methodOf(folder.typeWord);
    if (method == MethodLzx) {
      DecodeOutcome r = decodeFolder(lzxDecoderOps(), folder);
      // A non-fatal check, so the partial stream of a failed folder is still stored and the member
      // checks report what went wrong.
      EXPECT_EQ(r.status, DecoderOk) << "block " << r.failedBlock;
      out.emplace_back(std::move(r.data));
    } else if (method == MethodStored) {
      // A stored folder's blocks are its bytes as they are; their uncompressed sizes are not
      // consulted.
      Bytes all;
      for (const auto& b : folder.blocks) all.insert(all.end(), b.data.begin(), b.data.end());
      out.emplace_back(std::move(all));
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

class LzxFixture : public ::testing::TestWithParam<const char*> {};

// Parameter names may hold only letters, digits and underscores, so "lzx_w15.cab" becomes
// "lzx_w15_cab".
std::string fixtureTestName(const ::testing::TestParamInfo<const char*>& param) {
  std::string s = param.param;
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

TEST_P(LzxFixture, MembersMatchTheirDigests) {
  if (!haveFixtures()) GTEST_SKIP() << "shared cabinet fixtures not found in " << kCabDir;
  const std::string name = GetParam();
  const auto bytes = readFile(kCabDir + name);
  ASSERT_TRUE(bytes);
  const auto cab = testing::readRawCabinet(*bytes);
  ASSERT_TRUE(cab);
  const auto folders = decodeAll(*cab);
  const auto expected = readDigestList(kCabDir + name + ".sha256");
  ASSERT_FALSE(expected.empty());
  size_t checked = 0;
  for (const auto& want : expected) {
    const RawFile* file = nullptr;
    // The scan does not stop at the first match, so with duplicate names the last entry is used.
    for (const auto& f : cab->files)
      if (f.name == want.name) file = &f;
    ASSERT_NE(file, nullptr) << want.name;
    ASSERT_LT(file->folder, folders.size());
    const auto& stream = folders[file->folder];
    if (!stream) continue;  // a Quantum folder
    // Widening to 64 bits keeps offset plus size from wrapping, e.g. 0xFFFFFFF0 + 0x20 stays
    // 0x100000010 and fails the bound.
    ASSERT_LE(uint64_t{file->offset} + file->size, stream->size()) << want.name;
    EXPECT_EQ(file->size, want.size) << want.name;
    EXPECT_EQ(sha256Hex(stream->data() + file->offset, file->size), want.sha256) << want.name;
    ++checked;
  }
  // Keeps a cabinet whose members all sit in Quantum folders from passing without a single
  // comparison.
  EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(SharedCabinets, LzxFixture,
                         ::testing::Values("lzx_w15.cab", "lzx_w16.cab", "lzx_w21.cab",
                                           "lzx_e8.cab", "lzx_aligned.cab", "lzx_uncompressed.cab",
                                           "lzx_span.cab", "lzx_reserve.cab", "mixed.cab"),
                         fixtureTestName);

// The three-cabinet set: the LZX folder runs from set3_1 through set3_2 into
// set3_3, with data blocks divided between cabinets (a first piece of
// uncompressed size 0 completed by the next cabinet's first block).
TEST(LzxFixtureSet, FolderSpanningThreeCabinetsDecodes) {
  if (!haveFixtures()) GTEST_SKIP() << "shared cabinet fixtures not found in " << kCabDir;
  std::vector<RawCabinet> cabs;
  for (const char* n : {"set3_1.cab", "set3_2.cab", "set3_3.cab"}) {
    const auto bytes = readFile(kCabDir + n);
    ASSERT_TRUE(bytes);
    auto cab = testing::readRawCabinet(*bytes);
    ASSERT_TRUE(cab);
    cabs.push_back(std::move(*cab));
  }
  // Rebuilds one folder from the cabinet set: the last folder of the first cabinet, then the first
  // folder of each later cabinet, all with the same type word.
  RawFolder chain;
  chain.typeWord = cabs[0].folders.back().typeWord;
  const std::vector<const RawFolder*> parts = {&cabs[0].folders.back(), &cabs[1].folders.front(),
                                               &cabs[2].folders.front()};
  Bytes pending;
  for (const RawFolder* part : parts) {
    ASSERT_EQ(part->typeWord, chain.typeWord);
    for (const auto& b : part->blocks) {
      // A block with uncompressed size 0 is the first part of a split block; its bytes wait in
      // pending until the next block with a real size completes it.
      if (b.uncompressedSize == 0) {
        pending.insert(pending.end(), b.data.begin(), b.data.end());
        continue;
      }
      // For example, a 1000-byte piece followed by a 2000-byte block of size 32768 becomes one
      // 3000-byte block that decodes to 32768 bytes.
      RawBlock whole = blockOf(pending, b.uncompressedSize);
      whole.data += b.data;
      pending.clear();
      chain.blocks.push_back(std::move(whole));
    }
  }
  const DecodeOutcome r = decodeFolder(lzxDecoderOps(), chain);
  ASSERT_EQ(r.status, DecoderOk) << "block " << r.failedBlock;
  const auto expected = readDigestList(kCabDir + "set3_1.cab.sha256");
  // The list for the first cabinet names the two members of the spanning folder; they are looked
  // up in the first cabinet's file table and hashed over the listed size.
  ASSERT_EQ(expected.size(), 2u);
  for (const auto& want : expected) {
    const RawFile* file = nullptr;
    for (const auto& f : cabs[0].files)
      if (f.name == want.name) file = &f;
    ASSERT_NE(file, nullptr);
    ASSERT_LE(uint64_t{file->offset} + want.size, r.data.size());
    EXPECT_EQ(sha256Hex(r.data.data() + file->offset, want.size), want.sha256) << want.name;
  }
}

}  // namespace
}  // namespace pel::cab::lzxtest
