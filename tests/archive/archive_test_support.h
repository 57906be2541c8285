// Helpers of the archive tests: a private temporary folder, byte-by-byte
// fixture building, and a reference CBC stream made with OpenSSL, so that
// hand-built fixtures share no code with the project's writer or cipher.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/provider.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform_test_support.h"

namespace pel::testing {

using ByteVec = std::vector<uint8_t>;

// $TMPDIR points at a fresh, private folder for the life of the object, so a
// test can prove that no "PEL" file is left behind.
class PrivateTmpdir {
 public:
  PrivateTmpdir() {
    const char* old = std::getenv("TMPDIR");
    hadOld_ = old != nullptr;
    if (old) saved_ = old;
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~PrivateTmpdir() {
    if (hadOld_)
      ::setenv("TMPDIR", saved_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  const std::string& path() const { return folder_.path(); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_.path()))
      names.push_back(e.path().filename().string());
    return names;
  }

 private:
  ScratchFolder folder_;
  std::string saved_;
  bool hadOld_ = false;
};

// CRC-16/MCRF4XX one bit at a time: the volume checksum, written out here
// independently of the project's table-driven one.
inline uint16_t referenceChecksum(const uint8_t* p, size_t n, uint16_t crc = 0xFFFF) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
  }
  return crc;
}

// Appends little-endian fields and counted strings to a byte vector.
class Bytes8 {
 public:
  Bytes8& u8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Bytes8& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Bytes8& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  Bytes8& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  Bytes8& raw(const std::string& s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes8& raw(const ByteVec& v) {
    b_.insert(b_.end(), v.begin(), v.end());
    return *this;
  }
  // Counted string in the shortest form.
  Bytes8& counted(const std::string& s) {
    if (s.size() < 0xFF) return u8(uint8_t(s.size())).raw(s);
    if (s.size() < 0xFFFF) return u8(0xFF).u16(uint16_t(s.size())).raw(s);
    return u8(0xFF).u16(0xFFFF).u32(uint32_t(s.size())).raw(s);
  }
  // Counted string in the u32 form, whatever its length.
  Bytes8& countedLong(const std::string& s) {
    return u8(0xFF).u16(0xFFFF).u32(uint32_t(s.size())).raw(s);
  }
  // Counted string in the u16 form.
  Bytes8& countedWord(const std::string& s) { return u8(0xFF).u16(uint16_t(s.size())).raw(s); }
  size_t size() const { return b_.size(); }
  const ByteVec& bytes() const { return b_; }
  ByteVec& bytes() { return b_; }

 private:
  ByteVec b_;
};

// One CAST5-CBC stream through OpenSSL, keyed as the archive format keys it
// (MD5 of the key text and the salt) and started from the chaining value
// "ELD\0TORV". Encrypt or decrypt whole blocks, continuing the chain.
class ReferenceCbc {
 public:
  ReferenceCbc(const std::string& keyText, bool encrypt) {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    if (!legacy || !deflt) throw std::runtime_error("OpenSSL legacy provider unavailable");
    const std::string salted = keyText + "Quorvalen";
    unsigned char key[16];
    unsigned int keyLength = 0;
    EVP_Digest(salted.data(), salted.size(), key, &keyLength, EVP_md5(), nullptr);
    const unsigned char iv[8] = {'E', 'L', 'D', 0, 'T', 'O', 'R', 'V'};
    ctx_ = EVP_CIPHER_CTX_new();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "CAST5-CBC", nullptr);
    if (!ctx_ || !cipher) throw std::runtime_error("CAST5-CBC unavailable");
    EVP_CipherInit_ex2(ctx_, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx_, 16);
    EVP_CipherInit_ex2(ctx_, nullptr, key, iv, encrypt ? 1 : 0, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
    EVP_CIPHER_free(cipher);
  }
  ~ReferenceCbc() { EVP_CIPHER_CTX_free(ctx_); }
  ReferenceCbc(const ReferenceCbc&) = delete;
  ReferenceCbc& operator=(const ReferenceCbc&) = delete;

  ByteVec run(const ByteVec& in) {
    if (in.size() % 8 != 0) throw std::logic_error("whole blocks only");
    ByteVec out(in.size() + 8);
    int n = 0;
    EVP_CipherUpdate(ctx_, out.data(), &n, in.data(), int(in.size()));
    out.resize(size_t(n));
    return out;
  }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

inline const ByteVec& keyCheckConstant() {
  static const ByteVec k = {0x5D, 0x0E, 0x93, 0xC4, 0x27, 0xB1, 0x68, 0xFA};
  return k;
}

// A primary volume: stub, then `payload` (starting with the magic), then the
// data bytes, then the tail with a checksum over all bytes before it.
inline ByteVec primaryVolume(const ByteVec& stub, const ByteVec& payload, const ByteVec& data,
                             uint32_t* dataOffsetOut = nullptr) {
  ByteVec file = stub;
  file.insert(file.end(), payload.begin(), payload.end());
  const uint32_t dataOffset = uint32_t(file.size());
  file.insert(file.end(), data.begin(), data.end());
  const uint16_t crc = referenceChecksum(file.data(), file.size());
  Bytes8 tail;
  tail.raw(std::string("fill!!")).u32(dataOffset).u16(crc).u32(uint32_t(stub.size()));
  file.insert(file.end(), tail.bytes().begin(), tail.bytes().end());
  if (dataOffsetOut) *dataOffsetOut = dataOffset;
  return file;
}

inline void writeFile(const std::string& path, const ByteVec& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline ByteVec readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace pel::testing
