// Damaged cabinets end in a CabError code: truncated at every offset, every
// byte flipped, damaged deflate data behind valid checksums. Nothing may
// crash, hang, leak or leave a handle open (the suite also runs under
// AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>

#include "support/cab_test_support.h"

namespace pel::cab::testing {
namespace {

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  // Each run starts from empty in-memory files, a zeroed allocation counter and an empty notice
  // log, so the leak and handle counts checked afterwards belong to that run alone.
  void reset() {
    MemoryFiles::instance().reset();
    CountingAllocator::instance().reset();
    NoticeLog::instance().reset();
  }
  // Runs the set from cab1.cab; checks the invariants of every outcome.
  RunResult runChecked(const std::vector<Bytes>& cabinets) {
    // The reset comes before the cabinets are stored, so in a loop each call checks only its own
    // allocations and handles; without it, counts from an earlier cabinet would carry over.
    reset();
    for (size_t i = 0; i < cabinets.size(); ++i)
      MemoryFiles::instance().files["cab" + std::to_string(i + 1) + ".cab"] = cabinets[i];
    RunResult r = extractAll("cab1.cab");
    // Every outcome, success or failure, must release every allocation and close every handle.
    EXPECT_EQ(CountingAllocator::instance().live, 0);
    EXPECT_EQ(MemoryFiles::instance().openHandles(), 0);
    // A failure must report exactly one error, with a code above None and no higher than Aborted.
    if (!r.ok) {
      EXPECT_EQ(r.error.present, 1);
      EXPECT_GT(r.error.code, CabErrorCode::None);
      EXPECT_LE(r.error.code, CabErrorCode::Aborted);
    }
    return r;
  }
};

// Three members, all with the given method; the third is flagged to open a new folder, so the cut
// and flipped bytes cover more than one folder entry.
std::vector<Member> smallMembers(WriterMethod method) {
  std::vector<Member> m = {{"one.txt", textBytes(1500, 1)},
                           {"two.bin", randomBytes(700, 2)},
                           {"three", textBytes(2500, 3)}};
  for (Member& x : m) x.method = method;
  m[2].newFolder = true;
  return m;
}

TEST_F(Hostile, TruncatedAtEveryOffset) {
  for (WriterMethod method : {WriterMethod::Stored, WriterMethod::Mszip}) {
    CabinetWriterOptions o;
    // Nonzero header and data reserves put reserve areas among the bytes being cut.
    o.headerReserve = 3;
    o.dataReserve = 2;
    auto cabs = writeCabinets(smallMembers(method), o);
    ASSERT_EQ(cabs.size(), 1u);
    const Bytes full = cabs[0];
    // The whole cabinet must extract, so each failure below comes from the cut alone.
    ASSERT_EQ(runChecked({full}).ok, 1);
    // Every proper prefix must fail, from 0 bytes up to one byte short of the full length.
    for (size_t n = 0; n < full.size(); ++n) {
      RunResult r = runChecked({full.substr(0, n)});
      ASSERT_EQ(r.ok, 0) << "length " << n;
      // Below 36 bytes only BadSignature is accepted; from 36 bytes on, the cut may also show up
      // as Corrupt or Aborted.
      if (n < 36) {
        ASSERT_EQ(r.error.code, CabErrorCode::BadSignature) << n;
      } else {
        ASSERT_TRUE(r.error.code == CabErrorCode::BadSignature ||
                    r.error.code == CabErrorCode::Corrupt || r.error.code == CabErrorCode::Aborted)
            << n << " " << cabErrorName(r.error.code);
      }
    }
  }
}

TEST_F(Hostile, EveryByteFlipped) {
  for (bool checksums : {true, false}) {
    CabinetWriterOptions o;
    o.checksums = checksums;
    auto cabs = writeCabinets(smallMembers(WriterMethod::Mszip), o);
    ASSERT_EQ(cabs.size(), 1u);
    int failures = 0;
    for (size_t i = 0; i < cabs[0].size(); ++i) {
      Bytes bad = cabs[0];
      // XOR with the nonzero 0x5A always changes the byte, so each of the runs sees a real change.
      bad[i] = char(bad[i] ^ 0x5A);
      // Only failures are counted; a flip that still extracts is accepted, as long as runChecked's
      // invariants hold.
      failures += runChecked({bad}).ok ? 0 : 1;
    }
    // Most bytes matter; the unused header words do not.
    EXPECT_GT(failures, int(cabs[0].size()) / 2);
  }
}

TEST_F(Hostile, SecondCabinetOfASetTruncatedAtEveryOffset) {
  CabinetWriterOptions o;
  // A 1200-byte limit, with 3000 bytes of stored random data cut into 1000-byte blocks, forces a
  // set of at least three cabinets.
  o.maxCabinetSize = 1200;
  o.storedBlockSize = 1000;
  std::vector<Member> members = {{"a", randomBytes(1500, 5)}, {"b", randomBytes(1500, 6)}};
  for (Member& m : members) m.method = WriterMethod::Stored;
  auto cabs = writeCabinets(members, o);
  ASSERT_GE(cabs.size(), 3u);
  ASSERT_EQ(runChecked(cabs).ok, 1);
  // Only the second cabinet is cut while the first and third stay whole, so every failure comes
  // from reading the damaged middle of the set.
  for (size_t n = 0; n < cabs[1].size(); ++n) {
    auto damaged = cabs;
    damaged[1] = cabs[1].substr(0, n);
    EXPECT_EQ(runChecked(damaged).ok, 0) << n;
  }
}

TEST_F(Hostile, DamagedDeflateBehindValidChecksums) {
  struct Case {
    const char* what;
    Bytes block;
  };
  const Case cases[] = {
      {"stored LEN past the input", Bytes("CK\x01\x40\x00\xBF\xFF", 7) + "abc"},
      {"block type 3", Bytes("CK\x07", 3)},
      {"no signature", Bytes("XX\x01\x03\x00\xFC\xFF", 7) + "abc"},
      {"incomplete code-length code", Bytes("CK\x05\xE0\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 11)},
      {"empty", Bytes()},
  };
  // Each case is a single block in a folder with type word 1, declaring 3 uncompressed bytes for
  // one 3-byte file, so the directory agrees with itself and only the block data is bad; every
  // case, the empty block included, must end in DecodeFailed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawCabinet cab;
    RawFolder f;
    f.typeWord = 1;
    RawBlock b;
    b.data = c.block;
    b.uncompressedSize = 3;
    f.blocks.push_back(b);
    cab.folders.push_back(f);
    RawFile file;
    file.name = "x";
    file.size = 3;
    cab.files.push_back(file);
    RunResult r = runChecked({buildRawCabinet(cab)});
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error.code, CabErrorCode::DecodeFailed);
  }
}

// Random bytes after a valid header and directory reach every decoder path.
TEST_F(Hostile, RandomBlocksInEveryMethod) {
  for (uint16_t type :
       {uint16_t(0x0001), uint16_t(0x0F03), uint16_t(0x1503), uint16_t(0x0A02), uint16_t(0x1502)}) {
    // Each of the five type words gets 20 seeds; seed*3+i gives each of a folder's three blocks
    // its own data, e.g. seed 2 uses seeds 6, 7 and 8.
    for (uint32_t seed = 0; seed < 20; ++seed) {
      SCOPED_TRACE(::testing::Message() << std::hex << type << " seed " << seed);
      RawCabinet cab;
      RawFolder f;
      f.typeWord = type;
      for (int i = 0; i < 3; ++i) {
        RawBlock b;
        // Type words whose low four bits are 1 get the two bytes "CK" ahead of the random data;
        // the other types get random bytes only.
        b.data = (type & 0xF) == 1 ? "CK" + randomBytes(3000, seed * 3 + uint32_t(i))
                                   : randomBytes(3000, seed * 3 + uint32_t(i));
        // Each block claims 32768 output bytes and the file claims 3 * 32768, so the sizes agree
        // while only 3000 random bytes back each block.
        b.uncompressedSize = 32768;
        f.blocks.push_back(b);
      }
      cab.folders.push_back(f);
      RawFile file;
      file.name = "x";
      file.size = 3 * 32768;
      cab.files.push_back(file);
      // The result is ignored: any outcome passes as long as runChecked's leak, handle and
      // error-code checks hold.
      runChecked({buildRawCabinet(cab)});
    }
  }
}

}  // namespace
}  // namespace pel::cab::testing
