/*
 * Generates deterministic inputs for the encoder tests and decodes encoded folders to check them.
 * Each generator seeds its own std::mt19937, so a size and seed always give the same bytes, and
 * mixedData concatenates the others part by part. decodeFolder sizes its buffers through
 * querySizes, creates one decoder with malloc-backed callbacks, decodes the frames in order and
 * destroys the decoder before returning.
 */
#include "encoder_test_support.h"

#include <cstdlib>
#include <cstring>
#include <random>

namespace pel::cab::enctest {

namespace {

void* testAlloc(uint32_t size) {
  return std::malloc(size ? size : 1);
}
void testFree(void* p) {
  std::free(p);
}

}  // namespace

Bytes textData(size_t size, uint32_t seed) {
  static const char* words[] = {"the ",    "cabinet ", "folder ", "window ", "match ",
                                "offset ", "length ",  "tree ",   "block ",  "frame ",
                                "data\n",  "of ",      "and ",    "a ",      "0123456789 "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    // About one step in 13, once past 100 bytes, copies 8 to 67 bytes from 1 to 20000 bytes back;
    // when the length exceeds the distance it rereads bytes it has just appended, which makes a
    // run.
    if (rng() % 13 == 0 && out.size() > 100) {
      // Repeat a recent phrase.
      const size_t len = 8 + rng() % 60;
      const size_t back = 1 + rng() % std::min<size_t>(out.size(), 20000);
      const size_t from = out.size() - back;
      for (size_t i = 0; i < len && out.size() < size; ++i) out.push_back(out[from + i]);
    } else {
      out += words[rng() % 15];
    }
  }
  out.resize(size);
  return out;
}

Bytes callData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const uint32_t r = rng() % 8;
    if (r < 3) {
      out.push_back(char(0xE8));
      // The target lies in -3047..2047 and is written little-endian after the 0xE8.
      const int32_t target = int32_t(rng() % 4096) - 2048 - int32_t(out.size() % 1000);
      for (int i = 0; i < 4; ++i) out.push_back(char(uint8_t(uint32_t(target) >> (8 * i))));
    } else if (r < 5) {
      static const char ops[] = "\x55\x48\x89\xe5\x48\x83\xec\x10\x89\x7d\xfc\x8b\x45\xfc\xc3";
      out.append(ops, 1 + rng() % 15);
    } else {
      out.push_back(char(rng() & 0xFF));
    }
  }
  out.resize(size);
  return out;
}

Bytes randomData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size, '\0');
  for (auto& c : out) c = char(rng() & 0xFF);
  return out;
}

Bytes mixedData(size_t size, uint32_t seed) {
  Bytes out;
  uint32_t part = 0;
  while (out.size() < size) {
    // Parts are 20000 to 69999 bytes, cut to what remains; seed 0 gives 20000 for part 0 and 24729
    // for part 1.
    const size_t n =
        std::min<size_t>(size - out.size(), 20000 + (seed * 7919 + part * 104729) % 50000);
    switch ((seed + part) % 5) {
      case 0:
        out += textData(n, seed + part);
        break;
      case 1:
        out += callData(n, seed + part);
        break;
      case 2:
        out += randomData(n, seed + part);
        break;
      case 3:
        out += Bytes(n, char('a' + part % 26));
        break;
      default:
        // This case always uses the plain seed, so such a part begins with the same bytes as any
        // earlier part of this case.
        out += textData(n, seed);
        break;  // repeats an earlier part
    }
    ++part;
  }
  return out;
}

std::optional<Bytes> decodeFolder(const DecoderOps& ops, uint16_t typeWord, const Folder& folder) {
  uint32_t outSize = 32768, inSize = 0;
  if (ops.querySizes(typeWord, outSize, inSize) != DecoderOk) return std::nullopt;
  EngineCallbacks cb;
  cb.alloc = testAlloc;
  cb.free = testFree;
  DecoderHeader* d = nullptr;
  if (ops.createDecoder(cb, outSize, typeWord, &d) != DecoderOk) return std::nullopt;
  Bytes result;
  bool ok = true;
  std::vector<uint8_t> in(inSize), out(outSize);
  for (size_t i = 0; i < folder.frames.size() && ok; ++i) {
    const Bytes& f = folder.frames[i];
    if (f.size() > inSize) {
      ok = false;
      break;
    }
    std::memcpy(in.data(), f.data(), f.size());
    // count goes in as the expected size and must come back unchanged; sizes needs an entry for
    // every frame.
    uint32_t count = folder.sizes[i];
    if (ops.decodeBlock(d, in.data(), uint32_t(f.size()), out.data(), count) != DecoderOk ||
        count != folder.sizes[i]) {
      ok = false;
      break;
    }
    result.append(reinterpret_cast<const char*>(out.data()), count);
  }
  // Runs after success and after any failed frame alike.
  ops.destroyDecoder(d);
  if (!ok) return std::nullopt;
  return result;
}

}  // namespace pel::cab::enctest
