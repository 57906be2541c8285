/*
 * Builds the public Key values and turns them into the key the crypto code takes. Each factory
 * stores a kind and the raw text or path, and KeyAccess::key maps that kind to a KeySource and
 * calls makeKey. version() returns the PEL_VERSION string, which the build must define or
 * compilation stops.
 */
#include "lib/key_access.h"

#ifndef PEL_VERSION
#error "PEL_VERSION is defined by the build (CMakeLists.txt)"
#endif

namespace pelmarine {

const char* version() {
  return PEL_VERSION;
}

Key Key::fromText(std::string_view utf8) {
  return Key(Kind::Text, std::string(utf8));
}

Key Key::fromFile(std::string path) {
  return Key(Kind::File, std::move(path));
}

Key Key::fromProductId(std::string_view utf8) {
  return Key(Kind::ProductId, std::string(utf8));
}

std::optional<pel::crypto::Key> KeyAccess::key(const Key& key, std::string& why) {
  using pel::crypto::KeySource;
  const KeySource source = key.kind_ == Key::Kind::File        ? KeySource::KeyFile
                           : key.kind_ == Key::Kind::ProductId ? KeySource::ProductId
                                                               : KeySource::Text;
  std::optional<pel::crypto::Key> made = pel::crypto::makeKey(source, key.value_);
  if (!made) {
    why = std::string("the ") + pel::crypto::keySourceName(source) +
          " holds a character that code page 932 cannot write";
  }
  return made;
}

}  // namespace pelmarine
