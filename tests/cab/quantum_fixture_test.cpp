// The Quantum cabinets among the shared fixtures (made by an independent
// encoder) decode to the members their digest lists name, block by block
// through the decoder's operations, with the window in memory and in a spill
// file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cab/quantum.h"
#include "support/quantum_test_support.h"

namespace pel::cab {
namespace {

using namespace qtmtest;

struct FixtureCase {
  const char* cabinet;
  int quantumFolders;  // Quantum folders the cabinet holds
};

const FixtureCase kCases[] = {
    {"qtm_w10.cab", 1}, {"qtm_w15.cab", 1}, {"qtm_w21.cab", 1}, {"mixed.cab", 1}, {"set3_3.cab", 1},
};

enum class WindowKind { Memory, Spill };

class QuantumFixtures : public ::testing::TestWithParam<std::tuple<FixtureCase, WindowKind>> {
 protected:
  void SetUp() override { clearSpillOpens(); }
  void TearDown() override { setAllocPolicy({}); }
};

TEST_P(QuantumFixtures, MembersMatchDigestList) {
  if (!fixturesPresent())
    GTEST_SKIP() << "shared cabinet fixtures not found under " << fixturePath("");
  const auto& [fc, kind] = GetParam();
  const std::optional<RawCabinet> read = readWholeBlockCabinet(readFile(fixturePath(fc.cabinet)));
  ASSERT_TRUE(read) << fc.cabinet;
  const RawCabinet& cab = *read;
  std::map<std::string, DigestLine> expected;
  for (const DigestLine& d : readDigestList(fixturePath(std::string(fc.cabinet) + ".sha256")))
    expected[d.name] = d;
  ASSERT_FALSE(expected.empty());

  int quantumFolders = 0;
  int membersChecked = 0;
  for (size_t fi = 0; fi < cab.folders.size(); ++fi) {
    const RawFolder& folder = cab.folders[fi];
    if (methodOf(folder.typeWord) != MethodQuantum) continue;
    ++quantumFolders;
    const uint32_t window = 1u << windowExponentOf(folder.typeWord);
    if (kind == WindowKind::Spill) {
      if (window < 4096) {
        setAllocPolicy({window, -1, 4, false});
        // Windows below one spill page are held in memory or not at all.
        DecodeOutcome refused = decodeFolder(quantumDecoderOps(), folder);
        EXPECT_EQ(refused.status, DecoderNoMemory);
        EXPECT_TRUE(spillOpens().empty());
        continue;
      }
      // Refuse the window itself, and grant only a few pages so that pages
      // really travel through the spill file.
      setAllocPolicy({window, 1, 4, false});
    } else {
      setAllocPolicy({});
    }
    DecodeOutcome r = decodeFolder(quantumDecoderOps(), folder);
    EXPECT_EQ(r.spilled, kind == WindowKind::Spill);
    ASSERT_TRUE(r.ok) << fc.cabinet << " folder " << fi << " status " << r.status << " block "
                      << r.failedBlock;
    for (const RawFile& m : cab.files) {
      if (m.folder != fi) continue;
      auto it = expected.find(m.name);
      ASSERT_NE(it, expected.end()) << m.name;
      ASSERT_LE(uint64_t(m.offset) + m.size, r.bytes.size()) << m.name;
      EXPECT_EQ(m.size, it->second.size) << m.name;
      EXPECT_EQ(sha256Hex(r.bytes.data() + m.offset, m.size), it->second.sha256) << m.name;
      ++membersChecked;
    }
  }
  EXPECT_EQ(quantumFolders, fc.quantumFolders);
  if (kind == WindowKind::Memory) {
    EXPECT_GT(membersChecked, 0);
  }
  EXPECT_EQ(liveAllocations(), 0);
  EXPECT_EQ(openHandles(), 0);
}

std::string caseName(const ::testing::TestParamInfo<QuantumFixtures::ParamType>& info) {
  std::string name = std::get<0>(info.param).cabinet;
  name = name.substr(0, name.find('.'));
  return name + (std::get<1>(info.param) == WindowKind::Memory ? "_memory" : "_spill");
}

INSTANTIATE_TEST_SUITE_P(Cabinets, QuantumFixtures,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(WindowKind::Memory,
                                                              WindowKind::Spill)),
                         caseName);

}  // namespace
}  // namespace pel::cab
