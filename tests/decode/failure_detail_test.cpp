// The decode job's failure detail: beside its fixed lines, a failing job says
// which volume or entry, which field, and what it found against what it
// expected, in one English line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "archive/self_archive.h"
#include "archive_builder.h"
#include "common/bytes.h"
#include "crypto/file_checksum.h"
#include "decode/decode_job.h"
#include "decode/failure_detail.h"

namespace fs = std::filesystem;

namespace pel::testing {
namespace {

using decode::DecodeResult;

// Formats `value` as upper-case hex padded with zeros to at least `digits` digits: hex(0x1A, 4)
// gives "001A", and a `digits` of 1 adds no padding.
std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The checksum a volume's trailer stores, and the one its bytes have.
uint16_t storedVolumeChecksum(const Bytes& volume) {
  // Reads the 16-bit little-endian value whose low byte sits 6 bytes before the end and whose high
  // byte sits 5 before; the volume must be at least 6 bytes long.
  return uint16_t(uint8_t(volume[volume.size() - 6]) | uint8_t(volume[volume.size() - 5]) << 8);
}
uint16_t actualVolumeChecksum(const Bytes& volume) {
  crypto::FileChecksum16 checksum;
  // Sums every byte except the last 16, so a change anywhere before those bytes alters this value
  // but leaves the stored one alone.
  checksum.update(reinterpret_cast<const uint8_t*>(volume.data()), volume.size() - 16);
  return checksum.currentValue();
}

// Each test gets a fresh scratch folder with an "arc" subfolder for built archives; `dest_` only
// names the "out" folder, and SetUp does not create it.
class FailureDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(scratch_ / "arc");
    dest_ = scratch_ / "out";
  }

  // Everything a test checks after one run: the job's result, its failure detail and every line
  // the window recorded, in order.
  struct Outcome {
    DecodeResult result;
    decode::FailureDetail detail;
    std::vector<std::string> lines;
  };
  // Runs one whole decode of `primary` into `dest` with a text key; a "/" is appended to `dest`,
  // and the default key is the one that decodes the built archives.
  Outcome run(const std::string& primary, const std::string& dest, const Bytes& key = "secret") {
    archive::SelfArchive archive(primary);
    Bytes info;
    // EXPECT rather than ASSERT: a failure here is reported with the archive's status detail, but
    // the job still runs.
    EXPECT_TRUE(archive.composeInfoText(info)) << archive.lastStatus().detail;
    decode::DecodeJob job(archive, crypto::Key{crypto::KeySource::Text, key}, dest + "/");
    RecordingWindow window;
    const DecodeResult result = job.runDecode(&window);
    return {result, job.failureDetail(), window.lines};
  }

  ScratchFolder scratch_;
  std::string dest_;
};

// Two entries, the second of 50,000 noise bytes in a subfolder; in the detail text they are
// numbered 1 and 2.
std::vector<TestEntry> twoEntries() {
  std::vector<TestEntry> e(2);
  e[0].name = "alpha.txt";
  e[0].content = "alpha contents\n";
  e[1].name = "sub\\beta.bin";
  e[1].content = noise(50000, 1);
  return e;
}

// The member cabinet of `content` (stored) with one byte of its first data
// block's data changed; `blockAt` and `stored` receive the block's offset and
// its stored checksum.
Bytes damagedCabinet(const Bytes& content, uint32_t& blockAt, uint32_t& stored) {
  // Flips the low bit of the byte 8 past the block's start; per the block layout read in the
  // cabinet tests (4-byte checksum, two 2-byte sizes), that is the first data byte, so the block's
  // stored checksum no longer matches.
  Bytes cabinet = memberCabinet(content, cab::WriterMethod::Stored);
  const auto* raw = reinterpret_cast<const uint8_t*>(cabinet.data());
  blockAt = loadLe32(raw + 36);  // the first folder's first data block
  stored = loadLe32(raw + blockAt);
  cabinet[blockAt + 8] = char(cabinet[blockAt + 8] ^ 0x01);
  return cabinet;
}

TEST_F(FailureDetailTest, EachMainCauseNamesWhereAndWhat) {
  struct Case {
    const char* name;
    bool split;
    // Changes the archive or the destination; returns the destination to use.
    std::function<std::string(const BuiltArchive&, std::vector<std::string>& expected)> setUp;
    std::vector<TestEntry> entries = twoEntries();
  };
  // damagedCabinet fills these before the cases are built; the block case captures them by
  // reference and reads them only when its setUp runs.
  uint32_t blockAt = 0, storedSum = 0;
  std::vector<TestEntry> damaged = twoEntries();
  damaged[0].rawPiece = damagedCabinet(damaged[0].content, blockAt, storedSum);
  std::vector<TestEntry> refused = twoEntries();
  refused[1].name = "..\\evil.txt";

  const std::string dest = dest_;
  // A regular file is put at this path, so a destination below it cannot be made.
  const std::string blocker = scratch_ / "blocker";
  const std::vector<Case> cases = {
      {"bad volume checksum", true,
       [dest](const BuiltArchive& b, std::vector<std::string>& expected) {
         // Flips one bit in byte 10 of the second continuation; expected is computed from the
         // changed bytes, so the actual sum is the new one while the stored sum is unchanged.
         Bytes v = readFile(b.continuations[1]);
         v[10] = char(v[10] ^ 0x40);
         writeFile(b.continuations[1], v);
         expected = {"volume 2 (arch.bin.002): checksum " + hex(actualVolumeChecksum(v), 4) +
                     ", expected " + hex(storedVolumeChecksum(v), 4)};
         return dest;
       }},
      {"missing volume", true,
       [dest](const BuiltArchive& b, std::vector<std::string>& expected) {
         fs::remove(b.continuations[0]);
         expected = {"volume 1 (arch.bin.001): missing"};
         return dest;
       }},
      {"corrupt cabinet data block", false,
       [dest, &blockAt, &storedSum](const BuiltArchive&, std::vector<std::string>& expected) {
         // Two parts, because the checksum the job finds for the changed block is not computed
         // here: only the text before it and after it is checked, with the stored sum padded to 8
         // digits and the offset unpadded (0x5A stays "0x5A").
         expected = {"entry 1 (alpha.txt): cabinet: data block checksum ",
                     ", expected " + hex(storedSum, 8) + " (folder 0, block 0, offset 0x" +
                         hex(blockAt, 1) + ")"};
         return dest;
       },
       damaged},
      {"unwritable destination", false,
       [blocker](const BuiltArchive&, std::vector<std::string>& expected) {
         // Making blocker/out then fails because blocker is a file, and the detail carries the
         // system's text for that error.
         writeFile(blocker, "a file where a folder should be");
         expected = {"entry 1 (alpha.txt): cannot make or open its folder: Not a directory"};
         return blocker + "/out";
       }},
      {"refused name", false,
       [dest](const BuiltArchive&, std::vector<std::string>& expected) {
         expected = {"entry 2 (..\\evil.txt): name refused: it leaves the destination folder"};
         return dest;
       },
       refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty archive folder, with no destination and no blocker, so one
    // case's damage cannot reach the next.
    fs::remove_all(scratch_ / "arc");
    fs::create_directories(scratch_ / "arc");
    fs::remove_all(dest_);
    fs::remove_all(blocker);
    TestArchiveOptions options;
    // With volumes of 20,000 bytes, the 50,000-byte entry needs at least two continuations; the
    // assertion below also checks that unsplit cases have fewer than two.
    if (c.split) options.volumeSize = 20000;
    const BuiltArchive built = buildArchive(scratch_ / "arc/arch.bin", c.entries, options);
    ASSERT_EQ(built.continuations.size() >= 2, c.split);
    std::vector<std::string> expected;
    const std::string destination = c.setUp(built, expected);
    const Outcome o = run(built.primary, destination);
    EXPECT_EQ(o.result, DecodeResult::Failed);
    ASSERT_FALSE(o.lines.empty());
    EXPECT_EQ(o.lines.back(), "処理を中断");
    const std::string line = o.detail.describe();
    // The parts in order: where, what was found, what was expected.
    size_t at = 0;
    // Each part must be found after the end of the one before it, so the parts must appear in
    // order; for the block case, ", expected …" is searched only from the end of the "data block
    // checksum " text.
    for (const std::string& part : expected) {
      const size_t found = line.find(part, at);
      ASSERT_NE(found, std::string::npos) << "\"" << part << "\" in \"" << line << "\"";
      at = found + part.size();
    }
    // A single part must be the whole line; with several parts, the text between them is not
    // checked.
    if (expected.size() == 1) {
      EXPECT_EQ(line, expected[0]);
    }
  }
}

TEST_F(FailureDetailTest, WrongKeyAndFileChecksumSayWhatFailed) {
  auto entries = twoEntries();
  // The entry is given a stored checksum of 0x1234, which is reported as "1234" when it differs
  // from the content's actual sum.
  entries[1].checksum = 0x1234;
  const BuiltArchive built = buildArchive(scratch_ / "arc/arch.bin", entries);
  // The key differs from the archive's only in letter case, and the key check must still reject
  // it.
  const Outcome wrong = run(built.primary, dest_, "Secret");
  EXPECT_EQ(wrong.result, DecodeResult::Failed);
  EXPECT_EQ(wrong.detail.describe(), "key check: wrong key");

  // The content's real checksum, computed the same way as the job's, is what the detail should
  // show as found.
  crypto::FileChecksum16 checksum;
  checksum.update(reinterpret_cast<const uint8_t*>(entries[1].content.data()),
                  entries[1].content.size());
  const Outcome finished = run(built.primary, dest_);
  // The job still finishes with the window's default answer, yet the mismatch is kept in the
  // detail.
  EXPECT_EQ(finished.result, DecodeResult::Finished);
  EXPECT_EQ(finished.detail.describe(), "entry 2 (sub\\beta.bin): checksum " +
                                            hex(checksum.currentValue(), 4) + ", expected 1234");
}

TEST_F(FailureDetailTest, SuccessLeavesNoDetail) {
  const BuiltArchive built = buildArchive(scratch_ / "arc/arch.bin", twoEntries());
  const Outcome o = run(built.primary, dest_);
  EXPECT_EQ(o.result, DecodeResult::Finished);
  // describe() is printed only if a detail was left behind.
  EXPECT_TRUE(o.detail.empty()) << o.detail.describe();
}

}  // namespace
}  // namespace pel::testing
