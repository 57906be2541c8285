// The CAST-128 cipher engine and its two ways of making a key.
//
// A text key is MD5(text bytes up to the first zero byte, then the salt) fed
// straight into the digest, so no buffer bounds the text's length. A key-file
// key is MD5 over the file's contents followed by the text name + extension +
// length + checksum, where name and extension are the code page 932 spelling
// of the last path component and length and checksum are plain decimal
// numbers. The file is
// read in `kKeyFileChunk` pieces through a buffer that wipes itself; the digest
// and every copy of the key are wiped before the call returns. A file that
// does not open, is empty, or fails while it is read (a folder, an I/O error)
// installs nothing: a key made from part of a file could only be a wrong key.
// The length is written in full; below 4 GiB that is the familiar 32-bit
// decimal.
//
// Neither set-key operation touches the chaining register: one engine carries
// one stream, whatever keys it is given on the way.
#include "crypto/cipher_engine.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "common/secure_buffer.h"
#include "common/stdio_file.h"
#include "crypto/file_checksum.h"
#include "platform/codepage.h"
#include "platform/dbcs_path.h"
#include "platform/file_info.h"

namespace pel::crypto {
namespace {

constexpr size_t kMaxNamePart = 255;

// Rounds `length` up to whole blocks; false when it does not fit `capacity`.
bool roundToBlocks(size_t length, size_t capacity, size_t& rounded) {
  if (length == 0 || length > capacity) return false;
  rounded = (length + 7) & ~size_t(7);
  return rounded >= length && rounded <= capacity;
}

}  // namespace

Bytes productIdKeyText(std::string_view identifier) {
  Bytes text(kProductIdPrefix);
  text.append(identifier);
  return text;
}

KeyFileNameParts splitKeyFilePath(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  // "/" is never the second byte of a code page 932 character; "\\" may be,
  // in a name that is not UTF-8.
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const std::ptrdiff_t backslash = platform::isUtf8(path) ? std::ptrdiff_t(path.rfind('\\'))
                                                          : platform::findLastChar(path, '\\');
  if (backslash >= 0) path.remove_prefix(size_t(backslash) + 1);
  KeyFileNameParts parts;
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) {
    parts.name = std::string(path);
  } else {
    parts.name = std::string(path.substr(0, dot));
    parts.extension = std::string(path.substr(dot));
  }
  return parts;
}

void Cast128Engine::installKey(const Md5Value& key) {
  cbc_.expandKey(key.data(), key.size());
  keySet_ = true;
}

bool Cast128Engine::setKeyFromText(std::string_view text, int option) {
  keyOption_ = option;
  text = text.substr(0, text.find('\0'));  // the text ends at a zero byte
  Md5Digest digest;
  digest.update(text);
  digest.update(kKeySalt);
  Md5Value key = digest.finalize();
  installKey(key);
  secureZero(key.data(), key.size());
  return true;
}

bool Cast128Engine::setKeyFromFile(const std::string& path, int option) {
  keyOption_ = option;
  try {
    // The name and extension as they would be spelled on the archive's
    // system: a UTF-8 name is converted; a name that is not UTF-8 is taken to
    // be code page 932 already and used as it stands.
    KeyFileNameParts parts = splitKeyFilePath(path);
    std::optional<std::string> name = std::move(parts.name);
    std::optional<std::string> extension = std::move(parts.extension);
    if (platform::isUtf8(*name + *extension)) {
      name = platform::utf8ToCp932(*name);
      extension = platform::utf8ToCp932(*extension);
    }
    if (!name || !extension) return false;
    if (name->size() > kMaxNamePart) name->resize(kMaxNamePart);
    if (extension->size() > kMaxNamePart) extension->resize(kMaxNamePart);

    StdioFile file;
    // A FIFO or device would block or never end: only a regular file makes a key.
    if (!platform::openRegularFile(file, path)) return false;
    int64_t length = -1;
    if (file.seekFromEnd(0)) length = file.tell();
    if (length <= 0 || !file.seek(0)) {
      file.close();
      return false;
    }

    Md5Digest digest;
    FileChecksum16 checksum;
    SecureBuffer chunk(kKeyFileChunk);
    for (size_t got; (got = file.read(chunk.data(), chunk.size())) > 0;) {
      digest.update(chunk.data(), got);
      checksum.update(chunk.data(), got);
    }
    // A read that fails (a folder, an I/O error) would make a key from part of
    // the contents, which can only be a wrong key: refuse instead.
    const bool readFailed = file.failed();
    file.close();
    if (readFailed) return false;

    // name, extension, length and checksum in decimal, no separators.
    const std::string numbers =
        std::to_string(uint64_t(length)) + std::to_string(unsigned(checksum.currentValue()));
    digest.update(*name);
    digest.update(*extension);
    digest.update(numbers);
    Md5Value key = digest.finalize();
    installKey(key);
    secureZero(key.data(), key.size());
    return true;
  } catch (...) {
    return false;
  }
}

bool Cast128Engine::decrypt(std::span<uint8_t> buffer, size_t& length) {
  size_t rounded = 0;
  if (!roundToBlocks(length, buffer.size(), rounded)) return false;
  // Cipher text missing up to the block boundary counts as zeros.
  std::fill(buffer.begin() + ptrdiff_t(length), buffer.begin() + ptrdiff_t(rounded), uint8_t(0));
  cbc_.decrypt(buffer.data(), buffer.data(), rounded);
  length = rounded;
  return true;
}

bool Cast128Engine::encrypt(std::span<uint8_t> buffer, size_t& length) {
  size_t rounded = 0;
  if (!roundToBlocks(length, buffer.size(), rounded)) return false;
  std::fill(buffer.begin() + ptrdiff_t(length), buffer.begin() + ptrdiff_t(rounded), uint8_t(0));
  cbc_.encrypt(buffer.data(), buffer.data(), rounded);
  length = rounded;
  return true;
}

}  // namespace pel::crypto
