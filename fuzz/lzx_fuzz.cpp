// libFuzzer target for the LZX decoder, driven through its operation set as
// the cabinet engine drives it.
//
// Input: the first byte picks the window exponent (15 + byte % 7). Then
// frames, each as a 5-byte header and its data: flags (bit 0: reset the
// decoder first, as at a folder start), compressed size (u16 LE, cut to what
// is left and to the input buffer's size), uncompressed size (u16 LE, taken
// modulo 32769).
//
// Seeds: with PEL_LZX_SEED_DIR set, the target writes the LZX folders of the
// shared cabinet fixtures (their first two data blocks, one file per folder)
// in this form into that folder and exits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cab/decoder.h"
#include "support/raw_cabinet_reader.h"

namespace {

void writeSeeds(const char* dir) {
  namespace fs = std::filesystem;
  for (const auto& [stem, cabinet] :
       pel::cab::testing::readRawCabinetsIn(std::string(PEL_SHARED_FIXTURES) + "/cab")) {
    for (size_t f = 0; f < cabinet.folders.size(); ++f) {
      const auto& folder = cabinet.folders[f];
      const unsigned exponent = pel::cab::windowExponentOf(folder.typeWord);
      if (pel::cab::methodOf(folder.typeWord) != pel::cab::MethodLzx || exponent < 15 ||
          exponent > 21)
        continue;
      std::string seed(1, char(exponent - 15));
      for (size_t b = 0; b < folder.blocks.size() && b < 2; ++b) {
        const auto& block = folder.blocks[b];
        seed += char(b == 0 ? 1 : 0);
        seed += char(block.data.size() & 0xFF);
        seed += char(block.data.size() >> 8);
        seed += char(block.uncompressedSize & 0xFF);
        seed += char(block.uncompressedSize >> 8);
        seed.append(block.data.begin(), block.data.end());
      }
      const fs::path out = fs::path(dir) / (stem + "-folder" + std::to_string(f));
      std::ofstream(out, std::ios::binary).write(seed.data(), std::streamsize(seed.size()));
    }
  }
}

void* fuzzAlloc(uint32_t size) {
  return std::malloc(size ? size : 1);
}
void fuzzFree(void* p) {
  std::free(p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("PEL_LZX_SEED_DIR")) {
    writeSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pel::cab;
  if (size < 1) return 0;
  const uint16_t typeWord = static_cast<uint16_t>(((15 + data[0] % 7) << 8) | MethodLzx);
  const DecoderOps& ops = lzxDecoderOps();
  uint32_t outputSize = 32768, inputSize = 0;
  if (ops.querySizes(typeWord, outputSize, inputSize) != DecoderOk) __builtin_trap();
  EngineCallbacks cb;
  cb.alloc = fuzzAlloc;
  cb.free = fuzzFree;
  DecoderHeader* dec = nullptr;
  if (ops.createDecoder(cb, outputSize, typeWord, &dec) != DecoderOk) return 0;
  // Exact-size buffers, so that AddressSanitizer sees any read past the data.
  std::vector<uint8_t> output(outputSize);
  size_t at = 1;
  while (at + 5 <= size) {
    const uint8_t flags = data[at];
    size_t csize = data[at + 1] | (data[at + 2] << 8);
    uint32_t count = (data[at + 3] | (data[at + 4] << 8)) % 32769u;
    at += 5;
    if (csize > size - at) csize = size - at;
    if (csize > inputSize) csize = inputSize;
    std::vector<uint8_t> input(data + at, data + at + csize);
    at += csize;
    if (flags & 1) ops.resetDecoder(dec);
    const uint32_t want = count;
    const int status = ops.decodeBlock(dec, input.data(), static_cast<uint32_t>(input.size()),
                                       output.data(), count);
    if (status == DecoderOk && count != want) __builtin_trap();
    if (status != DecoderOk && count != 0) __builtin_trap();
  }
  if (ops.destroyDecoder(dec) != DecoderOk) __builtin_trap();
  return 0;
}
