/*
 * Gives Quantum decoder tests engine callbacks that wrap malloc and POSIX file calls, counting
 * every live block and open handle in file-level globals, which a test can check afterwards for
 * leaks. setAllocPolicy must come before a decoder is created: it sets which allocations, spill
 * pages, spill opens or spill reads and writes fail. The spill file is an unlinked temporary file,
 * and its descriptor is remembered so that failures hit it alone. A small cabinet reader and
 * writer lets decodeFolder feed a folder's raw blocks through a DecoderOps table and collect the
 * output. SHA-256 and digest-list helpers compare that output with the shared fixtures.
 */
#include "cab/quantum_test_support.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cab/quantum.h"
#include "common/bytes.h"

namespace pel::cab::qtmtest {

namespace {

// All policy and counters are process-wide, so every decoder built from testCallbacks() shares
// them.
TestAllocPolicy gPolicy;
long gLive = 0;
int gHandles = 0;
int gPagesGranted = 0;
// Refusals still allowed for refuseSize; -1 never reaches zero, so it refuses without limit.
int gRefusalsLeft = -1;
std::vector<uint32_t> gSpillOpens;
int gSpillHandle = -1;

// A spill page is allocated with its small header: a little over 4096 bytes.
bool isSpillPage(uint32_t size) {
  // Sizes 4097 through 4160 count as pages; exactly 4096 does not.
  return size > 4096 && size <= 4096 + 64;
}

void* testAlloc(uint32_t size) {
  // With refusals = 2, the first two requests of refuseSize get null and the third is served.
  if (gPolicy.refuseSize != 0 && size == gPolicy.refuseSize && gRefusalsLeft != 0) {
    if (gRefusalsLeft > 0) --gRefusalsLeft;
    return nullptr;
  }
  // The page budget applies only to spill-page sizes, and only when it is not negative.
  if (isSpillPage(size) && gPolicy.pageBudget >= 0) {
    if (gPagesGranted >= gPolicy.pageBudget) return nullptr;
    ++gPagesGranted;
  }
  // A zero-byte request still gets a real block, so it is counted and freed like any other.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) ++gLive;
  return p;
}

void testFree(void* p) {
  // Null frees are ignored, so they do not unbalance gLive.
  if (p == nullptr) return;
  --gLive;
  std::free(p);
}

int testOpen(const char* path, int flags, int mode) {
  (void)mode;
  // The word read from the name's third byte is logged as the size this spill open announced,
  // before any refusal, so refused opens are recorded too.
  if (std::strcmp(path, kSpillFileName) == 0) {
    uint32_t size = loadLe32(reinterpret_cast<const uint8_t*>(path) + 2);
    gSpillOpens.push_back(size);
    if (gPolicy.refuseSpillOpen) return -1;
    char name[] = "/tmp/PELqtmXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return -1;
    // Unlinking at once means the spill file disappears when its descriptor closes, leaving
    // nothing in /tmp.
    unlink(name);
    ++gHandles;
    // Only the latest spill descriptor is remembered, so failSpillIo targets that one.
    gSpillHandle = fd;
    return fd;
  }
  // The caller's mode is ignored; created files always get 0600.
  int oflags = (flags & OpenFlags::ReadWrite) ? O_RDWR : O_RDONLY;
  if (flags & OpenFlags::Create) oflags |= O_CREAT;
  int fd = ::open(path, oflags, 0600);
  if (fd >= 0) ++gHandles;
  return fd;
}

bool spillIoFails(int h) {
  return gPolicy.failSpillIo && h == gSpillHandle;
}
int32_t testRead(int h, void* buf, uint32_t n) {
  return spillIoFails(h) ? -1 : int32_t(::read(h, buf, n));
}
int32_t testWrite(int h, const void* buf, uint32_t n) {
  return spillIoFails(h) ? -1 : int32_t(::write(h, buf, n));
}
int testClose(int h) {
  // The handle count drops even if close fails, matching one decrement per handed-out descriptor.
  --gHandles;
  if (h == gSpillHandle) gSpillHandle = -1;
  return ::close(h);
}
int32_t testSeek(int h, int32_t off, int origin) {
  // Origin 0 and 1 map to start and current; any other value seeks from the end.
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  return int32_t(::lseek(h, off, whence));
}

}  // namespace

void setAllocPolicy(const TestAllocPolicy& policy) {
  gPolicy = policy;
  // Restarting both counters lets each test begin with its whole page budget and refusal count;
  // the spill-open log is kept until clearSpillOpens.
  gPagesGranted = 0;
  gRefusalsLeft = policy.refusals;
}

EngineCallbacks testCallbacks() {
  EngineCallbacks cb;
  cb.alloc = testAlloc;
  cb.free = testFree;
  cb.open = testOpen;
  cb.read = testRead;
  cb.write = testWrite;
  cb.close = testClose;
  cb.seek = testSeek;
  return cb;
}

long liveAllocations() {
  return gLive;
}
int openHandles() {
  return gHandles;
}
const std::vector<uint32_t>& spillOpens() {
  return gSpillOpens;
}
void clearSpillOpens() {
  gSpillOpens.clear();
}

namespace {

// Reads a NUL-terminated name starting at `at` and leaves `at` just past the NUL; "ab\0" from 0
// gives "ab" and at = 3. It fails without a NUL or when the name exceeds 255 bytes.
bool readName(const std::vector<uint8_t>& f, size_t& at, std::string& out) {
  size_t start = at;
  while (at < f.size() && f[at] != 0) ++at;
  if (at >= f.size() || at - start > 255) return false;
  out.assign(reinterpret_cast<const char*>(f.data() + start), at - start);
  ++at;
  return true;
}

}  // namespace

bool parseCabinet(const std::vector<uint8_t>& f, RawCabinet& out) {
  out = RawCabinet{};
  // A header has 36 fixed bytes; the word at 16 locates the file entries, and 26, 28 and 30 hold
  // the folder count, file count and flags.
  if (f.size() < 36 || std::memcmp(f.data(), "MSCF", 4) != 0) return false;
  const uint32_t filesAt = loadLe32(&f[16]);
  const uint16_t folderCount = loadLe16(&f[26]);
  const uint16_t fileCount = loadLe16(&f[28]);
  const uint16_t flags = loadLe16(&f[30]);
  size_t at = 36;
  uint32_t folderReserve = 0, dataReserve = 0;
  // Flag 4 adds a 16-bit header reserve size and one-byte folder and data reserve sizes, then the
  // header reserve itself.
  if (flags & 4) {
    if (f.size() < at + 4) return false;
    uint32_t headerReserve = loadLe16(&f[at]);
    folderReserve = f[at + 2];
    dataReserve = f[at + 3];
    at += 4 + headerReserve;
  }
  std::string skip;
  // Flags 1 and 2 each add two names, which are skipped.
  if (flags & 1) {
    if (!readName(f, at, skip) || !readName(f, at, skip)) return false;
  }
  if (flags & 2) {
    if (!readName(f, at, skip) || !readName(f, at, skip)) return false;
  }
  for (uint16_t i = 0; i < folderCount; ++i) {
    if (f.size() < at + 8) return false;
    RawFolder folder;
    uint32_t blockAt = loadLe32(&f[at]);
    uint16_t blocks = loadLe16(&f[at + 4]);
    folder.typeWord = loadLe16(&f[at + 6]);
    at += 8 + folderReserve;
    // Blocks are chained: each starts right after the previous one's data. Its 8-byte header holds
    // the packed size at +4 and the unpacked size at +6, followed by the data reserve.
    for (uint16_t b = 0; b < blocks; ++b) {
      if (f.size() < size_t(blockAt) + 8 + dataReserve) return false;
      uint16_t packed = loadLe16(&f[blockAt + 4]);
      uint16_t unpacked = loadLe16(&f[blockAt + 6]);
      size_t dataAt = size_t(blockAt) + 8 + dataReserve;
      if (f.size() < dataAt + packed || unpacked == 0) return false;
      RawBlock block;
      block.data.assign(f.begin() + long(dataAt), f.begin() + long(dataAt + packed));
      block.uncompressed = unpacked;
      folder.blocks.push_back(std::move(block));
      blockAt = uint32_t(dataAt + packed);
    }
    out.folders.push_back(std::move(folder));
  }
  // File entries are 16 bytes: size, offset and folder index, then fields skipped here, then the
  // name.
  at = filesAt;
  for (uint16_t i = 0; i < fileCount; ++i) {
    if (f.size() < at + 16) return false;
    RawMember m;
    m.size = loadLe32(&f[at]);
    m.offset = loadLe32(&f[at + 4]);
    m.folder = loadLe16(&f[at + 8]);
    at += 16;
    if (!readName(f, at, m.name)) return false;
    out.members.push_back(std::move(m));
  }
  return true;
}

std::vector<uint8_t> buildCabinet(uint16_t typeWord, const std::vector<RawBlock>& frames,
                                  const std::string& memberName, uint32_t memberSize) {
  // The layout is a 36-byte header, one 8-byte folder entry at 36, one file entry at 44, the name
  // and NUL, then the blocks. For "a.txt", dataAt = 44 + 16 + 5 + 1 = 66.
  std::vector<uint8_t> f(36, 0);
  const uint32_t folderAt = 36;
  const uint32_t fileAt = folderAt + 8;
  uint32_t dataAt = fileAt + 16 + uint32_t(memberName.size()) + 1;
  std::memcpy(f.data(), "MSCF", 4);
  storeLe32(&f[16], fileAt);
  storeLe16(&f[24], 0x0103);
  storeLe16(&f[26], 1);
  storeLe16(&f[28], 1);
  f.resize(folderAt + 8);
  storeLe32(&f[folderAt], dataAt);
  storeLe16(&f[folderAt + 4], uint16_t(frames.size()));
  storeLe16(&f[folderAt + 6], typeWord);
  std::vector<uint8_t> entry(16, 0);
  storeLe32(&entry[0], memberSize);
  storeLe16(&entry[10], 0x5870);  // 2024-03-15
  storeLe16(&entry[12], 0x645C);  // 12:34:56
  storeLe16(&entry[14], 0x20);
  f.insert(f.end(), entry.begin(), entry.end());
  f.insert(f.end(), memberName.begin(), memberName.end());
  f.push_back(0);
  for (const RawBlock& b : frames) {
    uint8_t header[8] = {};
    // Block checksums stay zero; both sizes go into 16-bit fields.
    storeLe16(&header[4], uint16_t(b.data.size()));
    storeLe16(&header[6], uint16_t(b.uncompressed));
    f.insert(f.end(), header, header + 8);
    f.insert(f.end(), b.data.begin(), b.data.end());
  }
  // The total length at offset 8 is written last, once every block has been appended.
  storeLe32(&f[8], uint32_t(f.size()));
  return f;
}

DecodeOutcome decodeFolder(const DecoderOps& ops, const RawFolder& folder) {
  DecodeOutcome r;
  // querySizes may change both preset sizes; the buffers are sized once from its answer.
  uint32_t outSize = 32768, inSize = 0;
  r.status = ops.querySizes(folder.typeWord, outSize, inSize);
  if (r.status != DecoderOk) return r;
  DecoderHeader* d = nullptr;
  r.status = ops.createDecoder(testCallbacks(), outSize, folder.typeWord, 1, &d);
  if (r.status != DecoderOk) return r;
  // Whether the decoder chose a spill window is read right after creation, before the reset.
  r.spilled = quantumUsesSpillWindow(d);
  r.status = ops.resetDecoder(d);
  std::vector<uint8_t> in(inSize), out(outSize);
  for (size_t i = 0; i < folder.blocks.size() && r.status == DecoderOk; ++i) {
    const RawBlock& b = folder.blocks[i];
    if (b.data.size() > in.size()) {
      r.status = DecoderBadSize;
      r.failedBlock = i;
      break;
    }
    std::copy(b.data.begin(), b.data.end(), in.begin());
    // count goes in as the expected size and comes back as the bytes produced; any difference is
    // reported as a data error at that block.
    uint32_t count = b.uncompressed;
    r.status = ops.decodeBlock(d, in.data(), uint32_t(b.data.size()), out.data(), count);
    if (r.status != DecoderOk || count != b.uncompressed) {
      r.failedBlock = i;
      if (r.status == DecoderOk) r.status = DecoderDataError;
      break;
    }
    r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + count);
  }
  // Once creation succeeded, destroy runs even after a failed block, so leaks can be checked on
  // error paths; ok needs both a clean decode and a clean destroy.
  int destroyed = ops.destroyDecoder(d);
  r.ok = r.status == DecoderOk && destroyed == DecoderOk;
  return r;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string sha256Hex(const uint8_t* data, size_t size) {
  unsigned char digest[32];
  unsigned int len = 0;
  // A failed digest leaves len at 0 and so returns an empty string; otherwise there are 64
  // lowercase hex digits.
  EVP_Digest(data, size, digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s.push_back(hex[digest[i] >> 4]);
    s.push_back(hex[digest[i] & 15]);
  }
  return s;
}

std::vector<DigestLine> readDigestList(const std::string& path) {
  std::vector<DigestLine> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    DigestLine d;
    std::string size;
    // Lines need name, size and digest separated by tabs; shorter lines are skipped, and a
    // non-numeric size makes stoull throw.
    if (std::getline(fields, d.name, '\t') && std::getline(fields, size, '\t') &&
        std::getline(fields, d.sha256)) {
      d.size = std::stoull(size);
      lines.push_back(d);
    }
  }
  return lines;
}

std::string fixturePath(const std::string& name) {
  return std::string(PEL_SHARED_FIXTURES) + "/cab/" + name;
}

bool fixturesPresent() {
  // Only this one fixture is probed to decide whether the set is present.
  std::ifstream probe(fixturePath("qtm_w15.cab"), std::ios::binary);
  return probe.good();
}

}  // namespace pel::cab::qtmtest
