// The engine's outward contract and its walk: notifications, error codes,
// memory, sets, and the cases where damaged cabinets are refused.
#include <gtest/gtest.h>

#include <cstring>

#include "cab/mszip.h"
#include "support/cab_test_support.h"

namespace pel::cab::testing {
namespace {

// Fixture for the memory-backed engine: SetUp clears the shared file store, allocation counter and
// notice log; the engine is created on first use, so its context allocation is counted after that
// reset; TearDown destroys it and requires every allocation freed.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryFiles::instance().reset();
    CountingAllocator::instance().reset();
    NoticeLog::instance().reset();
  }
  void TearDown() override {
    if (engine_) destroyEngine(engine_);
    EXPECT_EQ(CountingAllocator::instance().live, 0);
  }
  CabEngine* engine() {
    if (!engine_) engine_ = createEngine(memoryCallbacks(), &error_);
    return engine_;
  }
  int process(const char* name, const char* path = "", BlockFilterFn filter = nullptr) {
    // Runs one cabinet walk with the recording notify callback and an optional block filter; the
    // result is 1 on success and 0 on failure, with error_ then filled in.
    return processCabinet(engine(), name, path, 0, recordingNotify, filter, nullptr);
  }
  void put(const std::string& name, const Bytes& cabinet) {
    MemoryFiles::instance().files[name] = cabinet;
  }
  // Cabinet handles still open (outputs are closed by the notify callback).
  int openCabinetHandles() const {
    int n = 0;
    // Output handles are excluded, so a count of zero shows only that no cabinet handle leaked.
    for (const auto& h : MemoryFiles::instance().handles) n += (h.open && !h.output) ? 1 : 0;
    return n;
  }
  Bytes output(const std::string& name) const {
    Bytes out;
    const MemoryFiles& m = MemoryFiles::instance();
    // Concatenates every write made to a handle opened under that name; handles are indexed by
    // value minus 3, so the store's handle values start at 3.
    for (const auto& [h, data] : m.outputs)
      if (m.handles[size_t(h - 3)].name == name) out += data;
    return out;
  }

  CabEngine* engine_ = nullptr;
  CabError error_;
};

// Builds a one-folder stored cabinet: files are laid end to end in one stream, each offset being
// the stream length so far, and the stream is cut into 4096-byte blocks whose uncompressed size
// equals their length. Three 5000-byte files give 15000 bytes in blocks of 4096, 4096, 4096 and
// 2712; an empty file adds no bytes.
RawCabinet storedCabinet(const std::vector<std::pair<Bytes, Bytes>>& files) {
  RawCabinet c;
  RawFolder f;
  Bytes stream;
  for (const auto& [name, data] : files) {
    RawFile rf;
    rf.name = name;
    rf.size = uint32_t(data.size());
    rf.offset = uint32_t(stream.size());
    c.files.push_back(rf);
    stream += data;
  }
  for (size_t at = 0; at < stream.size(); at += 4096) {
    RawBlock b;
    b.data = stream.substr(at, 4096);
    b.uncompressedSize = uint16_t(b.data.size());
    f.blocks.push_back(b);
  }
  c.folders.push_back(f);
  return c;
}

RawFile rawFile(Bytes name, uint32_t size, uint32_t offset, uint16_t folder) {
  RawFile f;
  f.name = std::move(name);
  f.size = size;
  f.offset = offset;
  f.folder = folder;
  return f;
}

RawBlock rawBlock(Bytes data, uint16_t uncompressed) {
  RawBlock b;
  b.data = std::move(data);
  b.uncompressedSize = uncompressed;
  return b;
}

// Shared count of Block-kind filter records; each test using countBlocks sets it to zero first,
// and countBlocks returns 0 so the walk goes on.
int gFilterBlocks = 0;
int countBlocks(BlockFilterRecord& r) {
  if (r.kind == FilterKind::Block) ++gFilterBlocks;
  return 0;
}

// A failAt of 0 fails the first allocation, the engine context itself, so createEngine returns
// null with NoMemory recorded and present set.
TEST(EngineCreate, FailingAllocatorLeavesNoMemory) {
  CountingAllocator::instance().reset();
  CountingAllocator::instance().failAt = 0;
  CabError error;
  EXPECT_EQ(createEngine(memoryCallbacks(), &error), nullptr);
  EXPECT_EQ(error.code, CabErrorCode::NoMemory);
  EXPECT_EQ(error.present, 1);
  CountingAllocator::instance().reset();
}

TEST(EngineCreate, DestroyRightAfterCreateFreesOnlyTheContext) {
  CountingAllocator& a = CountingAllocator::instance();
  a.reset();
  CabError error;
  CabEngine* e = createEngine(memoryCallbacks(), &error);
  ASSERT_NE(e, nullptr);
  // Creation makes exactly one allocation; destroying at once returns 1, frees it and marks no
  // error.
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(destroyEngine(e), 1);
  EXPECT_EQ(a.live, 0);
  EXPECT_EQ(error.present, 0);
}

TEST_F(Engine, HeaderFailures) {
  Bytes good = buildRawCabinet(storedCabinet({{"a", "abc"}}));
  Bytes wrongVersion = good;
  // Offset 24 holds the version's low byte; the good cabinet reads 0x0103 there, so writing 0x02
  // yields 0x0102.
  wrongVersion[24] = 0x02;
  struct Case {
    const char* what;
    std::optional<Bytes> file;
    CabErrorCode code;
    int32_t detail;
  };
  // Each case starts from an empty file store; a 35-byte file, one byte short of the 36-byte
  // header, is refused with the signature code, and detail is nonzero only in the version case,
  // where it holds the version read.
  const Case cases[] = {
      {"missing file", std::nullopt, CabErrorCode::OpenFailed, 0},
      {"35 bytes", good.substr(0, 35), CabErrorCode::BadSignature, 0},
      {"not MSCF", "MSCX" + good.substr(4), CabErrorCode::BadSignature, 0},
      {"version 0x0102", wrongVersion, CabErrorCode::BadVersion, 0x0102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles::instance().reset();
    if (c.file) put("x.cab", *c.file);
    EXPECT_EQ(process("x.cab"), 0);
    EXPECT_EQ(error_.code, c.code);
    EXPECT_EQ(error_.detail, c.detail);
    EXPECT_EQ(error_.present, 1);
    EXPECT_EQ(openCabinetHandles(), 0);
  }
}

// The error record says which field failed, where in the cabinet, and what
// it found against what it expected.
TEST_F(Engine, ErrorRecordNamesTheFieldAndItsOffset) {
  const Bytes good = buildRawCabinet(storedCabinet({{"a", "abc"}}));
  Bytes wrongVersion = good;
  wrongVersion[24] = 0x02;
  // Two stored blocks in one folder; the second one's stored checksum is wrong.
  RawCabinet twoBlocks;
  twoBlocks.folders.emplace_back();
  // The first block has no checksum set and passes; the second's is forced to 0x12345678, so only
  // block 1 of folder 0 fails.
  twoBlocks.folders[0].blocks.push_back({Bytes(100, 'a'), 100, std::nullopt, {}});
  twoBlocks.folders[0].blocks.push_back({Bytes(60, 'b'), 60, 0x12345678u, {}});
  twoBlocks.files.push_back(rawFile("ab", 160, 0, 0));
  const Bytes badBlock = buildRawCabinet(twoBlocks);
  // Offset 36, just past the header, holds the folder entry's first data-block offset; each data
  // block has an 8-byte header, so the second block starts 8 + 100 bytes later.
  const uint32_t firstBlock = loadLe32(reinterpret_cast<const uint8_t*>(badBlock.data()) + 36);
  const uint32_t secondBlock = firstBlock + 8 + 100;
  // The checksum the engine should find is rebuilt in its order: the 60 data bytes first, then the
  // four header bytes at +4, seeded with that first result.
  uint32_t actual =
      cabChecksum(reinterpret_cast<const uint8_t*>(badBlock.data()) + secondBlock + 8, 60, 0);
  actual =
      cabChecksum(reinterpret_cast<const uint8_t*>(badBlock.data()) + secondBlock + 4, 4, actual);
  struct Case {
    const char* what;
    Bytes file;
    std::string field;
    int64_t offset;
    int32_t folder, block;
    int32_t compared;
    uint32_t found, expected;
    std::string line;
  };
  // Signature values are the first four bytes read little-endian, so MSCX differs from the
  // expected value only in the top byte; offset 24 prints as 0x18. The block case leaves its line
  // empty and is checked after the loop.
  const Case cases[] = {
      {"35 bytes", good.substr(0, 35), "header", 0, -1, -1, 0, 0, 0, "header (offset 0x0)"},
      {"not MSCF", "MSCX" + good.substr(4), "signature", 0, -1, -1, 1, 0x5843534D, 0x4643534D,
       "signature 5843534D, expected 4643534D (offset 0x0)"},
      {"version 0x0102", wrongVersion, "version", 24, -1, -1, 1, 0x0102, 0x0103,
       "version 0102, expected 0103 (offset 0x18)"},
      {"second data block", badBlock, "data block checksum", secondBlock, 0, 1, 1, actual,
       0x12345678, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles::instance().reset();
    put("x.cab", c.file);
    EXPECT_EQ(process("x.cab"), 0);
    ASSERT_NE(error_.field, nullptr);
    EXPECT_EQ(std::string(error_.field), c.field);
    EXPECT_EQ(error_.offset, c.offset);
    EXPECT_EQ(error_.folder, c.folder);
    EXPECT_EQ(error_.block, c.block);
    EXPECT_EQ(error_.compared, c.compared);
    // found and expected are checked only when compared is set; a truncated header compares
    // nothing.
    if (c.compared) {
      EXPECT_EQ(error_.found, c.found);
      EXPECT_EQ(error_.expected, c.expected);
    }
    if (!c.line.empty()) {
      EXPECT_EQ(describeCabError(error_), c.line);
    }
  }
  // After the loop error_ still holds the checksum case, whose line adds folder and block before
  // the offset.
  char line[96];
  std::snprintf(line, sizeof line,
                "data block checksum %08X, expected 12345678 (folder 0, block 1, offset 0x%X)",
                actual, secondBlock);
  EXPECT_EQ(describeCabError(error_), line);
  // A later success leaves the record as it was; a later failure replaces it.
  put("ok.cab", good);
  EXPECT_EQ(process("ok.cab"), 1);
  // The success on ok.cab left the checksum failure's field in place.
  EXPECT_EQ(std::string(error_.field), "data block checksum");
  put("short.cab", good.substr(0, 35));
  EXPECT_EQ(process("short.cab"), 0);
  EXPECT_EQ(std::string(error_.field), "header");
  // The header failure replaces every field, so block is back to -1.
  EXPECT_EQ(error_.block, -1);
}

TEST_F(Engine, SkippingEveryFileDecodesNothing) {
  auto cabs = writeCabinets({{"a", textBytes(50000, 1)}, {"b", randomBytes(70000, 2)}});
  put("cab1.cab", cabs[0]);
  // Answering 0 to each FileStart skips both files, so no block reaches the filter and no
  // FileComplete follows.
  NoticeLog::instance().answer = [](NoticeKind k, CabNotice&) {
    return k == NoticeKind::FileStart ? 0 : INT32_MIN;
  };
  gFilterBlocks = 0;
  EXPECT_EQ(process("cab1.cab", "", countBlocks), 1);
  EXPECT_EQ(gFilterBlocks, 0);
  EXPECT_EQ(NoticeLog::instance().count(NoticeKind::FileStart), 2);
  EXPECT_EQ(NoticeLog::instance().count(NoticeKind::FileComplete), 0);
  // Context, folder-entry and data-header buffers only: no decoder.
  EXPECT_EQ(CountingAllocator::instance().calls, 3);
}

TEST_F(Engine, EmptyFileCompletesAtOnceAndAttributesMoveBit40) {
  RawCabinet c = storedCabinet({{"empty", ""}, {"x", "data"}, {"run", "exe"}});
  // Attribute 0x61 carries the 0x40 bit: the third file completes with attributes 0x21 and value
  // 1, while the empty file completes with value 0 and adds no block, so the seven remaining bytes
  // fit in one block.
  c.files[0].attributes = 0x21;
  c.files[1].attributes = 0x21;
  c.files[2].attributes = 0x61;
  put("c.cab", buildRawCabinet(c));
  gFilterBlocks = 0;
  ASSERT_EQ(process("c.cab", "", countBlocks), 1);
  const auto& log = NoticeLog::instance().entries;
  std::vector<NoticeLog::Entry> completes;
  for (const auto& e : log)
    if (e.kind == NoticeKind::FileComplete) completes.push_back(e);
  ASSERT_EQ(completes.size(), 3u);
  EXPECT_EQ(completes[0].text1, "empty");
  EXPECT_EQ(completes[0].value, 0);
  EXPECT_EQ(completes[0].attributes, 0x21);
  EXPECT_EQ(completes[2].value, 1);
  EXPECT_EQ(completes[2].attributes, 0x21);
  EXPECT_EQ(output("x"), "data");
  EXPECT_EQ(output("run"), "exe");
  EXPECT_EQ(gFilterBlocks, 1);
}

TEST_F(Engine, FileCompleteZeroIsOutputFailedAndTheHandleIsNotClosed) {
  put("c.cab", buildRawCabinet(storedCabinet({{"x", "data"}})));
  // Returning 0 from FileComplete fails the walk with OutputFailed, and the engine does not close
  // that output handle.
  NoticeLog::instance().answer = [](NoticeKind k, CabNotice&) {
    return k == NoticeKind::FileComplete ? 0 : INT32_MIN;
  };
  EXPECT_EQ(process("c.cab"), 0);
  EXPECT_EQ(error_.code, CabErrorCode::OutputFailed);
  EXPECT_EQ(MemoryFiles::instance().closes, 2);  // the two cabinet handles only
}

TEST_F(Engine, MinusOneFromAnyNoticeAborts) {
  // A 30000-byte limit splits 90000 bytes of random data into at least two cabinets, so a
  // CabinetRequest is reached.
  auto cabs = writeCabinets({{"a", randomBytes(40000, 1)}, {"b", randomBytes(50000, 2)}}, [] {
    CabinetWriterOptions o;
    o.maxCabinetSize = 30000;
    return o;
  }());
  ASSERT_GE(cabs.size(), 2u);
  // For each notice kind in turn, -1 from that kind alone must abort the walk and leave no handle
  // open.
  for (NoticeKind kind :
       {NoticeKind::CabinetOpened, NoticeKind::FileStart, NoticeKind::FileComplete,
        NoticeKind::CabinetRequest, NoticeKind::ListCheckpoint}) {
    SCOPED_TRACE(int(kind));
    MemoryFiles::instance().reset();
    NoticeLog::instance().reset();
    for (size_t i = 0; i < cabs.size(); ++i) put("cab" + std::to_string(i + 1) + ".cab", cabs[i]);
    NoticeLog::instance().answer = [kind](NoticeKind k, CabNotice&) {
      return k == kind ? -1 : INT32_MIN;
    };
    EXPECT_EQ(process("cab1.cab"), 0);
    EXPECT_EQ(error_.code, CabErrorCode::Aborted);
    EXPECT_EQ(openCabinetHandles(), 0);
    EXPECT_EQ(MemoryFiles::instance().openHandles(), 0);  // outputs closed by the engine
  }
  // ContinuedFile, in the second cabinet.
  MemoryFiles::instance().reset();
  // ContinuedFile is raised for the second cabinet's continued entries when a walk starts there,
  // so cab2 is walked alone.
  NoticeLog::instance().reset();
  put("cab2.cab", cabs[1]);
  NoticeLog::instance().answer = [](NoticeKind k, CabNotice&) {
    return k == NoticeKind::ContinuedFile ? -1 : INT32_MIN;
  };
  EXPECT_EQ(process("cab2.cab"), 0);
  EXPECT_EQ(error_.code, CabErrorCode::Aborted);
}

TEST_F(Engine, CabinetOpenedAndCheckpointsReportTheHeader) {
  RawCabinet c = storedCabinet({{"a", "1"}, {"b", "22"}});
  c.setId = 0x4242;
  c.index = 0;
  // With no next cabinet, CabinetOpened reports an empty text1; the first checkpoint counts both
  // file entries still to read, and the last one counts zero.
  put("c.cab", buildRawCabinet(c));
  ASSERT_EQ(process("c.cab"), 1);
  const auto& log = NoticeLog::instance().entries;
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].kind, NoticeKind::CabinetOpened);
  EXPECT_EQ(log[0].text1, "");
  EXPECT_EQ(log[1].kind, NoticeKind::ListCheckpoint);
  EXPECT_EQ(log[1].entriesLeft, 2);
  EXPECT_EQ(log[1].value, 36 + 8);  // first file entry follows the one folder entry
  EXPECT_EQ(log.back().kind, NoticeKind::ListCheckpoint);
  EXPECT_EQ(log.back().entriesLeft, 0);
}

TEST_F(Engine, CheckpointCountOfZeroEndsTheWalk) {
  put("c.cab", buildRawCabinet(storedCabinet({{"a", "1"}, {"b", "22"}})));
  NoticeLog::instance().answer = [](NoticeKind k, CabNotice& n) {
    if (k != NoticeKind::ListCheckpoint) return INT32_MIN;
    // Setting entriesLeft to 0 at the first checkpoint ends the walk successfully before any file
    // entry is read.
    n.entriesLeft = 0;
    return 0;
  };
  EXPECT_EQ(process("c.cab"), 1);
  EXPECT_EQ(NoticeLog::instance().count(NoticeKind::FileStart), 0);
}

TEST_F(Engine, NamesOf255BytesPassAndUnterminatedNamesAreCorrupt) {
  // 255 bytes is accepted both for a file name and for the next-cabinet name, which CabinetOpened
  // reports in text1; a 256-byte file name, a 300-byte next name, or a name with no terminator
  // before the end of the file is Corrupt.
  RawCabinet c = storedCabinet({{Bytes(255, 'n'), "x"}});
  c.nextCabinet = Bytes(255, 'c');
  c.nextDisk = "d";
  put("ok.cab", buildRawCabinet(c));
  ASSERT_EQ(process("ok.cab"), 1) << cabErrorName(error_.code);
  EXPECT_EQ(output(Bytes(255, 'n')), "x");
  EXPECT_EQ(NoticeLog::instance().entries[0].text1, Bytes(255, 'c'));

  RawCabinet longName = storedCabinet({{Bytes(256, 'n'), "x"}});
  RawCabinet unterminated;  // the name runs to the end of the file
  unterminated.folders.emplace_back();
  unterminated.files.push_back(rawFile("abc", 0, 0, 0));
  unterminated.files[0].terminate = false;
  RawCabinet longNext = storedCabinet({{"a", "x"}});
  longNext.nextCabinet = Bytes(300, 'c');
  longNext.nextDisk = "d";
  for (const RawCabinet& bad : {longName, unterminated, longNext}) {
    put("bad.cab", buildRawCabinet(bad));
    EXPECT_EQ(process("bad.cab"), 0);
    EXPECT_EQ(error_.code, CabErrorCode::Corrupt);
  }
}

TEST_F(Engine, BlockChecks) {
  struct Case {
    const char* what;
    std::function<void(RawCabinet&)> damage;
    int ok;
    CabErrorCode code;
  };
  // Each case damages a fresh one-file cabinet holding eight bytes in one block. A checksum of 0
  // skips the check; 32769 & 0xFFFF is 32769 itself, so that block's sizes agree and it is refused
  // for its length alone; a file needing 100 bytes from 8 stored, with no next cabinet, ends
  // Aborted, while a block count of 5 against the one block present is Corrupt.
  const Case cases[] = {
      {"checksum 0 is not checked", [](RawCabinet& c) { c.folders[0].blocks[0].checksum = 0; }, 1,
       CabErrorCode::None},
      {"wrong checksum", [](RawCabinet& c) { c.folders[0].blocks[0].checksum = 0x12345678; }, 0,
       CabErrorCode::Corrupt},
      {"stored sizes differ", [](RawCabinet& c) { c.folders[0].blocks[0].uncompressedSize = 3; }, 0,
       CabErrorCode::DecodeFailed},
      {"stored block larger than the input buffer",
       [](RawCabinet& c) {
         c.folders[0].blocks[0].data = Bytes(32769, 'q');
         c.folders[0].blocks[0].uncompressedSize = 32769 & 0xFFFF;
         c.files[0].size = 32769;
       },
       0, CabErrorCode::Corrupt},
      {"folder index beyond the folder count", [](RawCabinet& c) { c.files[0].folder = 1; }, 0,
       CabErrorCode::Corrupt},
      {"unknown method", [](RawCabinet& c) { c.folders[0].typeWord = 4; }, 0,
       CabErrorCode::UnknownMethod},
      {"type word 0x000F, the engine's own no-decoder value",
       [](RawCabinet& c) { c.folders[0].typeWord = 0x000F; }, 0, CabErrorCode::UnknownMethod},
      {"fewer blocks than the file needs, no next cabinet",
       [](RawCabinet& c) { c.files[0].size = 100; }, 0, CabErrorCode::Aborted},
      {"block count beyond the file",
       [](RawCabinet& c) {
         c.folders[0].blockCount = 5;
         c.files[0].size = 100;
       },
       0, CabErrorCode::Corrupt},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    MemoryFiles::instance().reset();
    NoticeLog::instance().reset();
    RawCabinet c = storedCabinet({{"a", "abcdefgh"}});
    t.damage(c);
    put("c.cab", buildRawCabinet(c));
    EXPECT_EQ(process("c.cab"), t.ok);
    if (!t.ok) {
      EXPECT_EQ(error_.code, t.code) << cabErrorName(error_.code);
    }
    // Every outcome, success or refusal, leaves no handle open.
    EXPECT_EQ(MemoryFiles::instance().openHandles(), 0);
  }
}

TEST_F(Engine, FilesInStoredOrderDecodeEachBlockOnceAndEarlierOffsetsRestart) {
  RawCabinet c =
      storedCabinet({{"a", Bytes(5000, 'a')}, {"b", Bytes(5000, 'b')}, {"c", Bytes(5000, 'c')}});
  put("c.cab", buildRawCabinet(c));  // 4 blocks of 4096
  gFilterBlocks = 0;
  ASSERT_EQ(process("c.cab", "", countBlocks), 1);
  // Files in stored order walk the four blocks once each.
  EXPECT_EQ(gFilterBlocks, 4);
  EXPECT_EQ(output("c"), Bytes(5000, 'c'));

  // The same files listed c, a: a lies before c's block, so the folder restarts.
  std::swap(c.files[0], c.files[2]);
  c.files.pop_back();
  c.files.pop_back();
  c.files.push_back(rawFile("a", 5000, 0, 0));
  MemoryFiles::instance().reset();
  put("d.cab", buildRawCabinet(c));
  gFilterBlocks = 0;
  ASSERT_EQ(process("d.cab", "", countBlocks), 1);
  // c at offset 10000 needs blocks 2 and 3, reached by decoding blocks 0 through 3; a at offset 0
  // then lies behind, so the folder restarts and decodes blocks 0 and 1 again, 4 + 2 in all.
  EXPECT_EQ(gFilterBlocks, 4 + 2);
  EXPECT_EQ(output("a"), Bytes(5000, 'a'));
}

// Builds a two-cabinet set by hand: cabinet 1 has files s1, s2 (0xFFFE,
// skipped) and t (0xFFFE, taken) whose bytes run into cabinet 2.
struct HandSet {
  Bytes first, second;
  Bytes tData;
};
// The 12000-byte stream holds s1 at 0, s2 at 3000 and t at 6000. Cabinet a carries block 0 (bytes
// 0 to 3999) and a piece from 4000: with dividedBlock, 1000 bytes of uncompressed size 0 whose
// block is finished in b by the next 3000 bytes with uncompressed size 4000; without it, a whole
// 4000-byte block. b then ends with the 4000 bytes from 8000 and a second folder holding only
// after.
HandSet handSet(uint16_t secondSetId = 0x77, uint8_t secondDataReserve = 0,
                bool dividedBlock = true) {
  Bytes stream = Bytes(3000, 's') + Bytes(3000, 'S') + randomBytes(6000, 9);
  RawCabinet a;
  a.setId = 0x77;
  a.nextCabinet = "b.cab";
  a.nextDisk = "disk2";
  RawFolder fa;
  RawBlock b1 = rawBlock(stream.substr(0, 4000), 4000);
  fa.blocks.push_back(b1);
  RawBlock piece =
      rawBlock(stream.substr(4000, dividedBlock ? 1000 : 4000), uint16_t(dividedBlock ? 0 : 4000));
  fa.blocks.push_back(piece);
  a.folders.push_back(fa);
  a.files = {rawFile("s1", 3000, 0, 0xFFFE), rawFile("s2", 3000, 3000, 0xFFFE),
             rawFile("t", 6000, 6000, 0xFFFE)};
  RawCabinet b;
  b.setId = secondSetId;
  b.index = 1;
  b.prevCabinet = "a.cab";
  b.prevDisk = "disk1";
  // secondSetId and secondDataReserve let a test make b a wrong set member or give it a different
  // data-block layout.
  b.dataReserve = secondDataReserve;
  RawFolder fb;
  size_t at = 4000;
  if (dividedBlock) {
    fb.blocks.push_back(rawBlock(stream.substr(5000, 3000), 4000));
    at = 8000;
  } else {
    at = 8000;
  }
  fb.blocks.push_back(rawBlock(stream.substr(at), uint16_t(stream.size() - at)));
  b.folders.push_back(fb);
  b.files = {rawFile("s1", 3000, 0, 0xFFFD), rawFile("s2", 3000, 3000, 0xFFFD),
             rawFile("t", 6000, 6000, 0xFFFD), rawFile("after", 5, 0, 1)};
  RawFolder second;
  second.blocks.push_back(rawBlock("after", 5));
  b.folders.push_back(second);
  // tData is t's content, bytes 6000 to 11999 of the stream.
  return {buildRawCabinet(a), buildRawCabinet(b), stream.substr(6000)};
}

TEST_F(Engine, SkippedSpanningFilesAreDiscardedInTheNextCabinet) {
  for (bool divided : {true, false}) {
    SCOPED_TRACE(divided ? "divided block" : "whole blocks");
    MemoryFiles::instance().reset();
    NoticeLog::instance().reset();
    HandSet set = handSet(0x77, 0, divided);
    put("a.cab", set.first);
    put("b.cab", set.second);
    // Only s1 and s2 are skipped, so t is the one file taken across the cabinet boundary.
    NoticeLog::instance().answer = [](NoticeKind k, CabNotice& n) {
      return (k == NoticeKind::FileStart && n.text1[0] == 's') ? 0 : INT32_MIN;
    };
    ASSERT_EQ(process("a.cab"), 1) << cabErrorName(error_.code);
    EXPECT_EQ(output("t"), set.tData);
    const auto& log = NoticeLog::instance().entries;
    int requests = 0, opened = 0;
    std::vector<std::string> completes;
    for (const auto& e : log) {
      requests += e.kind == NoticeKind::CabinetRequest;
      opened += e.kind == NoticeKind::CabinetOpened;
      if (e.kind == NoticeKind::FileComplete) completes.push_back(e.text1);
      if (e.kind == NoticeKind::CabinetRequest) {
        EXPECT_EQ(e.text1, "b.cab");
        EXPECT_EQ(e.cabinetIndex, 1);
        EXPECT_EQ(e.error, 0);
      }
    }
    // One request for b.cab at index 1 with no error, both cabinets opened, only t completed, and
    // only the three files of a started.
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(opened, 2);
    // The continuation entry (third of the new cabinet) completes the file,
    // and the walk ends at the first file of another folder.
    EXPECT_EQ(completes, std::vector<std::string>{"t"});
    EXPECT_EQ(NoticeLog::instance().count(NoticeKind::FileStart), 3);

    // A new walk over the second cabinet gives the continued files as such.
    NoticeLog::instance().reset();
    ASSERT_EQ(process("b.cab"), 1);
    // Walked alone, b offers its three continued entries as ContinuedFile and still extracts
    // after.
    EXPECT_EQ(NoticeLog::instance().count(NoticeKind::ContinuedFile), 3);
    EXPECT_EQ(output("after"), "after");
  }
}

TEST_F(Engine, NextCabinetProblems) {
  struct Case {
    const char* what;
    uint16_t setId;
    uint8_t reserve;
    bool present;
    CabErrorCode requestError;
  };
  const Case cases[] = {
      {"wrong set identifier", 0x78, 0, true, CabErrorCode::WrongSetMember},
      {"different data reserve", 0x77, 4, true, CabErrorCode::LayoutMismatch},
      {"never comes", 0x77, 0, false, CabErrorCode::OpenFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles::instance().reset();
    NoticeLog::instance().reset();
    HandSet set = handSet(c.setId, c.reserve);
    put("a.cab", set.first);
    if (c.present) put("b.cab", set.second);
    // With maxRequests at 3 the log shows four requests: the first reports no error and the fourth
    // the reason b was refused, or OpenFailed when it never appears; the walk then ends Aborted
    // with nothing left open.
    NoticeLog::instance().maxRequests = 3;
    EXPECT_EQ(process("a.cab"), 0);
    EXPECT_EQ(error_.code, CabErrorCode::Aborted);
    std::vector<int32_t> errors;
    for (const auto& e : NoticeLog::instance().entries)
      if (e.kind == NoticeKind::CabinetRequest) errors.push_back(e.error);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], 0);
    EXPECT_EQ(errors[3], int32_t(c.requestError));
    EXPECT_EQ(MemoryFiles::instance().openHandles(), 0);
  }
}

TEST_F(Engine, RequestMayRedirectThePath) {
  HandSet set = handSet();
  put("a.cab", set.first);
  put("elsewhere/b.cab", set.second);
  NoticeLog::instance().answer = [](NoticeKind k, CabNotice& n) {
    if (k == NoticeKind::FileStart && n.text1[0] == 's') return 0;
    if (k != NoticeKind::CabinetRequest) return INT32_MIN;
    // Writing elsewhere/ into text3 makes the engine open b.cab from that folder, and a single
    // request suffices.
    std::strcpy(n.text3, "elsewhere/");
    return 0;
  };
  ASSERT_EQ(process("a.cab"), 1) << cabErrorName(error_.code);
  EXPECT_EQ(output("t"), set.tData);
  EXPECT_EQ(NoticeLog::instance().count(NoticeKind::CabinetRequest), 1);
}

TEST_F(Engine, ContinuedFileBeforeTheCurrentBlockIsCorrupt) {
  HandSet set = handSet();
  // In the second cabinet, list t's continuation before s2's: s2 then lies
  // before the block being decoded and cannot be served.
  RawCabinet b;
  put("a.cab", set.first);
  Bytes second = set.second;
  // Swap the entries "s2" and "t" by rebuilding with the same parts.
  Bytes stream = Bytes(3000, 's') + Bytes(3000, 'S') + randomBytes(6000, 9);
  b.setId = 0x77;
  b.index = 1;
  b.prevCabinet = "a.cab";
  b.prevDisk = "disk1";
  RawFolder fb;
  // b keeps the divided-block layout of handSet but lists t before s2.
  fb.blocks.push_back(rawBlock(stream.substr(5000, 3000), 4000));
  fb.blocks.push_back(rawBlock(stream.substr(8000), 4000));
  b.folders.push_back(fb);
  b.files = {rawFile("s1", 3000, 0, 0xFFFD), rawFile("t", 6000, 6000, 0xFFFD),
             rawFile("s2", 3000, 3000, 0xFFFD)};
  put("b.cab", buildRawCabinet(b));
  NoticeLog::instance().answer = [](NoticeKind k, CabNotice& n) {
    return (k == NoticeKind::FileStart && std::strcmp(n.text1, "s1") == 0) ? 0 : INT32_MIN;
  };
  // s1 skipped; s2 taken in cabinet 1 moves to cabinet 2 and skips 2 entries,
  // takes "t" as its continuation; afterwards "s2" is offered at offset 3000.
  EXPECT_EQ(process("a.cab"), 0);
  EXPECT_EQ(error_.code, CabErrorCode::Corrupt);
}

TEST_F(Engine, ChangingTheTypeWordRebuildsTheDecoder) {
  Bytes data = textBytes(3000, 4);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  Bytes block = mszipCompressBlock(p, data.size(), nullptr, 0);
  RawCabinet c;
  // Each folder holds the same MSZIP block and one file at offset 0, named and indexed by the
  // folder count before the push, so f0 to f3 map to folders 0 to 3; only folder 1 repeats its
  // predecessor's type word.
  for (uint16_t type : {uint16_t(0x0001), uint16_t(0x0001), uint16_t(0x0F01), uint16_t(0x1001)}) {
    RawFolder f;
    f.typeWord = type;
    f.blocks.push_back(rawBlock(block, uint16_t(data.size())));
    c.files.push_back(rawFile("f" + std::to_string(c.folders.size()), uint32_t(data.size()), 0,
                              uint16_t(c.folders.size())));
    c.folders.push_back(f);
  }
  put("c.cab", buildRawCabinet(c));
  ASSERT_EQ(process("c.cab"), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(output("f" + std::to_string(i)), data);
  // Context, two header buffers, then per decoder set-up: input, output,
  // decoder object and its state. Folders 0 and 1 share one set-up.
  EXPECT_EQ(CountingAllocator::instance().calls, 3 + 3 * 4);
}

TEST_F(Engine, MemoryIsTheListedBuffersAndNothingPerFile) {
  std::vector<int64_t> calls;
  std::vector<int64_t> peaks;
  // The same 200000 bytes as one member or as 40 members of 5000 must cost the same allocation
  // calls and the same peak, under 128 KiB, so nothing is allocated per file.
  for (int files : {1, 40}) {
    CountingAllocator::instance().reset();
    MemoryFiles::instance().reset();
    std::vector<Member> members;
    for (int i = 0; i < files; ++i)
      members.push_back({"m" + std::to_string(i), textBytes(size_t(200000 / files), uint32_t(i))});
    CabinetWriterOptions o;
    o.headerReserve = 10;
    o.folderReserve = 3;
    o.dataReserve = 7;
    auto cabs = writeCabinets(members, o);
    put("cab1.cab", cabs[0]);
    CabError error;
    CabEngine* e = createEngine(memoryCallbacks(), &error);
    ASSERT_EQ(processCabinet(e, "cab1.cab", "", 0, recordingNotify, nullptr, nullptr), 1);
    std::map<uint32_t, int> sizes;
    // Counts how many recorded allocations have each size, so each buffer can be found by its
    // size.
    for (auto& [ptr, size] : CountingAllocator::instance().sizes) ++sizes[size];
    EXPECT_EQ(sizes[10], 1);          // header reserve
    EXPECT_EQ(sizes[8 + 3], 1);       // folder entry
    EXPECT_EQ(sizes[8 + 7], 1);       // data-block header
    EXPECT_EQ(sizes[32768], 1);       // output
    EXPECT_EQ(sizes[32768 + 12], 1);  // input
    calls.push_back(CountingAllocator::instance().calls);
    peaks.push_back(CountingAllocator::instance().peakBytes);
    destroyEngine(e);
    EXPECT_EQ(CountingAllocator::instance().live, 0);
  }
  EXPECT_EQ(calls[0], calls[1]);
  EXPECT_EQ(peaks[0], peaks[1]);
  EXPECT_LT(peaks[0], 128 * 1024);
}

TEST_F(Engine, OutOfMemoryAtEveryAllocation) {
  auto cabs = writeCabinets({{"a", textBytes(40000, 1)}}, [] {
    CabinetWriterOptions o;
    o.headerReserve = 4;
    return o;
  }());
  // failAt counts from 0, the context being call 0 as in the failing-allocator test, so starting
  // at 1 lets createEngine succeed and fails each of processCabinet's seven allocations in turn.
  for (int64_t failAt = 1; failAt <= 8; ++failAt) {
    SCOPED_TRACE(failAt);
    CountingAllocator::instance().reset();
    MemoryFiles::instance().reset();
    put("cab1.cab", cabs[0]);
    CountingAllocator::instance().failAt = failAt;
    CabError error;
    CabEngine* e = createEngine(memoryCallbacks(), &error);
    ASSERT_NE(e, nullptr);
    int ok = processCabinet(e, "cab1.cab", "", 0, recordingNotify, nullptr, nullptr);
    // Folder entry, data header, header reserve, input, output, decoder
    // object, decoder state; the eighth call never comes.
    EXPECT_EQ(ok, failAt == 8 ? 1 : 0);
    if (!ok) {
      EXPECT_EQ(error.code, CabErrorCode::NoMemory);
    }
    // Even a failure partway must close every handle and, after destroy, leave no memory live.
    EXPECT_EQ(MemoryFiles::instance().openHandles(), 0);
    destroyEngine(e);
    EXPECT_EQ(CountingAllocator::instance().live, 0);
  }
}

TEST_F(Engine, OverlongPathsAreRefused) {
  put("c.cab", buildRawCabinet(storedCabinet({{"a", "x"}})));
  // A 257-byte path or a 258-byte name is refused as OpenFailed, while a 257-byte name with an
  // empty path is accepted.
  std::string path(257, 'p');
  EXPECT_EQ(process("c.cab", path.c_str()), 0);
  EXPECT_EQ(error_.code, CabErrorCode::OpenFailed);
  std::string name(258, 'n');
  EXPECT_EQ(process(name.c_str()), 0);
  EXPECT_EQ(error_.code, CabErrorCode::OpenFailed);
  std::string exact(257, 'n');
  put(exact, buildRawCabinet(storedCabinet({{"a", "x"}})));
  EXPECT_EQ(process(exact.c_str()), 1);
}

}  // namespace
}  // namespace pel::cab::testing

namespace pel::cab::testing {
namespace {

// Copy of one filter record as it was seen; a null reserve is logged as empty.
struct FilterSeen {
  FilterKind kind;
  Bytes reserve;
  uint16_t dataSize;
  int32_t split;
  uint16_t firstPartSize;
};
std::vector<FilterSeen> gFilterLog;
int logFilter(BlockFilterRecord& r) {
  gFilterLog.push_back({r.kind,
                        r.reserve ? Bytes(reinterpret_cast<char*>(r.reserve), r.reserveSize) : "",
                        r.dataSize, r.split, r.firstPartSize});
  return 0;
}
// XORs each byte of a Block record with 0x55 in place, reversing the scrambling applied in
// BlockFilterMayRewriteData; other kinds pass untouched.
int unscramble(BlockFilterRecord& r) {
  if (r.kind == FilterKind::Block)
    for (uint16_t i = 0; i < r.dataSize; ++i) r.data[i] ^= 0x55;
  return 0;
}

TEST_F(Engine, BlockFilterSeesReservesAndDividedBlocks) {
  CabinetWriterOptions o;
  o.headerReserve = 3;
  o.folderReserve = 2;
  o.dataReserve = 4;
  // A 20000-byte cabinet limit splits the 30000 stored bytes over two cabinets.
  o.maxCabinetSize = 20000;
  Member m{"span", randomBytes(30000, 4)};
  m.method = WriterMethod::Stored;
  auto cabs = writeCabinets({m}, o);
  ASSERT_EQ(cabs.size(), 2u);
  put("cab1.cab", cabs[0]);
  put("cab2.cab", cabs[1]);
  gFilterLog.clear();
  ASSERT_EQ(process("cab1.cab", "", logFilter), 1) << cabErrorName(error_.code);
  EXPECT_EQ(output("span"), m.data);
  auto pattern = [](size_t n) {
    Bytes b;
    // Each reserve must hold this pattern: byte i is 0xA5 XOR 7i truncated to a char, so the first
    // two bytes are 0xA5 and 0xA2.
    for (size_t i = 0; i < n; ++i) b.push_back(char(0xA5 ^ (i * 7)));
    return b;
  };
  std::vector<FilterKind> kinds;
  for (const FilterSeen& f : gFilterLog) {
    kinds.push_back(f.kind);
    size_t want = f.kind == FilterKind::Cabinet ? 3 : f.kind == FilterKind::Folder ? 2 : 4;
    EXPECT_EQ(f.reserve, pattern(want)) << int(f.kind);
  }
  // Cabinet 1, its folder, the first piece; cabinet 2, its folder 0, the
  // second piece.
  EXPECT_EQ(kinds,
            (std::vector<FilterKind>{FilterKind::Cabinet, FilterKind::Folder, FilterKind::Block,
                                     FilterKind::Cabinet, FilterKind::Folder, FilterKind::Block}));
  ASSERT_EQ(gFilterLog.size(), 6u);
  // The one 30000-byte block arrives in two pieces: the first flagged split with firstPartSize 0,
  // the second with firstPartSize equal to the first piece's size, their sizes adding to 30000.
  EXPECT_EQ(gFilterLog[2].split, 1);
  EXPECT_EQ(gFilterLog[2].firstPartSize, 0);
  EXPECT_EQ(gFilterLog[5].split, 1);
  EXPECT_EQ(gFilterLog[5].firstPartSize, gFilterLog[2].dataSize);
  EXPECT_EQ(gFilterLog[2].dataSize + gFilterLog[5].dataSize, 30000);
}

TEST_F(Engine, BlockFilterMayRewriteData) {
  RawCabinet c = storedCabinet({{"secret", "plain text here"}});
  // With the stored bytes scrambled by 0x55, the output is plain only if the filter rewrites the
  // block before it is written out.
  for (char& ch : c.folders[0].blocks[0].data) ch = char(ch ^ 0x55);
  put("c.cab", buildRawCabinet(c));
  ASSERT_EQ(process("c.cab", "", unscramble), 1);
  EXPECT_EQ(output("secret"), "plain text here");
}

}  // namespace
}  // namespace pel::cab::testing
