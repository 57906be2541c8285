// What the implementation reads from a public Key.
#pragma once

#include <optional>
#include <string>

#include "common/bytes.h"
#include "crypto/cipher_engine.h"
#include "pelmarine/pelmarine.h"
#include "platform/codepage.h"

namespace pelmarine {

struct KeyAccess {
  static bool isFile(const Key& key) { return key.kind_ == Key::Kind::File; }
  // The key-making text: code page 932 key text, "ProductID:" and the
  // identifier, or the key file's path. Empty with `why` set when the text
  // cannot be written in code page 932.
  static std::optional<pel::Bytes> keyText(const Key& key, std::string& why);
};

}  // namespace pelmarine
