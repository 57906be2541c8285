// libFuzzer target for the MSZIP decoder, driven through its operation set as
// the cabinet engine drives it, with zlib's raw inflate as the reference.
//
// Input: data blocks, each as a u16 LE compressed size (cut to what is left
// and to the input buffer's size) and that many bytes. The blocks go to one
// decoder, one after another, into the same 32768-byte output buffer, which
// is the history of the next block. Each block is also inflated by zlib with
// the history the decoder sees as its dictionary (the buffer as it stood
// before the block, or in place the last block's output); whenever zlib ends
// the stream cleanly within 32768 bytes, the decoder must succeed with the
// same bytes.
//
// Seeds: with PEL_MSZIP_SEED_DIR set, the target writes a seed corpus of
// blocks made by the cabinet writer's MSZIP compressor into that folder and
// exits.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cab/decoder.h"
#include "cabwriter/cab_writer.h"

namespace {

using namespace pel::cab;

constexpr uint32_t kWindow = 32768;

void* fuzzAlloc(uint32_t size) {
  return std::malloc(size ? size : 1);
}
void fuzzFree(void* p) {
  std::free(p);
}

// zlib's output for `block` after "CK", or false when zlib does not end the
// stream cleanly within kWindow bytes.
bool zlibInflate(const std::vector<uint8_t>& block, const std::vector<uint8_t>& history,
                 std::vector<uint8_t>& out) {
  if (block.size() < 2 || block[0] != 'C' || block[1] != 'K') return false;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  bool ok = inflateSetDictionary(&z, history.data(), uInt(history.size())) == Z_OK;
  out.assign(kWindow + 1, 0);
  z.next_in = const_cast<Bytef*>(block.data() + 2);
  z.avail_in = uInt(block.size() - 2);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  ok = ok && inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out <= kWindow;
  out.resize(z.total_out);
  inflateEnd(&z);
  return ok;
}

void appendBlock(std::string& seed, const pel::Bytes& block) {
  seed.push_back(char(block.size() & 0xFF));
  seed.push_back(char(block.size() >> 8));
  seed += block;
}

void writeSeeds(const char* dir) {
  std::string data(3 * kWindow, '\0');
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = (x >> 16) % 3 ? "abcdefgh "[(x >> 20) % 9] : char(x >> 24);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  struct Seed {
    const char* name;
    size_t blockSize;
    unsigned blocks;
    int level;
  };
  const Seed seeds[] = {
      {"stored", 300, 1, 0},        {"fast", 5000, 1, 1},       {"default", 20000, 1, 6},
      {"best-tiny", 40, 1, 9},      {"history", kWindow, 3, 6}, {"history-fast", kWindow, 2, 1},
      {"short-then-full", 0, 2, 6},
  };
  for (const Seed& s : seeds) {
    std::string seed;
    size_t at = 0;
    for (unsigned b = 0; b < s.blocks; ++b) {
      const size_t n = s.blockSize ? s.blockSize : (b == 0 ? 1000 : kWindow);
      const size_t history = at < kWindow ? at : kWindow;
      appendBlock(seed, mszipCompressBlock(bytes + at, n, bytes + at - history, history, s.level));
      at += n;
    }
    // Each seed twice, one of odd length: both ways in (see below). A
    // trailing byte makes no block.
    for (int odd = 0; odd < 2; ++odd) {
      const std::string path =
          std::string(dir) + "/" + s.name + ((seed.size() & 1) == odd ? "" : "+");
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(seed.data(), 1, seed.size(), f);
        if ((seed.size() & 1) != odd) std::fputc(0, f);
        std::fclose(f);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("PEL_MSZIP_SEED_DIR")) {
    writeSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const DecoderOps& ops = mszipDecoderOps();
  uint32_t outputSize = kWindow, inputSize = 0;
  if (ops.querySizes(MethodMszip, outputSize, inputSize) != DecoderOk) __builtin_trap();
  EngineCallbacks cb;
  cb.alloc = fuzzAlloc;
  cb.free = fuzzFree;
  DecoderHeader* dec = nullptr;
  if (ops.createDecoder(cb, outputSize, MethodMszip, &dec) != DecoderOk) return 0;
  // Both ways in: through the caller's buffer (whose whole content is the
  // history) for even lengths, in place (the last block's output, zeros after
  // it) for odd ones.
  const bool inPlace = (size & 1) != 0 && ops.decodeBlockInPlace != nullptr;
  std::vector<uint8_t> output(outputSize, 0);
  std::vector<uint8_t> lastBlock(outputSize, 0);
  std::vector<uint8_t> history, expected;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t csize = data[at] | (data[at + 1] << 8);
    at += 2;
    if (csize > size - at) csize = size - at;
    if (csize > inputSize) csize = inputSize;
    // Exact size, so that AddressSanitizer sees any read past the data.
    std::vector<uint8_t> input(data + at, data + at + csize);
    at += csize;
    history = inPlace ? lastBlock : output;
    const bool reference = zlibInflate(input, history, expected);
    uint32_t count = outputSize;
    const uint8_t* produced = output.data();
    const int status =
        inPlace ? ops.decodeBlockInPlace(dec, input.data(), uint32_t(input.size()), output.data(),
                                         count, produced)
                : ops.decodeBlock(dec, input.data(), uint32_t(input.size()), output.data(), count);
    if (status == DecoderOk && count > outputSize) __builtin_trap();
    if (reference) {
      if (status != DecoderOk || count != expected.size()) __builtin_trap();
      if (std::memcmp(produced, expected.data(), count) != 0) __builtin_trap();
    }
    if (inPlace && status == DecoderOk) {
      lastBlock.assign(produced, produced + count);
      lastBlock.resize(outputSize, 0);
    }
  }
  if (ops.destroyDecoder(dec) != DecoderOk) __builtin_trap();
  return 0;
}
