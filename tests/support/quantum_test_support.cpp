/*
 * Implements the Quantum test callbacks and helpers over shared global state. setAllocPolicy arms
 * the switches that testAlloc, testOpen and the spill-file reads and writes consult. The counts of
 * live blocks, open handles and spill opens let tests check what a decoder released. decodeFolder
 * drives one decoder through querySizes, createDecoder, resetDecoder, one decodeBlock per raw
 * block, and destroyDecoder.
 */
#include "support/quantum_test_support.h"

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

// setAllocPolicy resets gPagesGranted and gRefusalsLeft, but not gLive, gHandles or the spill-open
// list.
TestAllocPolicy gPolicy;
long gLive = 0;
int gHandles = 0;
int gPagesGranted = 0;
int gRefusalsLeft = -1;
std::vector<uint32_t> gSpillOpens;
int gSpillHandle = -1;

// A spill page is allocated with its small header: a little over 4096 bytes.
bool isSpillPage(uint32_t size) {
  return size > 4096 && size <= 4096 + 64;
}

void* testAlloc(uint32_t size) {
  // With refusals at -1 the counter never reaches 0, so every allocation of refuseSize fails. With
  // 2, only the first two fail.
  if (gPolicy.refuseSize != 0 && size == gPolicy.refuseSize && gRefusalsLeft != 0) {
    if (gRefusalsLeft > 0) --gRefusalsLeft;
    return nullptr;
  }
  if (isSpillPage(size) && gPolicy.pageBudget >= 0) {
    if (gPagesGranted >= gPolicy.pageBudget) return nullptr;
    ++gPagesGranted;
  }
  // A zero-size request still gets its own block, counted and freed like any other.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) ++gLive;
  return p;
}

void testFree(void* p) {
  if (p == nullptr) return;
  --gLive;
  std::free(p);
}

int testOpen(const char* path, int flags, int mode) {
  (void)mode;
  if (std::strcmp(path, kSpillFileName) == 0) {
    // The value stored two bytes into the path is recorded as the size this spill open announced.
    uint32_t size = loadLe32(reinterpret_cast<const uint8_t*>(path) + 2);
    gSpillOpens.push_back(size);
    if (gPolicy.refuseSpillOpen) return -1;
    char name[] = "/tmp/PELqtmXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return -1;
    // Unlinking right away leaves the file reachable only through fd, so it disappears when
    // closed.
    unlink(name);
    ++gHandles;
    // Only the latest spill handle is tracked for failSpillIo.
    gSpillHandle = fd;
    return fd;
  }
  int oflags = (flags & OpenFlags::kReadWrite) ? O_RDWR : O_RDONLY;
  if (flags & OpenFlags::kCreate) oflags |= O_CREAT;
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
  // The handle count drops whether or not close succeeds.
  --gHandles;
  if (h == gSpillHandle) gSpillHandle = -1;
  return ::close(h);
}
int32_t testSeek(int h, int32_t off, int origin) {
  // Origin 0 maps to SEEK_SET and 1 to SEEK_CUR; any other value maps to SEEK_END.
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  return int32_t(::lseek(h, off, whence));
}

}  // namespace

void setAllocPolicy(const TestAllocPolicy& policy) {
  gPolicy = policy;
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

std::optional<RawCabinet> readWholeBlockCabinet(const std::vector<uint8_t>& file) {
  std::optional<RawCabinet> cab = testing::readRawCabinet(file);
  if (!cab) return std::nullopt;
  for (const RawFolder& folder : cab->folders)
    for (const RawBlock& block : folder.blocks)
      if (block.uncompressedSize == 0) return std::nullopt;
  return cab;
}

std::vector<uint8_t> buildCabinet(uint16_t typeWord, const std::vector<RawBlock>& frames,
                                  const std::string& memberName, uint32_t memberSize) {
  RawCabinet cab;
  RawFolder folder;
  folder.typeWord = typeWord;
  folder.blocks = frames;
  for (RawBlock& block : folder.blocks) block.checksum = 0;
  cab.folders.push_back(std::move(folder));
  RawFile member;
  member.name = memberName;
  member.size = memberSize;
  member.when = {0x5870, 0x645C};  // 2024-03-16 12:34:56
  cab.files.push_back(std::move(member));
  const Bytes bytes = buildRawCabinet(cab);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

DecodeOutcome decodeFolder(const DecoderOps& ops, const RawFolder& folder) {
  DecodeOutcome r;
  uint32_t outSize = 32768, inSize = 0;
  // querySizes gets outSize preset to 32768 and inSize 0 through references; the values it leaves
  // size the buffers below.
  r.status = ops.querySizes(folder.typeWord, outSize, inSize);
  if (r.status != DecoderOk) return r;
  DecoderHeader* d = nullptr;
  r.status = ops.createDecoder(testCallbacks(), outSize, folder.typeWord, &d);
  // A failed create returns before destroyDecoder, with no decoder to release.
  if (r.status != DecoderOk) return r;
  r.spilled = quantumUsesSpillWindow(d);
  r.status = ops.resetDecoder(d);
  std::vector<uint8_t> in(inSize), out(outSize);
  for (size_t i = 0; i < folder.blocks.size() && r.status == DecoderOk; ++i) {
    const RawBlock& b = folder.blocks[i];
    // Every block is copied into one input buffer of inSize bytes; a longer block is reported as
    // DecoderBadSize.
    if (b.data.size() > in.size()) {
      r.status = DecoderBadSize;
      r.failedBlock = i;
      break;
    }
    std::copy(b.data.begin(), b.data.end(), in.begin());
    uint32_t count = b.uncompressedSize;
    r.status = ops.decodeBlock(d, in.data(), uint32_t(b.data.size()), out.data(), count);
    // A block that decodes without error but yields a count different from its header becomes
    // DecoderDataError.
    if (r.status != DecoderOk || count != b.uncompressedSize) {
      r.failedBlock = i;
      if (r.status == DecoderOk) r.status = DecoderDataError;
      break;
    }
    r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + count);
  }
  // destroyDecoder runs even after a failing block or reset, and ok also needs it to succeed.
  int destroyed = ops.destroyDecoder(d);
  r.ok = r.status == DecoderOk && destroyed == DecoderOk;
  return r;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string sha256Hex(const uint8_t* data, size_t size) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(data, size, digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  // The 32-byte digest becomes 64 lowercase hex characters, high nibble first.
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
    // A line needs a name and a size, each ended by a tab, then a digest. Shorter lines are
    // skipped, and a size that is not a number makes stoull throw.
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
  std::ifstream probe(fixturePath("qtm_w15.cab"), std::ios::binary);
  return probe.good();
}

}  // namespace pel::cab::qtmtest
