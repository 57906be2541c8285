// The cipher engine: one key, one CBC stream.
//
// `CipherEngine` is what the reader and the writer see; `Cast128Engine` is its
// one implementation. A key is made in one of two ways:
//  - from a text: MD5 over the text's bytes followed directly by the salt
//    "Quorvalen" (no separator, no terminator, no change of case or code
//    page). The product-identifier source is a text too, "ProductID:"
//    followed by the identifier (`productIdKeyText`).
//  - from a key file: MD5 over the file's contents, then over the text made of
//    the path's name part, its extension part (from the last dot, dot
//    included), the file's length in decimal and the file's 16-bit checksum in
//    decimal. The folder (and a leading drive) does not count; the name and
//    extension are taken as code page 932 bytes.
// Key texts are code page 932 byte strings of any length.
//
// The engine does not judge a key: the caller deciphers the key-check block
// and compares. Set-key operations report true/false and never throw; the
// chaining register survives a change of key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "crypto/cast128.h"
#include "crypto/md5.h"

namespace pel::crypto {

inline constexpr std::string_view kKeySalt = "Quorvalen";
inline constexpr std::string_view kProductIdPrefix = "ProductID:";
// Key files are read in pieces of this size.
inline constexpr size_t kKeyFileChunk = 20480;

// The key text of the product-identifier source: "ProductID:" + identifier.
Bytes productIdKeyText(std::string_view identifier);

// The parts of a key-file path that enter the key: a leading drive ("E:") and
// everything up to the last backslash or "/" are dropped; the extension runs from
// the last "." of the rest (dot included), the name is what precedes it. Works
// on the path's bytes as given: in a UTF-8 name no separator byte hides inside
// a character; in a name that is not UTF-8 (code page 932 bytes) a "\" that
// is the second byte of a double-byte character is no separator. Each part is
// cut to 255 bytes after conversion to code page 932.
struct KeyFileNameParts {
  std::string name;
  std::string extension;
};
KeyFileNameParts splitKeyFilePath(std::string_view path);

class CipherEngine {
 public:
  virtual ~CipherEngine() = default;

  // Makes the key from a code page 932 text, which ends at its first zero
  // byte if it holds one. Returns true.
  virtual bool setKeyFromText(std::string_view text, int option) = 0;
  // Makes the key from the file at `path` (a file-system path, UTF-8 on
  // Linux; a file name that is not UTF-8 is taken as code page 932 bytes).
  // False when the file does not open, is empty, or its UTF-8 name or
  // extension cannot be written in code page 932; nothing is installed then.
  virtual bool setKeyFromFile(const std::string& path, int option) = 0;

  // Deciphers the first `length` bytes of `buffer` in place, continuing the
  // chain. A partial last block is completed with zero bytes of cipher text;
  // `length` comes back rounded up to a multiple of 8. Returns false and
  // changes nothing when `length` is 0 or the rounded length exceeds
  // `buffer.size()`.
  virtual bool decrypt(std::span<uint8_t> buffer, size_t& length) = 0;
  // The writer's counterpart: enciphers in place with zero-padded plain text,
  // under the same rules.
  virtual bool encrypt(std::span<uint8_t> buffer, size_t& length) = 0;

  // The chaining register: the cipher-text block before the next one. A
  // reader that must decipher a stretch again saves it where the stretch
  // starts and puts it back before it reads the cipher text once more.
  virtual Cast128Block chainState() const = 0;
  virtual void restoreChainState(const Cast128Block& value) = 0;

  bool keySet() const { return keySet_; }
  int keyOption() const { return keyOption_; }

 protected:
  CipherEngine() = default;
  CipherEngine(const CipherEngine&) = delete;
  CipherEngine& operator=(const CipherEngine&) = delete;

  bool keySet_ = false;
  int keyOption_ = 1;
};

class Cast128Engine final : public CipherEngine {
 public:
  Cast128Engine() = default;
  ~Cast128Engine() override = default;

  bool setKeyFromText(std::string_view text, int option) override;
  bool setKeyFromFile(const std::string& path, int option) override;
  bool decrypt(std::span<uint8_t> buffer, size_t& length) override;
  bool encrypt(std::span<uint8_t> buffer, size_t& length) override;

  Cast128Block chainState() const override { return cbc_.chainRegister(); }
  void restoreChainState(const Cast128Block& value) override { cbc_.setChainRegister(value); }

  const Cast128Block& chainRegister() const { return cbc_.chainRegister(); }

 private:
  void installKey(const Md5Value& key);

  Cast128Cbc cbc_;
};

}  // namespace pel::crypto
