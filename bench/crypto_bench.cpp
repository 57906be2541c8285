// Cryptography kernels side by side with their peers, in one run:
//  - CAST-128-CBC decryption in 20,480-byte calls (the unit of the decode
//    job) against OpenSSL's EVP CAST5-CBC on the same data;
//  - MD5 against OpenSSL's MD5;
//  - the 16-bit file checksum against a byte-at-a-time table loop (the same
//    object's reference path) and, for scale, zlib's crc32.
// Compare the bytes_per_second columns of each pair.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "crypto/cipher_engine.h"
#include "crypto/file_checksum.h"
#include "crypto/md5.h"

namespace {

// One 20,480-byte size serves as the unit of every cipher and checksum pass and as the middle MD5
// argument, so their bytes_per_second figures describe the same call size.
constexpr size_t kChunk = 20480;

std::vector<uint8_t> randomData(size_t n) {
  // The fixed seed gives every benchmark, in every run, the same input bytes, whichever order the
  // benchmarks run in.
  std::mt19937 rng(42);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Only the OpenSSL side uses this key and kStreamIv; the Pel engine is keyed from text, so the two
// sides' outputs are never compared, only their speed.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kStreamIv[8] = {'E', 'L', 'D', 0, 'T', 'O', 'R', 'V'};

void Cast128CbcDecrypt_Pel(benchmark::State& state) {
  std::vector<uint8_t> data = randomData(kChunk);
  pel::crypto::Cast128Engine engine;
  engine.setKeyFromText("benchmark", 0);
  for (auto _ : state) {
    size_t length = kChunk;
    engine.decrypt(data, length);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}
BENCHMARK(Cast128CbcDecrypt_Pel);

void Cast128CbcDecrypt_OpenSsl(benchmark::State& state) {
  // Both loads are static, so they happen once per process however often the benchmark is
  // repeated. Loading "legacy" explicitly stops OpenSSL from loading "default" on its own, so both
  // are loaded here.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  // With either provider missing, fetching is skipped and the benchmark reports an error instead
  // of running.
  EVP_CIPHER* cipher = legacy && base ? EVP_CIPHER_fetch(nullptr, "CAST5-CBC", nullptr) : nullptr;
  if (!cipher) {
    state.SkipWithError("OpenSSL CAST5-CBC (legacy provider) not available");
    return;
  }
  std::vector<uint8_t> data = randomData(kChunk), out(kChunk + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex2(ctx, cipher, kKey, kStreamIv, nullptr);
  // Without padding, DecryptUpdate hands back all 2,560 eight-byte blocks of each call instead of
  // holding the last block for a final call.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The context is set up once, so the CBC chain runs on across iterations as one continuous
  // stream.
  for (auto _ : state) {
    int n = 0;
    EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), int(kChunk));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}
BENCHMARK(Cast128CbcDecrypt_OpenSsl);

void Md5_Pel(benchmark::State& state) {
  const std::vector<uint8_t> data = randomData(size_t(state.range(0)));
  for (auto _ : state) {
    // A fresh digest each pass puts setup and finalization in the timing, matching OpenSSL's init,
    // update and final below.
    pel::crypto::Md5Digest digest;
    digest.update(data.data(), data.size());
    benchmark::DoNotOptimize(digest.finalize());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// 64 bytes shows per-call overhead, 1 MiB the bulk rate.
BENCHMARK(Md5_Pel)->Arg(64)->Arg(kChunk)->Arg(1 << 20);

void Md5_OpenSsl(benchmark::State& state) {
  const std::vector<uint8_t> data = randomData(size_t(state.range(0)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_md5();
  for (auto _ : state) {
    unsigned char out[16];
    unsigned int n = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &n);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  EVP_MD_CTX_free(ctx);
}
BENCHMARK(Md5_OpenSsl)->Arg(64)->Arg(kChunk)->Arg(1 << 20);

void Checksum16_Pel(benchmark::State& state) {
  const std::vector<uint8_t> data = randomData(kChunk);
  pel::crypto::FileChecksum16 checksum;
  for (auto _ : state) benchmark::DoNotOptimize(checksum.update(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}
BENCHMARK(Checksum16_Pel);

// The portable sixteen-bytes-a-step path alone: pieces below the length at
// which folding takes over, as on a processor without carry-less multiply.
void Checksum16_PelSlice16(benchmark::State& state) {
  const std::vector<uint8_t> data = randomData(kChunk);
  // 20,480 bytes make 85 pieces of 240 and a last piece of 80, which std::min cuts to size.
  constexpr size_t kPiece = 240;
  pel::crypto::FileChecksum16 checksum;
  for (auto _ : state) {
    for (size_t done = 0; done < data.size(); done += kPiece)
      checksum.update(data.data() + done, std::min(kPiece, data.size() - done));
    // The value is read once per pass, after every piece has been added.
    benchmark::DoNotOptimize(checksum.currentValue());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}
BENCHMARK(Checksum16_PelSlice16);

void Checksum16_BytewiseTable(benchmark::State& state) {
  const std::vector<uint8_t> data = randomData(kChunk);
  pel::crypto::FileChecksum16 checksum;
  for (auto _ : state) benchmark::DoNotOptimize(checksum.updateBytewise(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}
BENCHMARK(Checksum16_BytewiseTable);

void Crc32_Zlib(benchmark::State& state) {
  const std::vector<uint8_t> data = randomData(kChunk);
  // crc32 with a null buffer returns zlib's starting value; the result is then carried through
  // every iteration, so each call extends one long stream.
  uLong crc = crc32(0, nullptr, 0);
  for (auto _ : state) {
    crc = crc32(crc, data.data(), uInt(data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
}
BENCHMARK(Crc32_Zlib);

}  // namespace

// The macro supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
