/*
 * Turns what the user typed into a Key and installs it in a cipher engine. A key-file path passes
 * through unchanged, while a text or product identifier is first converted from UTF-8 to code page
 * 932. A text that will not convert gives no key.
 */
#include "crypto/key.h"

#include "platform/codepage.h"

namespace pel::crypto {

std::optional<Key> makeKey(KeySource source, std::string_view typed) {
  if (source == KeySource::KeyFile) return Key{source, Bytes(typed)};
  std::optional<Bytes> cp932 = platform::utf8ToCp932(typed);
  if (!cp932) return std::nullopt;
  return Key{source, source == KeySource::ProductId ? productIdKeyText(*cp932) : std::move(*cp932)};
}

const char* keySourceName(KeySource source) {
  switch (source) {
    case KeySource::KeyFile:
      return "key file";
    case KeySource::ProductId:
      return "product identifier";
    case KeySource::Text:
      break;
  }
  // Text, and any value outside the enum, falls through to the plain name.
  return "key";
}

bool installKey(CipherEngine& engine, const Key& key) {
  return key.source == KeySource::KeyFile ? engine.setKeyFromFile(key.text, 0)
                                          : engine.setKeyFromText(key.text, 0);
}

}  // namespace pel::crypto
