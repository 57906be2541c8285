// The writer, checked against the reader and against OpenSSL: every header
// option read back, every volume's checksum and data range, and the data
// stream deciphered as one chain across volume boundaries.
#include "archive/payload_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/self_archive.h"
#include "archive_test_support.h"
#include "crypto/cipher_engine.h"
#include "platform/codepage.h"

namespace pel::archive {
namespace {

namespace fs = std::filesystem;
using testing::ByteVec;

const std::string kKey = "\x83\x5C\x83\x74\x83\x67-key";  // "ソフト-key"

// The same size and seed always give the same bytes. Seeding with the piece index keeps the pieces
// distinct.
ByteVec pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  ByteVec v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

FileEntry entry(const std::string& name, uint32_t size) {
  // The checksum is the size times 31 cut to 16 bits, and the creation time is offset by the size,
  // so the fields differ from entry to entry.
  return {name, size, uint16_t(size * 31), 0x21, 0x01DA000000000000ull + size, 2, 3};
}

struct WriterCase {
  std::string name;
  PayloadOptions options;  // primaryPath filled in by the test
  std::vector<FileEntry> entries;
  // The byte count passed to addPiece for each entry, in entry order.
  std::vector<size_t> pieceSizes;
  // Number of continuation volume files finish must leave; the primary comes on top.
  size_t expectedContinuations;
  std::string infoAfterTitle;  // UTF-8
};

std::vector<WriterCase> writerCases() {
  std::vector<WriterCase> cases;
  const std::string noHint = "解除キーのヒント無し\r\n\r\n";
  const std::string head = "暗号化されているファイル一覧：\r\n";
  const std::string withheld = "元ファイルリストが暗号化されています";
  {
    WriterCase c{"single volume, plain list",
                 {},
                 {entry("a.txt", 5), entry("b\\c.bin", 700)},
                 {5, 700},
                 0,
                 ""};
    // The stub length, 13 bytes, is the payloadOffset checked later.
    c.options.stub = "MZ stub bytes";
    c.infoAfterTitle = "分割無し\r\n" + noHint + head + "a.txt\r\nb\\c.bin\r\n";
    cases.push_back(c);
  }
  {
    WriterCase c{
        "hint shown, list enciphered with padding", {}, {entry("\x83\x5C\\x", 9)}, {9}, 0, ""};
    c.options.hintText = "\x83\x71\x83\x93\x83\x67";
    c.options.showHint = true;
    c.options.withholdList = true;
    // Unlike HandHeader.extraPadding, this counts 8-byte blocks: 3 adds 24 bytes, as cipherSize
    // below assumes.
    c.options.extraListPadding = 3;
    c.infoAfterTitle = "分割無し\r\n↓解除キーのヒント↓\r\nヒント\r\n" + withheld;
    cases.push_back(c);
  }
  // Variant 3, 11 and 15 fold to 3 or 7 and keep the withheld list plain, while 12 folds to 4 and
  // is enciphered. The text hides the list in all four.
  for (uint32_t variant : {3u, 11u, 12u, 15u}) {
    WriterCase c{
        "withheld list, variant " + std::to_string(variant), {}, {entry("v", 1)}, {1}, 0, ""};
    c.options.withholdList = true;
    c.options.variant = variant;
    c.infoAfterTitle = "分割無し\r\n" + noHint + withheld;
    cases.push_back(c);
  }
  {
    WriterCase c{"split into continuation volumes", {}, {}, {}, 0, ""};
    for (int i = 0; i < 7; ++i) {
      c.entries.push_back(entry("f" + std::to_string(i), uint32_t(100 + i * 37)));
      c.pieceSizes.push_back(size_t(100 + i * 37));
    }
    // The 20 bytes are the 4-byte leading value and the 16-byte tail, which leaves 256 data bytes
    // in each volume.
    c.options.volumeSize = 20 + 256;  // 256 data bytes per volume
    c.options.withholdList = true;
    // pieces padded: 104,144,176,216,248,288,320 = 1496 bytes: 5 full volumes + 216
    c.expectedContinuations = 5;
    // Five continuation volumes plus the primary make 6.
    c.infoAfterTitle = "6つに分割\r\n" + noHint + withheld;
    cases.push_back(c);
  }
  {
    WriterCase c{"stream ends exactly at a volume boundary",
                 {},
                 {entry("a", 64), entry("b", 64)},
                 {64, 64},
                 1,
                 ""};
    // 128 data bytes at 64 per volume: one continuation and the primary, with no empty volume
    // after the last piece.
    c.options.volumeSize = 20 + 64;
    c.infoAfterTitle = "2つに分割\r\n" + noHint + head + "a\r\nb\r\n";
    cases.push_back(c);
  }
  {
    // 300 bytes pad to 304; at 128 per volume that is two continuations plus 48 bytes in the
    // primary.
    WriterCase c{"volume names given, list always present, dropped name",
                 {},
                 {entry("a", 300)},
                 {300},
                 2,
                 ""};
    c.options.volumeSize = 20 + 128;
    c.options.volumeName = [](size_t i) {
      return "\x83\x5C"
             "part" +
             std::to_string(i);
    };
    // volumeNames must still equal continuationNames, so droppedName never reaches the reader's
    // list.
    c.options.droppedName = "never.vol";
    c.options.dropLast = 5;
    c.infoAfterTitle = "3つに分割\r\n" + noHint + head + "a\r\n";
    cases.push_back(c);
  }
  {
    WriterCase c{"volume list forced on an unsplit archive", {}, {entry("a", 3)}, {3}, 0, ""};
    // A volume section is written with no continuations. otherFlags and reserved set bits the
    // reader ignores, so the text is unchanged.
    c.options.alwaysListVolumes = true;
    c.options.otherFlags = 0xFF0000A5;
    c.options.reserved = 77;
    c.infoAfterTitle = "分割無し\r\n" + noHint + head + "a\r\n";
    cases.push_back(c);
  }
  {
    WriterCase c{"no files", {}, {}, {}, 0, ""};
    c.options.showHint = true;
    c.options.hintText = std::string(300, 'h');
    c.infoAfterTitle = "分割無し\r\n↓解除キーのヒント↓\r\n" + std::string(300, 'h') + "\r\n" + head;
    cases.push_back(c);
  }
  {
    WriterCase c{"empty pieces and a large piece",
                 {},
                 {entry("e", 0), entry("big", 50000)},
                 {0, 50000},
                 0,
                 ""};
    c.infoAfterTitle = "分割無し\r\n" + noHint + head + "e\r\nbig\r\n";
    cases.push_back(c);
  }
  return cases;
}

// The data bytes of a volume lie between its data offset and the 16-byte tail.
ByteVec dataRange(const ByteVec& file, uint32_t dataOffset) {
  return ByteVec(file.begin() + dataOffset, file.end() - 16);
}

TEST(PayloadWriter, RoundTripsEveryOption) {
  testing::ScratchFolder scratch;
  testing::PrivateTmpdir tmp;
  const std::string title = "Pelmarine自己復号(CAST-128) CAB圧縮";
  for (WriterCase c : writerCases()) {
    SCOPED_TRACE(c.name);
    const fs::path folder = fs::path(scratch.path()) / "out";
    // The folder is emptied before each case, so the file count below sees only this case's
    // output.
    fs::remove_all(folder);
    fs::create_directory(folder);
    c.options.primaryPath = (folder / "archive.exe").string();

    // Write.
    std::vector<ByteVec> pieces;
    crypto::Cast128Engine engine;
    // The writer's engine uses the same key as the reader's engine set later, so their chains can
    // match.
    engine.setKeyFromText(kKey, 0);
    PayloadWriter writer(c.options, engine);
    ASSERT_TRUE(writer.begin(c.entries));
    for (size_t i = 0; i < c.pieceSizes.size(); ++i) {
      pieces.push_back(pattern(c.pieceSizes[i], uint32_t(i)));
      ASSERT_TRUE(writer.addPiece(pieces.back()));
    }
    const WriteStatus finished = writer.finish();
    ASSERT_TRUE(finished) << finished.error;
    ASSERT_EQ(writer.continuationPaths().size(), c.expectedContinuations);
    // Only the archive's own files are left in the folder.
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator{})),
              c.expectedContinuations + 1);

    // Read the header back.
    SelfArchive archive(c.options.primaryPath);
    Bytes text;
    ASSERT_TRUE(archive.composeInfoText(text)) << archive.lastStatus().detail;
    EXPECT_EQ(platform::cp932ToUtf8(text), title + c.infoAfterTitle);
    EXPECT_EQ(archive.volumeNames, writer.continuationNames());
    EXPECT_EQ(archive.hintText, c.options.hintText);
    EXPECT_EQ(archive.storedLengths, writer.storedLengths());
    ASSERT_EQ(archive.storedLengths.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      // Each stored length is its piece rounded up to 8: 5 becomes 8, 700 becomes 704, 0 stays 0.
      EXPECT_EQ(archive.storedLengths[i], (pieces[i].size() + 7) / 8 * 8);
    }
    archive.engine = std::make_unique<crypto::Cast128Engine>();
    archive.engine->setKeyFromText(kKey, 0);
    // checkKey moves the reader's chain past the key check. For a withheld list, loadFileList
    // moves it through an enciphered list; the stream decipher below relies on both.
    ASSERT_TRUE(archive.checkKey());
    if (c.options.withholdList) {
      ASSERT_TRUE(archive.loadFileList()) << archive.lastStatus().detail;
    }
    EXPECT_EQ(archive.files, c.entries);

    // Every volume: trailer, checksum, data range; continuation volumes in
    // header order, the primary last.
    ByteVec stream;
    for (const Bytes& name : archive.volumeNames) {
      const std::string path = archive.volumePath(name);
      VolumeInfo info;
      // Opened without reading a header, so the archive's list state stays as loaded.
      ASSERT_TRUE(archive.openVolume(info, path, false));
      EXPECT_EQ(info.isPrimary, 0u);
      const ByteVec file = testing::readFile(path);
      EXPECT_LE(file.size(), c.options.volumeSize);
      // Each continuation's checksum also excludes its 16-byte tail.
      EXPECT_EQ(info.volumeChecksum, testing::referenceChecksum(file.data(), file.size() - 16));
      const ByteVec range = dataRange(file, info.dataOffset());
      // Each range must hold whole 8-byte blocks so that the joined stream stays block-aligned.
      EXPECT_EQ(range.size() % 8, 0u);
      stream.insert(stream.end(), range.begin(), range.end());
    }
    const ByteVec primary = testing::readFile(c.options.primaryPath);
    EXPECT_EQ(archive.ownVolume.volumeChecksum,
              testing::referenceChecksum(primary.data(), primary.size() - 16));
    EXPECT_EQ(archive.ownVolume.payloadOffset, c.options.stub.size());
    const ByteVec own = dataRange(primary, archive.ownVolume.dataOffset());
    EXPECT_EQ(own.size() % 8, 0u);
    // A volumeSize of 0 means an unsplit archive, with no bound on the primary.
    if (c.options.volumeSize) {
      EXPECT_LE(own.size(), c.options.volumeSize - 20);
    }
    // Continuation data comes first in header order and the primary's data last; this is the
    // stream order the chain runs in.
    stream.insert(stream.end(), own.begin(), own.end());

    // The stream deciphers, continuing the chain after the key check and the
    // list, to the pieces padded with zeros.
    uint64_t total = 0;
    for (uint32_t l : archive.storedLengths) total += l;
    // For example, the single-volume case gives 8 + 704 = 712.
    ASSERT_EQ(stream.size(), total);
    // The reader's engine stands after the key check and the list; it goes
    // on through the stream in kChunkSize calls. OpenSSL deciphers the whole
    // chain from its start in one run.
    ByteVec mine = stream;
    size_t done = 0;
    while (done < mine.size()) {
      // The last call may be shorter than kChunkSize. The chain carries over between calls, so the
      // result must equal one run.
      size_t n = std::min<size_t>(kChunkSize, mine.size() - done);
      archive.engine->decrypt(std::span<uint8_t>(mine.data() + done, n), n);
      done += n;
    }
    ByteVec expected;
    for (const ByteVec& p : pieces) {
      expected.insert(expected.end(), p.begin(), p.end());
      // Each piece is padded on its own, so a 5-byte piece is followed by 3 zero bytes before the
      // next piece starts.
      expected.resize((expected.size() + 7) / 8 * 8, 0);
    }
    EXPECT_TRUE(mine == expected) << "data stream out of step";
    // This deciphering chain is fed the key-check block and any list cipher only to advance it;
    // the output is discarded. After that it stands where the reader's engine stood.
    testing::ReferenceCbc cbc(kKey, false);
    const auto keyCheckAt = primary.begin() + archive.ownVolume.payloadOffset + 4;
    (void)cbc.run(ByteVec(keyCheckAt, keyCheckAt + 8));
    // Decided from the folded flags, because variants 3, 11 and 15 leave a withheld list plain,
    // with no cipher between key check and data.
    if (listBlockEnciphered(archive.header.flags)) {
      // The list cipher text ends where the stored lengths begin.
      const size_t cipherSize = (encodePlainFileList(c.entries).size() + 7) / 8 * 8 +
                                size_t(c.options.extraListPadding) * 8;
      // The stored lengths sit just before the data, 4 bytes each, and the list cipher ends right
      // where they start.
      const size_t end = archive.ownVolume.dataOffset() - 4 * archive.storedLengths.size();
      (void)cbc.run(
          ByteVec(primary.begin() + ptrdiff_t(end - cipherSize), primary.begin() + ptrdiff_t(end)));
    }
    EXPECT_TRUE(cbc.run(stream) == expected) << "OpenSSL disagrees";
  }
  EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
}

// One small archive written by the writer equals the same archive assembled
// byte by byte here, with OpenSSL enciphering.
TEST(PayloadWriter, MatchesAHandBuiltArchiveByteForByte) {
  testing::ScratchFolder scratch;
  const ByteVec piece = pattern(21, 9);
  // The name and piece are chosen so the list is 1 + 8 + 6 + 25 = 40 bytes, already a multiple of
  // 8, and the piece pads from 21 to 24.
  const FileEntry e = entry("\x83\x5C\\r.txt", 21);
  for (bool withhold : {false, true}) {
    SCOPED_TRACE(withhold);
    PayloadOptions o;
    o.primaryPath = scratch / "w.exe";
    o.stub = "MZ";
    o.hintText = "hint";
    o.showHint = true;
    o.withholdList = withhold;
    o.tailFiller = {'f', 'i', 'l', 'l', '!', '!'};
    crypto::Cast128Engine engine;
    engine.setKeyFromText(kKey, 0);
    PayloadWriter writer(o, engine);
    ASSERT_TRUE(writer.begin({e}));
    ASSERT_TRUE(writer.addPiece(piece));
    ASSERT_TRUE(writer.finish());

    testing::ReferenceCbc cbc(kKey, true);
    testing::Bytes8 p;
    p.u32(0xA5F34DA0).raw(cbc.run(testing::keyCheckConstant()));
    // 0x8000 shows the hint and 0x4000 withholds the list. There is no volume section because the
    // archive is unsplit.
    p.u32(0x8000 | (withhold ? 0x4000 : 0)).counted("hint").u32(0);
    testing::Bytes8 list;
    list.counted(e.name).u32(21).u16(e.checksum).u8(e.attributes);
    list.u64(e.creationTime).u64(e.lastAccessTime).u64(e.lastWriteTime);
    p.u32(1);
    if (withhold) {
      ByteVec plain = list.bytes();
      plain.resize((plain.size() + 7) / 8 * 8, 0);
      const ByteVec cipher = cbc.run(plain);
      // The block size counts the 4-byte plain-length field plus the cipher: 4 + 40 = 44.
      p.u32(uint32_t(4 + cipher.size())).u32(uint32_t(list.size())).raw(cipher);
    } else {
      p.u32(uint32_t(list.size())).raw(list.bytes());
    }
    // The stored length is the 21-byte piece rounded up to 24.
    p.u32(24);
    ByteVec padded = piece;
    padded.resize(24, 0);
    // The data cipher continues the same chain: after the list when withheld, after the key check
    // otherwise.
    const ByteVec expected = testing::primaryVolume({'M', 'Z'}, p.bytes(), cbc.run(padded));
    EXPECT_TRUE(testing::readFile(o.primaryPath) == expected);
  }
}

// Whole pieces, random-sized writes and a piece read from a file must give identical bytes. rng()
// % 9000 can be 0, so zero-length writes are included.
TEST(PayloadWriter, ChunkingAndFilesGiveTheSameBytes) {
  testing::ScratchFolder scratch;
  const ByteVec a = pattern(30001, 1), b = pattern(777, 2);
  const std::string pieceFile = scratch / "piece.bin";
  testing::writeFile(pieceFile, b);
  std::vector<ByteVec> outputs;
  for (int way = 0; way < 3; ++way) {
    PayloadOptions o;
    const fs::path folder = fs::path(scratch.path()) / std::to_string(way);
    fs::create_directory(folder);
    o.primaryPath = (folder / "w.exe").string();
    o.volumeSize = 5000;
    crypto::Cast128Engine engine;
    engine.setKeyFromText("k", 0);
    PayloadWriter writer(o, engine);
    ASSERT_TRUE(writer.begin({entry("a", 30001), entry("b", 777)}));
    if (way == 0) {
      ASSERT_TRUE(writer.addPiece(a));
      ASSERT_TRUE(writer.addPiece(b));
    } else {
      std::mt19937 rng{uint32_t(way)};
      ASSERT_TRUE(writer.beginPiece());
      for (size_t at = 0; at < a.size();) {
        const size_t n = std::min<size_t>(a.size() - at, rng() % 9000);
        ASSERT_TRUE(writer.write(std::span<const uint8_t>(a.data() + at, n)));
        at += n;
      }
      ASSERT_TRUE(writer.endPiece());
      ASSERT_TRUE(writer.addPieceFromFile(pieceFile));
    }
    ASSERT_TRUE(writer.finish());
    ByteVec all;
    // Continuation files in creation order, then the primary, so a difference in where the volumes
    // split also shows up.
    for (const auto& path : writer.continuationPaths()) {
      const ByteVec v = testing::readFile(path);
      all.insert(all.end(), v.begin(), v.end());
    }
    const ByteVec primary = testing::readFile(o.primaryPath);
    all.insert(all.end(), primary.begin(), primary.end());
    outputs.push_back(all);
  }
  // At least all the data must be present, so two empty outputs cannot pass as equal.
  ASSERT_GT(outputs[0].size(), 30001u + 777u);
  EXPECT_TRUE(outputs[0] == outputs[1]);
  EXPECT_TRUE(outputs[0] == outputs[2]);
}

TEST(PayloadWriter, FailuresLeaveNothingBehind) {
  testing::ScratchFolder scratch;
  testing::PrivateTmpdir tmp;
  const fs::path folder = fs::path(scratch.path()) / "out";
  fs::create_directory(folder);
  auto filesLeft = [&] {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
  };
  crypto::Cast128Engine engine;
  engine.setKeyFromText("k", 0);
  {
    // Too few pieces: finish refuses; the continuation volumes go away.
    PayloadOptions o;
    o.primaryPath = (folder / "a.exe").string();
    // With 100-byte volumes, the 50000-byte piece creates many continuation files before finish.
    o.volumeSize = 100;
    PayloadWriter writer(o, engine);
    ASSERT_TRUE(writer.begin({entry("a", 50000), entry("b", 1)}));
    ASSERT_TRUE(writer.addPiece(pattern(50000, 1)));
    EXPECT_GT(filesLeft(), 1u);
    // The second entry never received a piece, so finish must fail and remove every continuation.
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(filesLeft(), 0u);
    EXPECT_FALSE(writer.addPiece(pattern(1, 1))) << "a failed writer stays failed";
  }
  {
    // The primary cannot be created: everything written is removed.
    PayloadOptions o;
    // (a folder stands at its path).
    fs::create_directory(folder / "a.exe");
    o.primaryPath = (folder / "a.exe").string();
    o.volumeSize = 100;
    o.volumeName = [](size_t i) { return "v" + std::to_string(i); };
    PayloadWriter writer(o, engine);
    ASSERT_TRUE(writer.begin({entry("a", 50000)}));
    ASSERT_TRUE(writer.addPiece(pattern(50000, 1)));
    EXPECT_GT(filesLeft(), 2u);
    const WriteStatus s = writer.finish();
    EXPECT_FALSE(s);
    // The error names the primary path that could not be created.
    EXPECT_NE(s.error.find("a.exe"), std::string::npos) << s.error;
    // Only the directory standing at the primary's path is left.
    EXPECT_EQ(filesLeft(), 1u);
    EXPECT_TRUE(fs::is_directory(folder / "a.exe")) << "not ours to remove";
    fs::remove(folder / "a.exe");
  }
  {
    // Abandoned before finish: the destructor removes what was written.
    PayloadOptions o;
    o.primaryPath = (folder / "a.exe").string();
    o.volumeSize = 100;
    PayloadWriter writer(o, engine);
    ASSERT_TRUE(writer.begin({entry("a", 50000)}));
    ASSERT_TRUE(writer.addPiece(pattern(50000, 1)));
    EXPECT_GT(filesLeft(), 1u);
  }
  // The destructor of the abandoned writer removed its files.
  EXPECT_EQ(filesLeft(), 0u);
  {
    // The stub is the primary's own path: refused before it is truncated.
    const std::string stub = (folder / "stub.exe").string();
    testing::writeFile(stub, ByteVec(100, 0x4D));
    PayloadOptions o;
    o.primaryPath = stub;
    o.stubPath = stub;
    PayloadWriter writer(o, engine);
    ASSERT_TRUE(writer.begin({}));
    EXPECT_FALSE(writer.finish());
    // The stub's bytes must be unchanged, so the refusal came before the primary was opened for
    // writing.
    EXPECT_EQ(testing::readFile(stub), ByteVec(100, 0x4D));
    fs::remove(stub);
  }
  {
    PayloadOptions o;
    o.primaryPath = (folder / "a.exe").string();
    // The variant has 4 bits in the flags, so 16 is refused at begin.
    o.variant = 16;
    PayloadWriter writer(o, engine);
    EXPECT_FALSE(writer.begin({}));
  }
  {
    PayloadOptions o;
    o.primaryPath = (folder / "a.exe").string();
    // otherFlags may not carry the hint flag, which the writer sets itself from showHint.
    o.otherFlags = flags::kHintPresent;
    PayloadWriter writer(o, engine);
    EXPECT_FALSE(writer.begin({}));
  }
  {
    // An engine with no key set is refused before anything is written.
    crypto::Cast128Engine unkeyed;
    PayloadOptions o;
    o.primaryPath = (folder / "a.exe").string();
    PayloadWriter writer(o, unkeyed);
    EXPECT_FALSE(writer.begin({}));
  }
  EXPECT_EQ(filesLeft(), 0u);
  EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace pel::archive
