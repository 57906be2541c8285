// Glob matching of names: see name_pattern.h.
#include "common/name_pattern.h"

#include <cstdint>

namespace pel {
namespace {

std::string withSlashes(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Length of the UTF-8 sequence that starts at `s[i]` (1 for a stray byte).
size_t charLength(std::string_view s, size_t i) {
  const uint8_t c = uint8_t(s[i]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

uint32_t codePoint(std::string_view s, size_t i, size_t n) {
  const uint8_t c = uint8_t(s[i]);
  if (n == 1) return c;
  uint32_t v = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) v = (v << 6) | (uint8_t(s[i + k]) & 0x3F);
  return v;
}

// Matches the set that starts at p[at] == '[' against the character `ch`.
// Returns the index just past the set, or npos when the set is not closed
// (then '[' is an ordinary character).
size_t matchSet(std::string_view p, size_t at, uint32_t ch, bool& matched) {
  size_t i = at + 1;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  while (i < p.size() && (p[i] != ']' || first)) {
    first = false;
    const size_t n = charLength(p, i);
    const uint32_t lo = codePoint(p, i, n);
    i += n;
    uint32_t hi = lo;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      const size_t m = charLength(p, i + 1);
      hi = codePoint(p, i + 1, m);
      i += 1 + m;
    }
    if (ch >= lo && ch <= hi) found = true;
  }
  if (i >= p.size()) return std::string_view::npos;
  matched = found != negate;
  return i + 1;
}

// Glob match of the whole of `name` against the whole of `p`.
bool globMatch(std::string_view p, std::string_view name) {
  size_t pi = 0, ni = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (ni < name.size()) {
    if (pi < p.size()) {
      const char c = p[pi];
      if (c == '*') {
        while (pi < p.size() && p[pi] == '*') ++pi;
        starP = pi;
        starN = ni;
        continue;
      }
      const size_t n = charLength(name, ni);
      if (c == '?') {
        pi += 1;
        ni += n;
        continue;
      }
      if (c == '[') {
        bool matched = false;
        const size_t next = matchSet(p, pi, codePoint(name, ni, n), matched);
        if (next != std::string_view::npos) {
          if (matched) {
            pi = next;
            ni += n;
            continue;
          }
        } else if (name[ni] == '[') {
          pi += 1;
          ni += 1;
          continue;
        }
      } else if (c == name[ni]) {
        pi += 1;
        ni += 1;
        continue;
      }
    }
    // Mismatch: let the last star take one more character.
    if (starP == std::string_view::npos) return false;
    starN += charLength(name, starN);
    ni = starN;
    pi = starP;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

NamePattern::NamePattern(std::string_view pattern) : text_(pattern), normal_(withSlashes(pattern)) {
  while (normal_.size() > 1 && normal_.back() == '/') normal_.pop_back();
}

bool NamePattern::selects(std::string_view rawName) const {
  if (normal_.empty()) return false;
  const std::string name = withSlashes(rawName);
  if (name == normal_ || globMatch(normal_, name)) return true;
  // A folder of the name: every proper prefix ending before a '/'.
  for (size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    const std::string_view folder(name.data(), slash);
    if (folder == normal_ || globMatch(normal_, folder)) return true;
  }
  return false;
}

NameSelection::NameSelection(const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns) patterns_.emplace_back(p);
  used_.assign(patterns_.size(), false);
}

bool NameSelection::selects(std::string_view name) {
  if (patterns_.empty()) return true;
  bool any = false;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (patterns_[i].selects(name)) {
      used_[i] = true;
      any = true;
    }
  }
  return any;
}

std::vector<std::string> NameSelection::unused() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < patterns_.size(); ++i)
    if (!used_[i]) out.push_back(patterns_[i].text());
  return out;
}

}  // namespace pel
