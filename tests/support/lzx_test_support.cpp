/*
 * Test helpers for driving LZX decoders. heapCallbacks supplies a malloc-based allocator that
 * counts live blocks and can refuse large requests. sha256Hex and readFile check outputs, and
 * readDigestList parses expected member lists. decodeFolder pushes a folder's blocks through a
 * DecoderOps table one by one and collects the output or the first failing block.
 */
#include "support/lzx_test_support.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pel::cab::lzxtest {
namespace {

// gLive counts blocks not yet freed, and gLimit is a size cap where 0 means none. Both are atomic.
std::atomic<int> gLive{0};
std::atomic<uint32_t> gLimit{0};

// A zero-byte request still allocates 1 byte.
void* testAlloc(uint32_t size) {
  const uint32_t limit = gLimit.load();
  if (limit != 0 && size > limit) return nullptr;
  void* p = std::malloc(size ? size : 1);
  if (p) ++gLive;
  return p;
}

void testFree(void* p) {
  if (p) --gLive;
  std::free(p);
}

}  // namespace

// Only alloc and free are set here.
EngineCallbacks heapCallbacks() {
  EngineCallbacks cb;
  cb.alloc = testAlloc;
  cb.free = testFree;
  return cb;
}

int liveAllocations() {
  return gLive.load();
}
void setAllocationLimit(uint32_t refuseAbove) {
  gLimit = refuseAbove;
}

std::string sha256Hex(const uint8_t* data, size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  // Each digest byte becomes two lowercase hex digits, high nibble first, so SHA-256 yields 64
  // characters.
  for (unsigned i = 0; i < len; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

std::optional<Bytes> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

DecodeOutcome decodeFolder(const DecoderOps& ops, const RawFolder& folder, bool inPlace) {
  DecodeOutcome out;
  uint32_t outputSize = 32768, inputSize = 0;
  // querySizes may change the 32768 default output size and sets the input buffer size. Both
  // buffers are allocated once for all blocks.
  out.status = ops.querySizes(folder.typeWord, outputSize, inputSize);
  if (out.status != DecoderOk) return out;
  DecoderHeader* dec = nullptr;
  out.status = ops.createDecoder(heapCallbacks(), outputSize, folder.typeWord, &dec);
  if (out.status != DecoderOk) return out;
  ops.resetDecoder(dec);
  Bytes input(inputSize), output(outputSize);
  for (size_t i = 0; i < folder.blocks.size(); ++i) {
    const RawBlock& block = folder.blocks[i];
    // A block bigger than the input buffer stops decoding with DecoderBadSize at that block index.
    if (block.data.size() > input.size()) {
      out.status = DecoderBadSize;
      out.failedBlock = i;
      break;
    }
    std::copy(block.data.begin(), block.data.end(), input.begin());
    uint32_t count = block.uncompressedSize;
    const uint8_t* data = output.data();
    // The in-place variant may point data somewhere other than the output buffer, which is why
    // bytes are appended from data.
    const int status =
        inPlace
            ? ops.decodeBlockInPlace(dec, input.data(), static_cast<uint32_t>(block.data.size()),
                                     output.data(), count, data)
            : ops.decodeBlock(dec, input.data(), static_cast<uint32_t>(block.data.size()),
                              output.data(), count);
    // The decoder must produce exactly the block's recorded size. Any other count is reported as
    // DecoderDataError.
    if (status != DecoderOk || count != block.uncompressedSize) {
      out.status = status != DecoderOk ? status : DecoderDataError;
      out.failedBlock = i;
      break;
    }
    out.data.insert(out.data.end(), data, data + count);
  }
  // Every path after a successful create reaches this line, so the decoder is always destroyed.
  ops.destroyDecoder(dec);
  return out;
}

std::vector<ExpectedMember> readDigestList(const std::string& path) {
  std::vector<ExpectedMember> list;
  std::ifstream in(path);
  std::string line;
  // Each line is name TAB size TAB sha256. Lines lacking a field are skipped, and a missing file
  // gives an empty list.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ExpectedMember m;
    std::string size;
    if (std::getline(fields, m.name, '\t') && std::getline(fields, size, '\t') &&
        std::getline(fields, m.sha256)) {
      m.size = std::stoull(size);
      list.push_back(m);
    }
  }
  return list;
}

}  // namespace pel::cab::lzxtest
