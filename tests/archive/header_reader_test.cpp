// Reading every header form from archives built byte by byte here (with
// OpenSSL for the enciphered parts), independently of the project's writer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/info_texts.h"
#include "archive/self_archive.h"
#include "archive_test_support.h"
#include "crypto/cipher_engine.h"
#include "platform/codepage.h"

namespace pel::archive {
namespace {

using testing::Bytes8;
using testing::ByteVec;

// Places a variant number in bits 8 to 11 of the flags word, for example Variant(11) is 0x0B00;
// enciphered() and the folding check read back only (flags >> 8) & 15, so the loop below keeps v
// at 15 or less.
constexpr uint32_t Variant(uint32_t v) {
  return v << 8;
}
// kVolListFlag adds the volume-name section, kWithheldFlag withholds the list (enciphered unless
// the folded variant is 3 or 7), and kHintFlag only decides whether the reader shows the hint;
// buildPrimary writes the hint string in every case.
constexpr uint32_t kVolListFlag = 0x1000, kWithheldFlag = 0x4000, kHintFlag = 0x8000;

// Selects the Bytes8 length prefix. With Shortest, the 300-byte hint case still ends up in the u16
// form, as that case's name says.
enum class Form { Shortest, Word, Long };

// One file record as the hand builder lays it out. The name is raw CP932 bytes and is compared
// unconverted with the reader's FileEntry.
struct Entry {
  std::string name;
  uint32_t size;
  uint16_t checksum;
  uint8_t attributes;
  uint64_t created, accessed, written;
};

// One test case: the fields buildPrimary writes, followed by what the reader must produce from
// them.
struct HandHeader {
  const char* name = "";
  uint32_t flags = 0;
  std::string hint;
  Form hintForm = Form::Shortest;
  uint32_t reserved = 0;
  std::vector<std::string> volumeNames;  // written only with kVolListFlag
  Form nameForm = Form::Shortest;
  // Number of trailing volume names the reader discards. Three names with 1 keep two; one name
  // with 1 keeps none; no names with 7 also keeps none, so the drop must not run below zero.
  uint32_t dropLast = 0;
  std::vector<Entry> entries;
  uint32_t extraPadding = 0;  // zero bytes after the plain list before enciphering (multiple of 8)
  // Expected:
  std::vector<std::string> keptNames;
  std::string infoUtf8;  // the text after the title
};

// Lets one string be written with any of the three prefixes, so hint and volume-name cases can
// cover every form the reader accepts.
void counted(Bytes8& b, const std::string& s, Form form) {
  switch (form) {
    case Form::Shortest:
      b.counted(s);
      break;
    case Form::Word:
      b.countedWord(s);
      break;
    case Form::Long:
      b.countedLong(s);
      break;
  }
}

// The list has two passes: all names, each followed by size (u32) and checksum (u16), then all
// attribute-and-time records (u8 plus three u64, 25 bytes). The reader must pair record i with
// name i.
ByteVec plainList(const std::vector<Entry>& entries) {
  Bytes8 b;
  for (const Entry& e : entries) {
    b.counted(e.name);
    b.u32(e.size).u16(e.checksum);
  }
  // This loop must run after the name loop, because the records follow the last name as one block.
  for (const Entry& e : entries) b.u8(e.attributes).u64(e.created).u64(e.accessed).u64(e.written);
  return b.bytes();
}

bool enciphered(uint32_t flags) {
  // Written out independently: variant v folds to v, v-4 or v-8; folded 3
  // and 7 keep the list plain.
  uint32_t v = (flags >> 8) & 15;
  // Two subtractions give the folded value. 12 goes to 8 and then to 4, so it is enciphered; 11
  // goes to 7 and then 3, and 15 goes to 11 and then 7, so those stay plain.
  if (v >= 4) v -= 4;
  if (v >= 4) v -= 4;
  return (flags & kWithheldFlag) && v != 3 && v != 7;
}

// The same text keys both the OpenSSL reference chain and, through setKeyFromText, the reader's
// engine, so their outputs must agree.
const std::string kKey =
    "\x8C\xAE"
    "key";  // "鍵key" in code page 932

// The whole primary volume for `h`; the data area holds 16 bytes.
ByteVec buildPrimary(const HandHeader& h, uint32_t* dataOffset = nullptr) {
  // One chain serves the key check and then the list. The list cipher continues from the key-check
  // block, which the chain-register check further down depends on.
  testing::ReferenceCbc cbc(kKey, true);
  Bytes8 p;
  // The leading value the reader checks first; the hostile tests show that any other value is
  // refused.
  p.u32(0xA5F34DA0);
  // The key-check constant, enciphered as the first step of the chain; checkKey later compares
  // against it.
  p.raw(cbc.run(testing::keyCheckConstant()));
  p.u32(h.flags);
  counted(p, h.hint, h.hintForm);
  p.u32(h.reserved);
  // The volume section, with count, names and drop count, exists only when kVolListFlag is set.
  // Otherwise the entry count follows the reserved word directly.
  if (h.flags & kVolListFlag) {
    p.u32(uint32_t(h.volumeNames.size()));
    for (const auto& n : h.volumeNames) counted(p, n, h.nameForm);
    p.u32(h.dropLast);
  }
  p.u32(uint32_t(h.entries.size()));
  ByteVec list = plainList(h.entries);
  // An enciphered block is a u32 plain length followed by the cipher of the list. The list is
  // zero-padded to a multiple of 8 and then extended by extraPadding, so the reader must cut back
  // to the plain length instead of the block size.
  if (enciphered(h.flags)) {
    // Taken before the resize because the reader needs the unpadded length. For a 61-byte list
    // with extraPadding 16, the field holds 61 while 80 bytes are enciphered.
    const uint32_t plainLength = uint32_t(list.size());
    list.resize((list.size() + 7) / 8 * 8 + h.extraPadding, 0);
    ByteVec cipher = cbc.run(list);
    Bytes8 block;
    block.u32(plainLength).raw(cipher);
    list = block.bytes();
  }
  // Block size, then the block. In the enciphered case the size includes the 4-byte plain-length
  // field.
  p.u32(uint32_t(list.size())).raw(list);
  // Each entry gets a stored length of 8, matching the 8 bytes of data per entry written below.
  // This is why the stored lengths sum to the data area.
  for (size_t i = 0; i < h.entries.size(); ++i) p.u32(8);
  ByteVec data(8 * h.entries.size(), 0xAB);
  // The 4-byte stub is why the test expects payloadOffset 4. primaryVolume reports where the data
  // begins through dataOffset.
  return testing::primaryVolume(ByteVec{'M', 'Z', 0x90, 0x00}, p.bytes(), data, dataOffset);
}

// The defaults give three distinct timestamps, so a reader that swapped two time fields would fail
// the comparison.
Entry entry(std::string name, uint32_t size = 100, uint16_t checksum = 0x1234) {
  return {std::move(name),      size, checksum, 0x20, 0x01D0000000000001ull, 0x01D0000000000002ull,
          0x01D0000000000003ull};
}

// The fixed pieces of the information text, in UTF-8. composeInfoText output is converted from
// CP932 before being compared with kTitle plus infoUtf8.
const std::string kTitle = "Pelmarine自己復号(CAST-128) CAB圧縮";
const std::string kNoHint = "解除キーのヒント無し\r\n\r\n";
const std::string kListHead = "暗号化されているファイル一覧：\r\n";
const std::string kWithheld = "元ファイルリストが暗号化されています";

std::vector<HandHeader> headerCases() {
  std::vector<HandHeader> cases;
  {
    HandHeader h;
    h.name = "plain list, hint hidden, shift-jis names with 0x5C trail bytes";
    h.hint = "not shown";
    // The second name carries 0x5C as a trail byte. The expected text shows that only the
    // standalone backslash survives as a separator and that the name converts whole. The hint is
    // written, but with kHintFlag clear the no-hint line appears.
    h.entries = {entry("readme.txt"), entry("\x83\x5C\x83\x74\x83\x67\\\x95\x5C.doc", 7, 0xBEEF)};
    h.infoUtf8 = "分割無し\r\n" + kNoHint + kListHead + "readme.txt\r\nソフト\\表.doc\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "hint shown";
    h.flags = kHintFlag;
    h.hint = "\x83\x71\x83\x93\x83\x67";  // ヒント
    h.entries = {entry("a")};
    h.infoUtf8 = "分割無し\r\n↓解除キーのヒント↓\r\nヒント\r\n" + kListHead + "a\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "empty hint shown gives an empty line";
    h.flags = kHintFlag;
    h.entries = {entry("a")};
    h.infoUtf8 = "分割無し\r\n↓解除キーのヒント↓\r\n\r\n" + kListHead + "a\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "hint in the u32 form with a zero byte inside";
    h.flags = kHintFlag;
    // The reader stops at the embedded zero, so only "abc" appears, and hintText is compared with
    // the text up to the first zero.
    h.hint = std::string("abc\0def", 7);
    h.hintForm = Form::Long;
    h.entries = {entry("a")};
    h.infoUtf8 = "分割無し\r\n↓解除キーのヒント↓\r\nabc\r\n" + kListHead + "a\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "hint of 300 bytes in the u16 form";
    h.flags = kHintFlag;
    h.hint = std::string(300, 'h');
    h.entries = {entry("a")};
    h.infoUtf8 =
        "分割無し\r\n↓解除キーのヒント↓\r\n" + std::string(300, 'h') + "\r\n" + kListHead + "a\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "three volume names, dropLast 1: two continuation volumes";
    h.flags = kVolListFlag;
    h.volumeNames = {"v.001", "\x83\x5C.002", "gone.003"};
    h.dropLast = 1;
    h.keptNames = {"v.001", "\x83\x5C.002"};
    h.entries = {entry("a")};
    // The split count in the text is the number of kept names plus one for the primary: two kept
    // names give 3, three give 4.
    h.infoUtf8 = "3つに分割\r\n" + kNoHint + kListHead + "a\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "three volume names, dropLast 0";
    h.flags = kVolListFlag;
    h.volumeNames = {"a", "b", "c"};
    h.keptNames = {"a", "b", "c"};
    h.entries = {entry("a")};
    h.infoUtf8 = "4つに分割\r\n" + kNoHint + kListHead + "a\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "volume list present, no names, dropLast nonzero";
    h.flags = kVolListFlag;
    h.dropLast = 7;
    h.entries = {entry("a")};
    h.infoUtf8 = "分割無し\r\n" + kNoHint + kListHead + "a\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "volume names in the u32 form, dropLast on one name";
    h.flags = kVolListFlag;
    // The single name is dropped, so nothing is kept and the text reports no split, even though
    // the name holds bytes after a zero.
    h.volumeNames = {std::string("only\0junk", 9)};
    h.nameForm = Form::Long;
    h.dropLast = 1;
    h.entries = {entry("a")};
    h.infoUtf8 = "分割無し\r\n" + kNoHint + kListHead + "a\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "volume names in the u16 form, zero inside";
    h.flags = kVolListFlag;
    // Names are cut at their first zero, so "v1\0x" is kept as "v1".
    h.volumeNames = {std::string("v1\0x", 4), "v2"};
    h.nameForm = Form::Word;
    h.keptNames = {"v1", "v2"};
    h.entries = {entry("a")};
    h.infoUtf8 = "3つに分割\r\n" + kNoHint + kListHead + "a\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "uninterpreted flag bits and reserved word are ignored";
    // This sets every bit except the three named flags. Bits 8 to 11 are 0, so the folded flags
    // must equal the input unchanged.
    h.flags = 0xFFFF20FFu & ~(kVolListFlag | kWithheldFlag | kHintFlag);
    h.reserved = 0xDEADBEEF;
    h.entries = {entry("a")};
    h.infoUtf8 = "分割無し\r\n" + kNoHint + kListHead + "a\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "26 entries";
    // The names run from 2 to 27 bytes, each with a backslash, and the sizes and checksums differ
    // per entry.
    for (int i = 0; i < 26; ++i) {
      h.entries.push_back(entry(std::string(1, char('A' + i)) + "\\" + std::string(size_t(i), 'x'),
                                uint32_t(i * 1000), uint16_t(i * 77)));
    }
    h.infoUtf8 = "分割無し\r\n" + kNoHint + kListHead;
    for (const auto& e : h.entries) h.infoUtf8 += e.name + "\r\n";
    cases.push_back(h);
  }
  {
    HandHeader h;
    h.name = "no entries";
    // With no entries the text ends at the list heading, and fileCount and storedLengths are both
    // empty.
    h.infoUtf8 = "分割無し\r\n" + kNoHint + kListHead;
    cases.push_back(h);
  }
  // Every withheld case gets the hint, two entries and 16 extra padding bytes. Variants 3, 7, 11
  // and 15 fold to 3 or 7, so their list is written plain even though the flag is set; the text is
  // the same either way.
  for (uint32_t v : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 11u, 12u, 15u}) {
    HandHeader h;
    h.name = "withheld list";
    h.flags = kWithheldFlag | kHintFlag | Variant(v);
    h.hint = "h";
    h.entries = {entry("\x83\x5C\\x.bin"), entry("y")};
    h.extraPadding = 16;
    h.infoUtf8 = "分割無し\r\n↓解除キーのヒント↓\r\nh\r\n" + kWithheld;
    cases.push_back(h);
  }
  return cases;
}

// What archive.files must equal once the list is loaded. The field order follows Entry.
std::vector<FileEntry> expectedFiles(const HandHeader& h) {
  std::vector<FileEntry> out;
  for (const Entry& e : h.entries) {
    out.push_back({e.name, e.size, e.checksum, e.attributes, e.created, e.accessed, e.written});
  }
  return out;
}

TEST(HeaderReader, EveryHeaderForm) {
  testing::ScratchFolder scratch;  // made before $TMPDIR changes
  testing::PrivateTmpdir tmp;
  for (const HandHeader& h : headerCases()) {
    // The flags are in the trace because the withheld cases share one name.
    SCOPED_TRACE(std::string(h.name) + " flags=" + std::to_string(h.flags));
    const std::string path = scratch / "archive.exe";
    uint32_t dataOffset = 0;
    const ByteVec file = buildPrimary(h, &dataOffset);
    testing::writeFile(path, file);

    // composeInfoText reads the header, which fills ownVolume, volumeNames, the counts and, for a
    // plain list, the files.
    SelfArchive archive(path);
    Bytes text;
    ASSERT_TRUE(archive.composeInfoText(text)) << archive.lastStatus().detail;
    EXPECT_EQ(platform::cp932ToUtf8(text), kTitle + h.infoUtf8);
    EXPECT_EQ(archive.ownVolume.isPrimary, 1u);
    EXPECT_EQ(archive.ownVolume.payloadOffset, 4u);
    EXPECT_EQ(archive.ownVolume.dataOffsetPrimary, dataOffset);
    // A primary carries its data offset in dataOffsetPrimary and leaves dataOffsetVolume at 0; the
    // continuation test shows the reverse.
    EXPECT_EQ(archive.ownVolume.dataOffsetVolume, 0u);
    // The checksum covers the whole file except the 16-byte tail.
    EXPECT_EQ(archive.ownVolume.volumeChecksum,
              testing::referenceChecksum(file.data(), file.size() - 16));
    EXPECT_EQ(archive.volumeNames, h.keptNames);
    EXPECT_EQ(archive.fileCount, h.entries.size());
    EXPECT_EQ(archive.storedLengths, std::vector<uint32_t>(h.entries.size(), 8));
    // The stored lengths add up to the data area of a single volume.
    uint64_t sum = 0;
    for (uint32_t l : archive.storedLengths) sum += l;
    // For example, two entries give 16 data bytes between dataOffset and the tail.
    EXPECT_EQ(sum, file.size() - 16 - dataOffset);
    // find returns npos when there is no zero, so substr then keeps the whole hint.
    EXPECT_EQ(archive.hintText, h.hint.substr(0, h.hint.find('\0')));
    // The variant is folded and written back; the other bits stay.
    uint32_t v = (h.flags >> 8) & 15;
    // Folding examples: 15 becomes 7, 12 becomes 4, 11 becomes 3, 7 becomes 3, 4 becomes 0, and 0
    // to 3 stay as they are.
    const uint32_t folded = v >= 12 ? v - 8 : v >= 4 ? (v - 4 >= 4 ? v - 8 : v - 4) : v;
    EXPECT_EQ(archive.header.flags, (h.flags & ~0x0F00u) | (folded << 8));
    // A withheld list leaves its block in a temporary file after composeInfoText, even when
    // folding made the block plain. A plain list leaves none.
    EXPECT_TRUE(tmp.entries().empty() == !(h.flags & kWithheldFlag));

    if (h.flags & kWithheldFlag) {
      EXPECT_TRUE(archive.files.empty());
      EXPECT_TRUE(archive.hasListBlock());
      // checkKey fails without an engine (see the wrong-key test), so the engine is installed
      // before the key check, and the key check before loading.
      archive.engine = std::make_unique<crypto::Cast128Engine>();
      archive.engine->setKeyFromText(kKey, 0);
      ASSERT_TRUE(archive.checkKey());
      ASSERT_TRUE(archive.loadFileList()) << archive.lastStatus().detail;
      // A folded 3 or 7 read the block as plain; the chain then only moved
      // past the key check. Otherwise it moved through the list too.
      const bool wasEnciphered = enciphered(h.flags);
      // The reference chain is rebuilt from scratch: key check, and then the padded list only when
      // it was enciphered.
      testing::ReferenceCbc cbc(kKey, true);
      ByteVec chainAfter = cbc.run(testing::keyCheckConstant());
      if (wasEnciphered) {
        ByteVec list = plainList(h.entries);
        list.resize((list.size() + 7) / 8 * 8 + h.extraPadding, 0);
        chainAfter = cbc.run(list);
      }
      // The engine's chain register must hold the last cipher block the reference produced.
      // Otherwise the data stream would decipher with the wrong chain.
      const auto& reg = static_cast<crypto::Cast128Engine&>(*archive.engine).chainRegister();
      EXPECT_TRUE(std::equal(reg.begin(), reg.end(), chainAfter.end() - 8)) << "chain out of step";
    }
    // For a plain list the files were filled by composeInfoText; for a withheld one, by
    // loadFileList.
    EXPECT_EQ(archive.files, expectedFiles(h));
    EXPECT_FALSE(archive.hasListBlock());
    EXPECT_TRUE(tmp.entries().empty());
  }
}

TEST(HeaderReader, EncipheredListIsCutToPlainLengthWhateverThePadding) {
  testing::ScratchFolder scratch;  // made before $TMPDIR changes
  testing::PrivateTmpdir tmp;
  // Names chosen so the plain list is exactly 1789 bytes:
  // 3 entries of (3-byte prefix + name + 6) plus 3 * 25 bytes of times.
  HandHeader base;
  base.name = "1789";
  base.flags = kWithheldFlag;
  // 1789 minus 75 bytes of records minus 27 bytes of size, checksum and prefix leaves 1687 name
  // bytes, split as 562, 562 and 563. Names of that length take the 3-byte prefix, so the list is
  // 571 + 571 + 572 + 75 = 1789.
  const size_t nameBytes = 1789 - 3 * 25 - 3 * 9;
  base.entries = {entry(std::string(nameBytes / 3, 'a')), entry(std::string(nameBytes / 3, 'b')),
                  entry(std::string(nameBytes - 2 * (nameBytes / 3), 'c'))};
  ASSERT_EQ(plainList(base.entries).size(), 1789u);
  // The cipher covers 1792 bytes plus the padding, up to 20480 extra. The deciphered file must
  // still hold exactly 1789 bytes.
  for (uint32_t padding : {0u, 8u, 800u, 20480u}) {
    SCOPED_TRACE(padding);
    HandHeader h = base;
    h.extraPadding = padding;
    const std::string path = scratch / "a.exe";
    testing::writeFile(path, buildPrimary(h));
    SelfArchive archive(path);
    Bytes text;
    ASSERT_TRUE(archive.composeInfoText(text));
    archive.engine = std::make_unique<crypto::Cast128Engine>();
    archive.engine->setKeyFromText(kKey, 0);
    ASSERT_TRUE(archive.checkKey());
    // Keep the deciphered block for inspection by deciphering by hand.
    ASSERT_TRUE(archive.decipherFileList()) << archive.lastStatus().detail;
    // listTempPath names the block's temporary file, which after decipherFileList holds the plain
    // list cut to its stated length.
    EXPECT_EQ(testing::readFile(archive.listTempPath()), plainList(base.entries));
    ASSERT_TRUE(archive.loadFileList());
    EXPECT_EQ(archive.files, expectedFiles(base));
  }
  // None of the four archives leaves a temporary file after loading.
  EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
}

TEST(HeaderReader, WrongKeyIsRefusedAndListStaysWithheld) {
  testing::ScratchFolder scratch;  // made before $TMPDIR changes
  testing::PrivateTmpdir tmp;
  HandHeader h;
  h.name = "withheld";
  h.flags = kWithheldFlag;
  h.entries = {entry("a")};
  const std::string path = scratch / "a.exe";
  testing::writeFile(path, buildPrimary(h));
  // Wrong keys: the ASCII part alone, a change of case, and a trailing space.
  for (const std::string& key : {std::string("key"),
                                 std::string("\x8C\xAE"
                                             "Key"),
                                 kKey + " "}) {
    SelfArchive archive(path);
    Bytes text;
    ASSERT_TRUE(archive.composeInfoText(text));
    EXPECT_FALSE(archive.checkKey()) << "no engine yet";
    archive.engine = std::make_unique<crypto::Cast128Engine>();
    archive.engine->setKeyFromText(key, 0);
    EXPECT_FALSE(archive.checkKey());
  }
  // A fresh archive with no engine at all, for the load-without-key path.
  SelfArchive archive(path);
  Bytes text;
  ASSERT_TRUE(archive.composeInfoText(text));
  // Without a key an enciphered list cannot be loaded; the block is deleted.
  EXPECT_EQ(archive.loadFileList().error, ReadError::NoKey);
  EXPECT_FALSE(archive.hasListBlock());
  EXPECT_TRUE(tmp.entries().empty());
}

TEST(HeaderReader, ContinuationVolumeIsNotAnArchive) {
  testing::ScratchFolder scratch;  // made before $TMPDIR changes
  testing::PrivateTmpdir tmp;
  Bytes8 v;
  // A leading value other than the primary's marks a continuation volume. The checksum covers
  // these 28 bytes.
  v.u32(0xBF053EC4).raw(ByteVec(24, 0x11));
  const uint16_t crc = testing::referenceChecksum(v.bytes().data(), v.size());
  // Tail: 6 filler bytes, data offset 4 (just past the leading u32), checksum, and payload offset
  // 0.
  v.raw(std::string("\0\0\0\0\0\0", 6)).u32(4).u16(crc).u32(0);
  const std::string path = scratch / "v.001";
  testing::writeFile(path, v.bytes());

  SelfArchive archive(path);
  VolumeInfo info;
  // openVolume reads the volume's tail and leading value. A continuation has no header, so there
  // is no list and the information text is the damaged-file message.
  ASSERT_TRUE(archive.openVolume(info, path));
  EXPECT_EQ(info.isPrimary, 0u);
  EXPECT_EQ(info.dataOffsetVolume, 4u);
  EXPECT_EQ(info.dataOffsetPrimary, 0u);
  EXPECT_EQ(info.payloadOffset, 0u);
  EXPECT_EQ(info.volumeChecksum, crc);
  EXPECT_EQ(archive.loadFileList().error, ReadError::NoFileList);
  Bytes text;
  EXPECT_FALSE(archive.composeInfoText(text));
  EXPECT_EQ(platform::cp932ToUtf8(text), "ファイルが壊れています。\r\nデコードできません。");
  EXPECT_TRUE(tmp.entries().empty());
}

TEST(HeaderReader, AnotherPrimaryOpenedAsAVolumeLeavesTheHeaderAlone) {
  testing::ScratchFolder scratch;
  testing::PrivateTmpdir tmp;
  HandHeader first, second;
  first.entries = {entry("first")};
  // The first archive is withheld, so after composeInfoText its block sits in a temporary file at
  // listTempPath.
  first.flags = kWithheldFlag;
  second.entries = {entry("second"), entry("third")};
  const std::string a = scratch / "a.exe", b = scratch / "b.exe";
  testing::writeFile(a, buildPrimary(first));
  testing::writeFile(b, buildPrimary(second));
  SelfArchive archive(a);
  Bytes text;
  ASSERT_TRUE(archive.composeInfoText(text));
  const std::string kept = archive.listTempPath();
  VolumeInfo info;
  // With the header not read, opening another primary changes neither fileCount nor the held
  // block.
  ASSERT_TRUE(archive.openVolume(info, b, false));
  EXPECT_EQ(info.isPrimary, 1u);
  EXPECT_EQ(archive.fileCount, 1u);
  EXPECT_EQ(archive.listTempPath(), kept);
  // Read with the header, the second file replaces the first's block, and
  // the first block's temporary file goes at once.
  ASSERT_TRUE(archive.openVolume(info, b));
  EXPECT_EQ(archive.fileCount, 2u);
  // Exactly one temporary entry remains here, and loadFileList removes it.
  EXPECT_EQ(tmp.entries().size(), 1u);
  ASSERT_TRUE(archive.loadFileList());
  EXPECT_EQ(archive.files.size(), 2u);
  EXPECT_TRUE(tmp.entries().empty());
}

TEST(HeaderReader, ProgramFolderAndVolumePathsUseTheArchivesFolder) {
  testing::ScratchFolder scratch;
  // The CP932 name holds 0x5C as a trail byte, which must not be taken as a separator.
  const std::string folder = scratch / "ソフト";  // a folder whose CP932 name holds 83 5C
  std::filesystem::create_directory(folder);
  SelfArchive archive(folder + "/a.exe");
  EXPECT_EQ(archive.modulePath, folder + "/a.exe");
  EXPECT_EQ(archive.programFolder, folder + "/");
  // The standalone backslash becomes '/', while the 0x5C trail byte stays part of the folder name.
  EXPECT_EQ(archive.volumePath("\x83\x5C\\v.001"), folder + "/ソ/v.001");
  SelfArchive relative("x.exe");
  // A relative module path yields the current directory as an absolute folder with a trailing
  // slash.
  EXPECT_EQ(relative.programFolder, std::filesystem::current_path().string() + "/");
}

TEST(VariantFolding, Table) {
  const uint32_t folded[16] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7};
  for (uint32_t v = 0; v < 16; ++v) {
    EXPECT_EQ(foldVariant(v), folded[v]) << v;
    // Only a folded 3, which covers 3, 7 and 11, leaves the flagged block plain. 15 folds to 7,
    // and listBlockEnciphered treats that as plain too, per v % 4.
    EXPECT_EQ(listBlockEnciphered(flags::kFileListEnciphered | (v << 8)), v % 4 != 3) << v;
    EXPECT_FALSE(listBlockEnciphered(v << 8));
    // Folding keeps the exemption: a folded value decides the same way.
    EXPECT_EQ(listBlockEnciphered(foldFlags(flags::kFileListEnciphered | (v << 8))),
              listBlockEnciphered(flags::kFileListEnciphered | (v << 8)));
  }
  // Variant 15 becomes 7, which clears bit 11 only, giving 0xFFFFF7FF.
  EXPECT_EQ(foldFlags(0xFFFFFFFFu), 0xFFFFF7FFu);  // variant 15 -> 7, other bits kept
}

}  // namespace
}  // namespace pel::archive
