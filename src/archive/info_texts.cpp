#include "archive/info_texts.h"

#include <stdexcept>
#include <string>

#include "platform/codepage.h"

namespace pel::archive::texts {
namespace {

// Every literal here is representable in code page 932; a failure would be a
// broken converter, which must not pass silently.
Bytes toCp932(std::string_view utf8) {
  auto converted = platform::utf8ToCp932(utf8);
  if (!converted) throw std::runtime_error("code page 932 conversion is unavailable");
  return *converted;
}

}  // namespace

const Bytes& damaged() {
  static const Bytes text = toCp932(kDamagedUtf8);
  return text;
}
const Bytes& title() {
  static const Bytes text = toCp932(kTitleUtf8);
  return text;
}
const Bytes& notSplit() {
  static const Bytes text = toCp932(kNotSplitUtf8);
  return text;
}
Bytes split(uint32_t parts) {
  static const Bytes suffix = toCp932(kSplitFormatUtf8.substr(2));  // after "%u"
  return std::to_string(parts) + suffix;
}
const Bytes& hintHeading() {
  static const Bytes text = toCp932(kHintHeadingUtf8);
  return text;
}
const Bytes& noHint() {
  static const Bytes text = toCp932(kNoHintUtf8);
  return text;
}
const Bytes& listWithheld() {
  static const Bytes text = toCp932(kListWithheldUtf8);
  return text;
}
const Bytes& listHeading() {
  static const Bytes text = toCp932(kListHeadingUtf8);
  return text;
}

}  // namespace pel::archive::texts
