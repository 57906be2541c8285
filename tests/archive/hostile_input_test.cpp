// Damaged and hostile archives: every one must fail cleanly with the
// damaged-file text, take no memory beyond what the file could hold, and
// leave no "PEL" temporary file behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "archive/self_archive.h"
#include "archive_test_support.h"
#include "crypto/cipher_engine.h"
#include "platform/codepage.h"

// The largest single allocation while tracking is on. Replacing the global
// allocation functions is how a test can see that a length field of four
// gigabytes never turns into a request for that much memory.
namespace {
std::atomic<bool> gTracking{false};
std::atomic<size_t> gLargest{0};

void* trackedAlloc(size_t n) {
  if (gTracking.load(std::memory_order_relaxed)) {
    size_t seen = gLargest.load(std::memory_order_relaxed);
    while (n > seen && !gLargest.compare_exchange_weak(seen, n)) {
    }
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(size_t n) {
  return trackedAlloc(n);
}
void* operator new[](size_t n) {
  return trackedAlloc(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace pel::archive {
namespace {

using testing::Bytes8;
using testing::ByteVec;

const std::string kDamagedUtf8 = "ファイルが壊れています。\r\nデコードできません。";
const std::string kKey = "k";

// Runs the reader the way the front ends do: the information text, then
// (for a withheld list) key check and list loading. Returns whether all of
// it succeeded; checks the clean-failure promises on the way.
struct Outcome {
  bool infoOk = false;
  bool listOk = false;
  ReadError error = ReadError::None;
  size_t largestAllocation = 0;
};

Outcome readArchive(const std::string& path, bool withKey) {
  Outcome out;
  gLargest = 0;
  gTracking = true;
  {
    SelfArchive archive(path);
    Bytes text;
    out.infoOk = archive.composeInfoText(text);
    out.error = archive.lastStatus().error;
    if (!out.infoOk) {
      gTracking = false;
      EXPECT_EQ(platform::cp932ToUtf8(text), kDamagedUtf8);
      gTracking = true;
    } else if (withKey && archive.header.has(flags::kFileListEnciphered)) {
      archive.engine = std::make_unique<crypto::Cast128Engine>();
      archive.engine->setKeyFromText(kKey, 0);
      if (archive.checkKey()) {
        ReadStatus s = archive.loadFileList();
        out.listOk = s.ok();
        out.error = s.error;
      }
    } else {
      out.listOk = true;
    }
  }
  gTracking = false;
  out.largestAllocation = gLargest;
  return out;
}

// Assembles a primary volume from a payload (magic first) with the tail
// filler set to 0xFF, so that any field read from the tail is huge.
ByteVec primary(const ByteVec& payload, const ByteVec& data = ByteVec(8, 0xAB)) {
  ByteVec file = {'M', 'Z'};
  file.insert(file.end(), payload.begin(), payload.end());
  const uint32_t dataOffset = uint32_t(file.size());
  file.insert(file.end(), data.begin(), data.end());
  const uint16_t crc = testing::referenceChecksum(file.data(), file.size());
  Bytes8 tail;
  tail.raw(ByteVec(6, 0xFF)).u32(dataOffset).u16(crc).u32(2);
  file.insert(file.end(), tail.bytes().begin(), tail.bytes().end());
  return file;
}

ByteVec keyCheckBlock() {
  testing::ReferenceCbc cbc(kKey, true);
  return cbc.run(testing::keyCheckConstant());
}

// A valid plain payload with one entry "file.txt", built field by field; the
// hook may replace any field.
struct Fields {
  uint32_t magic = 0xA5F34DA0;
  uint32_t flags = 0x1000;  // volume list present
  ByteVec hint = {0x04, 'h', 'i', 'n', 't'};
  uint32_t volumeCount = 1;
  ByteVec volumeName = {0x05, 'v', '.', '0', '0', '1'};
  uint32_t dropLast = 1;
  uint32_t fileCount = 1;
  std::optional<uint32_t> listBlockSize;  // default: the real size
  ByteVec list;                           // default: one valid entry
  ByteVec afterList;                      // default: fileCount stored lengths of 8
};

ByteVec validList() {
  Bytes8 b;
  b.counted("file.txt").u32(10).u16(0x1234);
  b.u8(0x20).u64(1).u64(2).u64(3);
  return b.bytes();
}

ByteVec payloadOf(const Fields& f) {
  Bytes8 p;
  p.u32(f.magic).raw(keyCheckBlock()).u32(f.flags).raw(f.hint).u32(0);
  if (f.flags & 0x1000) {
    p.u32(f.volumeCount).raw(f.volumeName).u32(f.dropLast);
  }
  const ByteVec list = f.list.empty() ? validList() : f.list;
  p.u32(f.fileCount).u32(f.listBlockSize.value_or(uint32_t(list.size()))).raw(list);
  if (f.afterList.empty()) {
    for (uint32_t i = 0; i < std::min<uint32_t>(f.fileCount, 1000); ++i) p.u32(8);
  } else {
    p.raw(f.afterList);
  }
  return p.bytes();
}

class HostileInput : public ::testing::Test {
 protected:
  void expectCleanFailure(const ByteVec& file, const std::string& what, bool withKey = false) {
    SCOPED_TRACE(what);
    const std::string path = scratch_ / "archive.exe";
    testing::writeFile(path, file);
    const Outcome o = readArchive(path, withKey);
    EXPECT_FALSE(o.infoOk && o.listOk) << "accepted";
    EXPECT_NE(o.error, ReadError::None);
    EXPECT_LE(o.largestAllocation, std::max<size_t>(2 * file.size(), 64 * 1024));
    EXPECT_EQ(tmp_.entries(), std::vector<std::string>{});
  }

  testing::ScratchFolder scratch_;  // made before $TMPDIR changes
  testing::PrivateTmpdir tmp_;
};

TEST_F(HostileInput, TheUnmodifiedFixtureIsReadable) {
  const std::string path = scratch_ / "archive.exe";
  testing::writeFile(path, primary(payloadOf(Fields{})));
  const Outcome o = readArchive(path, false);
  EXPECT_TRUE(o.infoOk && o.listOk);
  EXPECT_EQ(tmp_.entries(), std::vector<std::string>{});
}

TEST_F(HostileInput, CraftedFields) {
  const struct {
    const char* name;
    std::function<void(Fields&)> change;
  } cases[] = {
      {"unknown magic", [](Fields& f) { f.magic = 0x12345678; }},
      {"hint length 4 GiB (u32 form)",
       [](Fields& f) { f.hint = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; }},
      {"hint length 0xFFFE (u16 form), past the end",
       [](Fields& f) {
         f.hint = {0xFF, 0xFE, 0xFF};
       }},
      {"hint length 0xFE, past the end",
       [](Fields& f) {
         f.hint = {0xFE, 'x'};
         f.list = {0};
         f.fileCount = 0;
         f.afterList = {1};
       }},
      {"volume count 4 billion", [](Fields& f) { f.volumeCount = 0xFFFFFFFF; }},
      {"volume name length 4 GiB",
       [](Fields& f) { f.volumeName = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80}; }},
      {"list block 4 GiB", [](Fields& f) { f.listBlockSize = 0xFFFFFFFF; }},
      {"list block one byte longer than the file",
       [](Fields& f) {
         f.listBlockSize = uint32_t(validList().size() + 4 + 8 + 16 + 1);
         f.afterList = {0};
       }},
      {"no room for the stored lengths",
       [](Fields& f) {
         f.fileCount = 100;
         f.afterList = {1, 2, 3};
       }},
      {"file count 4 billion", [](Fields& f) { f.fileCount = 0xFFFFFFFF; }},
      {"file count 1000, stored lengths present, list holds one entry",
       [](Fields& f) { f.fileCount = 1000; }},
      {"file name longer than the list block",
       [](Fields& f) {
         Bytes8 b;
         b.u8(0xFE).raw(std::string(20, 'n'));
         f.list = b.bytes();
         f.afterList = ByteVec(400, 0);  // the file itself has the bytes
       }},
      {"time records missing",
       [](Fields& f) {
         Bytes8 b;
         b.counted("file.txt").u32(10).u16(0x1234).u8(0x20);
         f.list = b.bytes();
       }},
      {"empty list block with one file",
       [](Fields& f) {
         f.list = {};
         f.listBlockSize = 0;
       }},
  };
  for (const auto& c : cases) {
    Fields f;
    c.change(f);
    expectCleanFailure(primary(payloadOf(f)), c.name);
  }
}

TEST_F(HostileInput, CraftedEncipheredLists) {
  // Enciphered lists only fail once the key is given.
  const struct {
    const char* name;
    std::function<ByteVec(const ByteVec& cipherAfterKeyCheck)> block;
  } cases[] = {
      {"plain length beyond the cipher text",
       [](const ByteVec& cipher) {
         Bytes8 b;
         b.u32(uint32_t(cipher.size() + 1)).raw(cipher);
         return b.bytes();
       }},
      {"plain length 4 GiB",
       [](const ByteVec& cipher) {
         Bytes8 b;
         b.u32(0xFFFFFFFF).raw(cipher);
         return b.bytes();
       }},
      {"block too short for its plain length field",
       [](const ByteVec&) {
         return ByteVec{1, 0};
       }},
      {"plain length cuts into the first entry",
       [](const ByteVec& cipher) {
         Bytes8 b;
         b.u32(5).raw(cipher);
         return b.bytes();
       }},
  };
  for (const auto& c : cases) {
    testing::ReferenceCbc cbc(kKey, true);
    const ByteVec keyCheck = cbc.run(testing::keyCheckConstant());
    ByteVec list = validList();
    list.resize((list.size() + 7) / 8 * 8, 0);
    Fields f;
    f.flags = 0x4000;
    f.list = c.block(cbc.run(list));
    ByteVec payload = payloadOf(f);
    std::copy(keyCheck.begin(), keyCheck.end(), payload.begin() + 4);
    expectCleanFailure(primary(payload), c.name, true);
  }
}

TEST_F(HostileInput, TrailerPointingAnywhere) {
  const ByteVec good = primary(payloadOf(Fields{}));
  const uint32_t size = uint32_t(good.size());
  for (uint32_t offset : {size, size + 1, size - 1, size - 3, 0xFFFFFFFFu, 0x80000000u}) {
    ByteVec file = good;
    Bytes8 po;
    po.u32(offset);
    std::copy(po.bytes().begin(), po.bytes().end(), file.end() - 4);
    expectCleanFailure(file, "payload offset " + std::to_string(offset));
  }
  for (size_t n = 0; n < 16; ++n) {
    expectCleanFailure(ByteVec(n, 0), "file of " + std::to_string(n) + " zero bytes");
  }
  expectCleanFailure(ByteVec(64, 0xFF), "64 bytes of 0xFF");
}

TEST_F(HostileInput, TruncatedAtEveryLength) {
  const ByteVec good = primary(payloadOf(Fields{}));
  for (size_t n = 0; n < good.size(); ++n) {
    expectCleanFailure(ByteVec(good.begin(), good.begin() + ptrdiff_t(n)),
                       "first " + std::to_string(n) + " bytes");
  }
}

TEST_F(HostileInput, HeaderCutWithTheTailKept) {
  // The payload is cut at every point before the data; the original tail
  // (filler 0xFF) is put back, so the trailer still points at the magic.
  Fields f;
  f.hint = {0xFF, 0x2C, 0x01};
  f.hint.resize(3 + 300, 'h');  // a long hint so that every form is crossed
  const ByteVec good = primary(payloadOf(f));
  const uint8_t* trailer = good.data() + good.size() - 10;
  const uint32_t dataOffset =
      uint32_t(trailer[0] | (trailer[1] << 8) | (trailer[2] << 16) | (trailer[3] << 24));
  const ByteVec tail(good.end() - 16, good.end());
  for (size_t cut = 6; cut + 16 < dataOffset; ++cut) {
    ByteVec file(good.begin(), good.begin() + ptrdiff_t(cut));
    file.insert(file.end(), tail.begin(), tail.end());
    expectCleanFailure(file, "cut at " + std::to_string(cut));
  }
}

}  // namespace
}  // namespace pel::archive
