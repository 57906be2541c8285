// See failure_detail.h.
#include "decode/failure_detail.h"

#include <cstdio>

namespace pel::decode {

std::string hexValue(unsigned long long value, int digits) {
  char text[24];
  // Pads with leading zeros to at least `digits` uppercase hex digits and never cuts a longer
  // value: (0x1A, 4) gives "001A".
  std::snprintf(text, sizeof text, "%0*llX", digits, value);
  return text;
}

std::string FailureDetail::describe() const {
  std::string line;
  auto place = [&line](const char* what, size_t number, const std::string& name) {
    if (!line.empty()) line += ", ";
    line += what;
    line += ' ';
    line += std::to_string(number);
    if (!name.empty()) line += " (" + name + ")";
  };
  if (volume) place("volume", *volume, volumeName);
  if (entry) place("entry", *entry, entryName);
  // With volume 2 named "a.exe", field "checksum", found "1234" and expected "ABCD", the line
  // reads "volume 2 (a.exe): checksum 1234, expected ABCD".
  if (!line.empty()) line += ": ";
  line += field;
  if (!found.empty()) line += " " + found;
  if (!expected.empty()) line += (found.empty() ? " expected " : ", expected ") + expected;
  // The reason follows the field after ": ", or stands alone when the field is empty.
  if (!reason.empty()) line += (field.empty() ? "" : ": ") + reason;
  return line;
}

}  // namespace pel::decode
