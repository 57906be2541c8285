// Cabinets made by the writer come back byte for byte through the engine:
// stored and MSZIP folders, sizes around the block size, several files and
// folders, reserve areas, and sets with spanning files and divided blocks.
#include <gtest/gtest.h>

#include "support/cab_test_support.h"

namespace pel::cab::testing {
namespace {

class Roundtrip : public ::testing::Test {
 protected:
  // Loops in the tests call SetUp and TearDown themselves for each case, so every case starts from
  // empty storage and ends with its own leak check.
  void SetUp() override {
    MemoryFiles::instance().reset();
    CountingAllocator::instance().reset();
    NoticeLog::instance().reset();
  }
  // An allocation still live at the end of a case fails the test.
  void TearDown() override { EXPECT_EQ(CountingAllocator::instance().live, 0); }

  // Stores the cabinets as cab1.cab, cab2.cab ... and extracts from the first.
  RunResult run(const std::vector<Bytes>& cabinets) {
    for (size_t i = 0; i < cabinets.size(); ++i)
      MemoryFiles::instance().files["cab" + std::to_string(i + 1) + ".cab"] = cabinets[i];
    return extractAll("cab1.cab");
  }

  // Requires success and exactly as many extracted members as were given, then finds each member
  // by name and compares its size and bytes; with unique names the count check makes the match one
  // to one.
  void expectMembers(const RunResult& r, const std::vector<Member>& members) {
    ASSERT_EQ(r.ok, 1) << cabErrorName(r.error.code);
    ASSERT_EQ(r.members.size(), members.size());
    for (const Member& m : members) {
      auto it = r.members.find(m.name);
      ASSERT_NE(it, r.members.end()) << m.name;
      EXPECT_EQ(it->second.size(), m.data.size()) << m.name;
      EXPECT_TRUE(it->second == m.data) << m.name;
    }
  }
};

struct SizeCase {
  WriterMethod method;
  size_t size;
  bool text;
};

TEST_F(Roundtrip, SingleMemberOfEverySizeAndMethod) {
  // Sizes include empty and one-byte members and sit on each side of 32768 and 65536.
  const size_t sizes[] = {0, 1, 2, 100, 32767, 32768, 32769, 65536, 65537, 300000};
  for (WriterMethod method : {WriterMethod::Stored, WriterMethod::Mszip})
    for (size_t size : sizes)
      for (bool text : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "method " << int(method) << " size " << size
                                          << (text ? " text" : " random"));
        // Called by hand, so each of the 40 combinations (2 methods, 10 sizes, text or random)
        // starts from empty files and counters; TearDown at the end of the loop body checks that
        // case's leaks.
        SetUp();
        Member m{"member.bin", text ? textBytes(size, 7) : randomBytes(size, 7)};
        m.method = method;
        auto cabs = writeCabinets({m});
        ASSERT_EQ(cabs.size(), 1u);
        expectMembers(run(cabs), {m});
        TearDown();
      }
}

TEST_F(Roundtrip, ManyFilesInSeveralFoldersWithReserves) {
  std::vector<Member> members;
  // Twelve members: when i is a multiple of 3 the data is random, i*1234 bytes, so member 0 is
  // empty; the others are text of i*7919 bytes, plus 40000 when i is a multiple of 4, e.g. i=4
  // gives 71676 bytes.
  for (int i = 0; i < 12; ++i) {
    Member m{"dir\\file" + std::to_string(i) + ".txt",
             i % 3 ? textBytes(size_t(i) * 7919 + (i % 4 ? 0 : 40000), uint32_t(i))
                   : randomBytes(size_t(i) * 1234, uint32_t(i))};
    // Members 0, 4 and 8 open new folders; members 0–3 and 8–11 use Mszip and members 4–7 use
    // Stored.
    m.newFolder = i % 4 == 0;
    m.method = i % 8 < 4 ? WriterMethod::Mszip : WriterMethod::Stored;
    members.push_back(m);
  }
  // Four reserve sets: none, small odd sizes, only a data reserve at the uint8 maximum of 255, and
  // a large header reserve with the folder reserve at 255.
  for (auto [h, f, d] : {std::tuple{0, 0, 0}, {17, 3, 9}, {0, 0, 255}, {600, 255, 0}}) {
    SCOPED_TRACE(::testing::Message() << "reserves " << h << "/" << f << "/" << d);
    SetUp();
    CabinetWriterOptions o;
    o.headerReserve = uint16_t(h);
    o.folderReserve = uint8_t(f);
    o.dataReserve = uint8_t(d);
    auto cabs = writeCabinets(members, o);
    ASSERT_EQ(cabs.size(), 1u);
    expectMembers(run(cabs), members);
    TearDown();
  }
}

TEST_F(Roundtrip, SetsWithSpanningFilesAndDividedBlocks) {
  struct Layout {
    const char* what;
    uint32_t maxSize;
    std::vector<size_t> sizes;
    WriterMethod method;
    bool text;
  };
  const Layout layouts[] = {
      {"one file over three cabinets, stored", 40000, {100000}, WriterMethod::Stored, false},
      {"one file over three cabinets, mszip", 40000, {100000}, WriterMethod::Mszip, false},
      {"text over several cabinets", 9000, {90000}, WriterMethod::Mszip, true},
      {"small files around boundaries",
       30000,
       {5000, 20000, 7000, 1, 0, 50000, 3},
       WriterMethod::Stored,
       false},
      {"mixed, mszip", 25000, {12000, 0, 70000, 4000, 33000}, WriterMethod::Mszip, false},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    SetUp();
    std::vector<Member> members;
    for (size_t i = 0; i < l.sizes.size(); ++i) {
      Member m{"f" + std::to_string(i),
               l.text ? textBytes(l.sizes[i], uint32_t(i)) : randomBytes(l.sizes[i], uint32_t(i))};
      m.method = l.method;
      members.push_back(m);
    }
    CabinetWriterOptions o;
    o.maxCabinetSize = l.maxSize;
    o.dataReserve = 4;
    auto cabs = writeCabinets(members, o);
    // Every layout must need at least two cabinets, so the reading of a set is always exercised.
    ASSERT_GE(cabs.size(), 2u);
    // A cabinet may run over maxSize by at most 32768 bytes, e.g. 72768 bytes for the 40000 limit.
    for (const Bytes& c : cabs) EXPECT_LE(c.size(), l.maxSize + 32768u);
    expectMembers(run(cabs), members);
    TearDown();
  }
}

}  // namespace
}  // namespace pel::cab::testing
