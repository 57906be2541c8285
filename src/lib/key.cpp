#include "lib/key_access.h"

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

std::optional<pel::Bytes> KeyAccess::keyText(const Key& key, std::string& why) {
  if (key.kind_ == Key::Kind::File) return pel::Bytes(key.value_);
  auto cp932 = pel::platform::utf8ToCp932(key.value_);
  if (!cp932) {
    why = key.kind_ == Key::Kind::Text
              ? "the key holds a character that code page 932 cannot write"
              : "the product identifier holds a character that code page 932 cannot write";
    return std::nullopt;
  }
  if (key.kind_ == Key::Kind::ProductId) return pel::crypto::productIdKeyText(*cp932);
  return *cp932;
}

}  // namespace pelmarine
