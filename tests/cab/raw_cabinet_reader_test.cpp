/*
 * Checks buildRawCabinet and readRawCabinet against each other. A cabinet using every optional
 * part is built, read back field by field and rebuilt to the same bytes. Every truncation of it
 * must be refused, as must a bad signature, a length mismatch, a 256-byte name and a block offset
 * past the end.
 */
#include "support/raw_cabinet_reader.h"

#include <gtest/gtest.h>

#include "cab/cab_format.h"
#include "common/bytes.h"

namespace pel::cab::testing {
namespace {

// Builds one block; string arguments fill the data and reserve bytes.
RawBlock block(const char* data, uint16_t uncompressedSize, uint32_t checksum,
               const char* reserve) {
  RawBlock b;
  b.data = data;
  b.uncompressedSize = uncompressedSize;
  b.checksum = checksum;
  b.reserve = reserve;
  return b;
}

// Every part the reader fills, with reserves, set names and a divided block.
RawCabinet fullCabinet() {
  // Nonempty header, folder and data reserves and both set names make the writer set every
  // optional flag.
  RawCabinet cab;
  cab.setId = 0x4321;
  cab.index = 2;
  cab.headerReserve = "hdr";
  cab.folderReserve = 2;
  cab.dataReserve = 1;
  cab.prevCabinet = "one.cab";
  cab.prevDisk = "disk one";
  cab.nextCabinet = "three.cab";
  cab.nextDisk = "disk three";
  RawFolder first;
  first.typeWord = 0x0001;
  first.reserve = "f1";
  first.blocks = {block("abc", 0, 0x11223344, "r"), block("defgh", 8, 0, "s")};
  RawFolder second;
  second.typeWord = 0x0F03;
  second.reserve = "f2";
  second.blocks = {block("xyz", 3, 0xCAFEBABE, "t")};
  cab.folders = {first, second};
  RawFile a;
  a.name = "dir\\a.txt";
  a.size = 8;
  // The first file continues from a previous cabinet instead of naming a folder by index.
  a.folder = kFolderContinuedFromPrev;
  a.when = {0x5A21, 0x1234};
  a.attributes = 0x21;
  RawFile b;
  b.name = "b";
  b.size = 3;
  b.offset = 5;
  b.folder = 1;
  cab.files = {a, b};
  return cab;
}

TEST(RawCabinetReader, ReadsEveryPartThatWasWritten) {
  const RawCabinet made = fullCabinet();
  const Bytes bytes = buildRawCabinet(made);
  const std::optional<RawCabinet> read = readRawCabinet(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->signature, "MSCF");
  EXPECT_EQ(read->version, 0x0103);
  EXPECT_EQ(read->setId, 0x4321);
  EXPECT_EQ(read->index, 2);
  // The flags are not given to the writer; they follow from the set names and reserves present.
  EXPECT_EQ(read->flags, kCabFlagPrev | kCabFlagNext | kCabFlagReserve);
  EXPECT_EQ(read->headerReserve, "hdr");
  EXPECT_EQ(read->folderReserve, 2);
  EXPECT_EQ(read->dataReserve, 1);
  EXPECT_EQ(read->prevCabinet, made.prevCabinet);
  EXPECT_EQ(read->prevDisk, made.prevDisk);
  EXPECT_EQ(read->nextCabinet, made.nextCabinet);
  EXPECT_EQ(read->nextDisk, made.nextDisk);
  ASSERT_EQ(read->folders.size(), made.folders.size());
  for (size_t f = 0; f < made.folders.size(); ++f) {
    const RawFolder& want = made.folders[f];
    const RawFolder& got = read->folders[f];
    EXPECT_EQ(got.typeWord, want.typeWord);
    EXPECT_EQ(got.reserve, want.reserve);
    ASSERT_EQ(got.blocks.size(), want.blocks.size());
    for (size_t k = 0; k < want.blocks.size(); ++k) {
      EXPECT_EQ(got.blocks[k].data, want.blocks[k].data);
      EXPECT_EQ(got.blocks[k].uncompressedSize, want.blocks[k].uncompressedSize);
      EXPECT_EQ(got.blocks[k].checksum, want.blocks[k].checksum);
      EXPECT_EQ(got.blocks[k].reserve, want.blocks[k].reserve);
    }
  }
  ASSERT_EQ(read->files.size(), made.files.size());
  for (size_t i = 0; i < made.files.size(); ++i) {
    const RawFile& want = made.files[i];
    const RawFile& got = read->files[i];
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.offset, want.offset);
    EXPECT_EQ(got.folder, want.folder);
    EXPECT_EQ(got.when.date, want.when.date);
    EXPECT_EQ(got.when.time, want.when.time);
    EXPECT_EQ(got.attributes, want.attributes);
  }
  // What was read builds the same bytes again.
  EXPECT_EQ(buildRawCabinet(*read), bytes);
}

// Each prefix, with the size field made to match, runs out somewhere: in the
// header, a name, a folder, a block or a file entry.
TEST(RawCabinetReader, RefusesEveryTruncation) {
  const Bytes bytes = buildRawCabinet(fullCabinet());
  // The length field at offset 8 is patched only once the prefix is long enough to hold it, so a
  // refusal comes from the missing content, not from the length check.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Bytes prefix = bytes.substr(0, cut);
    if (prefix.size() >= 12)
      storeLe32(reinterpret_cast<uint8_t*>(prefix.data()) + 8, uint32_t(cut));
    EXPECT_FALSE(readRawCabinet(prefix)) << "cut at " << cut;
  }
}

TEST(RawCabinetReader, RefusesInconsistentCabinets) {
  const Bytes good = buildRawCabinet(fullCabinet());
  Bytes badSignature = good;
  badSignature[0] = 'N';
  EXPECT_FALSE(readRawCabinet(badSignature));
  EXPECT_FALSE(readRawCabinet(good + '\0'));  // size field disagrees with the length

  RawCabinet longName = fullCabinet();
  // 256 bytes is one past the longest name accepted; 255 must still read.
  longName.files[1].name = Bytes(256, 'n');
  EXPECT_FALSE(readRawCabinet(buildRawCabinet(longName)));
  longName.files[1].name.resize(255);
  EXPECT_TRUE(readRawCabinet(buildRawCabinet(longName)));

  RawCabinet blockPastEnd = fullCabinet();
  // An offset equal to the unchanged cabinet's length points the second folder's blocks where no
  // block header can fit.
  blockPastEnd.folders[1].firstBlockOffset = uint32_t(good.size());
  EXPECT_FALSE(readRawCabinet(buildRawCabinet(blockPastEnd)));
}

}  // namespace
}  // namespace pel::cab::testing
