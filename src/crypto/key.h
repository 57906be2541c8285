// The key a user gives, as one small value, and the one place where it is
// made from what was typed.
//
// Three sources: a key text, a product identifier (the key text is then
// "ProductID:" followed by the identifier) and a key file. Typed texts arrive
// as UTF-8 and are hashed as code page 932 bytes; a character that code page
// cannot write refuses the key rather than being changed. A key-file path is
// kept as given (a native path).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/bytes.h"
#include "crypto/cipher_engine.h"

namespace pel::crypto {

// The values are the indexes of the dialog's key-source list.
enum class KeySource : uint32_t { Text = 0, KeyFile = 1, ProductId = 2 };

struct Key {
  KeySource source = KeySource::Text;
  // Text and ProductId: the code page 932 key text as hashed (for ProductId
  // with its "ProductID:" prefix). KeyFile: the file's native path.
  Bytes text;
};

// From a typed text (UTF-8), or for KeyFile a native path. nullopt when a
// text holds a character code page 932 cannot write.
std::optional<Key> makeKey(KeySource source, std::string_view typed);

// What a key source is called in messages: "key", "key file", "product identifier".
const char* keySourceName(KeySource source);

// Installs `key` into `engine`; false when it cannot be made (a key file that
// does not open, is empty or is misnamed).
bool installKey(CipherEngine& engine, const Key& key);

}  // namespace pel::crypto
