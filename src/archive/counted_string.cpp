/*
 * Reads, decodes and writes CountedStrings. readCountedString takes one from a bounded
 * PayloadReader and throws on a short file. decodeCountedString parses one from a byte span and
 * reports how many bytes it used. The two encoders write either the prefix form asked for or the
 * shortest one. Reading and decoding both cut the value at the first zero byte, yet consume every
 * counted byte.
 */
#include "archive/counted_string.h"

#include <cstring>
#include <stdexcept>

#include "archive/payload_reader.h"

namespace pel::archive {
namespace {

// The value of a CountedString: its bytes up to the first zero byte.
void assignUpToZero(const uint8_t* bytes, size_t length, Bytes& out) {
  const void* zero = std::memchr(bytes, 0, length);
  // With the bytes {'a','b',0,'c'} and length 4, memchr finds the zero at offset 2, so the value
  // is "ab".
  const size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - bytes) : length;
  out.assign(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

void readCountedString(PayloadReader& in, Bytes& out) {
  // The escapes chain: a first byte of 0xFF leads to a u16, and a u16 of 0xFFFF leads to a u32. A
  // 300-byte string therefore starts 0xFF 0x2C 0x01.
  uint32_t length = in.readU8("counted string length");
  if (length == 0xFF) {
    length = in.readU16("counted string length");
    if (length == 0xFFFF) length = in.readU32("counted string length");
  }
  // Checked before any memory is taken: a length past the end of the file is
  // a damaged file, not a request for four gigabytes.
  in.require(length, "counted string");
  // The whole counted length is read even though only the part before a zero is kept, so the
  // reader ends up just past the string.
  Bytes raw(length, '\0');
  if (length > 0) in.read(raw.data(), length, "counted string");
  assignUpToZero(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), out);
}

std::optional<size_t> decodeCountedString(std::span<const uint8_t> bytes, Bytes& out) {
  size_t pos = 0;
  if (bytes.size() < 1) return std::nullopt;
  uint64_t length = bytes[0];
  pos = 1;
  if (length == 0xFF) {
    if (bytes.size() < pos + 2) return std::nullopt;
    length = loadLe16(bytes.data() + pos);
    pos += 2;
    if (length == 0xFFFF) {
      if (bytes.size() < pos + 4) return std::nullopt;
      length = loadLe32(bytes.data() + pos);
      pos += 4;
    }
  }
  // This subtraction cannot wrap, because each check above keeps pos within bytes.size().
  if (length > bytes.size() - pos) return std::nullopt;
  assignUpToZero(bytes.data() + pos, size_t(length), out);
  // For {3,'a',0,'b'} the value is "a" and the result is 4: one prefix byte plus three counted
  // bytes.
  return pos + size_t(length);
}

Bytes encodeCountedString(const Bytes& value, CountedForm form) {
  Bytes out;
  uint8_t prefix[7];
  size_t n = 0;
  switch (form) {
    case CountedForm::Short:
      // A length of exactly 0xFF cannot use the short form, because that byte announces a u16. In
      // the same way, 0xFFFF in the u16 form announces a u32.
      if (value.size() >= 0xFF) throw std::length_error("counted string too long for one byte");
      prefix[0] = uint8_t(value.size());
      n = 1;
      break;
    case CountedForm::Word:
      if (value.size() >= 0xFFFF) throw std::length_error("counted string too long for a u16");
      prefix[0] = 0xFF;
      storeLe16(prefix + 1, uint16_t(value.size()));
      n = 3;
      break;
    case CountedForm::Long:
      if (value.size() > 0xFFFFFFFFu) throw std::length_error("counted string too long");
      prefix[0] = 0xFF;
      storeLe16(prefix + 1, 0xFFFF);
      storeLe32(prefix + 3, uint32_t(value.size()));
      n = 7;
      break;
  }
  out.reserve(n + value.size());
  out.append(reinterpret_cast<const char*>(prefix), n);
  out.append(value);
  return out;
}

Bytes encodeCountedString(const Bytes& value) {
  // Lengths of 254, 255 and 65535 bytes get a 1-, 3- and 7-byte prefix respectively.
  if (value.size() < 0xFF) return encodeCountedString(value, CountedForm::Short);
  if (value.size() < 0xFFFF) return encodeCountedString(value, CountedForm::Word);
  return encodeCountedString(value, CountedForm::Long);
}

}  // namespace pel::archive
