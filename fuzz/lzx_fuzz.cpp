// libFuzzer target for the LZX decoder, driven through its operation set as
// the cabinet engine drives it.
//
// Input: the first byte picks the window exponent (15 + byte % 7). Then
// frames, each as a 5-byte header and its data: flags (bit 0: reset the
// decoder first, as at a folder start), compressed size (u16 LE, cut to what
// is left and to the input buffer's size), uncompressed size (u16 LE, taken
// modulo 32769). Seeds are the LZX folders of the shared cabinet fixtures
// written in this form, one file per folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cab/decoder.h"

namespace {

void* fuzzAlloc(uint32_t size) {
  return std::malloc(size ? size : 1);
}
void fuzzFree(void* p) {
  std::free(p);
}

}  // namespace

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
  if (ops.createDecoder(cb, outputSize, typeWord, 1, &dec) != DecoderOk) return 0;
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
