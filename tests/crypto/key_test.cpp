// crypto::makeKey: typed texts become code page 932 key texts, a product
// identifier gets its prefix, a key-file path stays as given, and a character
// code page 932 cannot write refuses the key.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "crypto/key.h"

namespace pel::crypto {
namespace {

TEST(MakeKey, KeyTextsPerSource) {
  struct Case {
    KeySource source;
    std::string typed;
    std::optional<std::string> text;  // nullopt: refused
  };
  const Case cases[] = {
      {KeySource::Text, "secret", "secret"},
      {KeySource::Text, "", ""},
      {KeySource::Text, "鍵", "\x8C\xAE"},
      {KeySource::Text, "caf\xC3\xA9", std::nullopt},  // U+00E9 has no code page 932 form
      {KeySource::ProductId, "12345-OEM", "ProductID:12345-OEM"},
      {KeySource::ProductId, "\xF0\x9F\x94\x91", std::nullopt},
      {KeySource::KeyFile, "/tmp/caf\xC3\xA9.key", "/tmp/caf\xC3\xA9.key"},
  };
  for (const Case& c : cases) {
    const std::optional<Key> key = makeKey(c.source, c.typed);
    ASSERT_EQ(key.has_value(), c.text.has_value()) << c.typed;
    if (!key) continue;
    EXPECT_EQ(key->source, c.source);
    EXPECT_EQ(key->text, *c.text) << c.typed;
  }
}

}  // namespace
}  // namespace pel::crypto
