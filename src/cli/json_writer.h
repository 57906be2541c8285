// A small writer of one JSON document, for the --json listings.
//
// Values are written in order; the writer puts the commas and the two-space
// indentation. Strings are taken as UTF-8: control characters are escaped,
// and a byte that does not belong to a valid UTF-8 sequence becomes U+FFFD, so
// the document is valid whatever a name in an archive holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pel::cli {

class JsonWriter final {
 public:
  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // The name of the next member of the current object.
  void key(std::string_view name);
  void string(std::string_view utf8);
  void number(uint64_t value);
  void boolean(bool value);
  void null();

  // The document, ending in a line break once the outermost value is closed.
  const std::string& text() const { return out_; }

  static std::string quoted(std::string_view utf8);

 private:
  void open(char bracket);
  void close(char bracket);
  void beforeValue();
  void newline();

  std::string out_;
  struct Level {
    bool empty = true;
  };
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace pel::cli
