// Selecting archive entries and cabinet members by name.
//
// A pattern selects a name (a path with '/' separators, UTF-8) when it
//  - equals the name,
//  - matches it as a glob: '*' any run of characters, '/' included; '?' one
//    character; '[...]' one character of a set, with ranges "a-z" and "!" or
//    "^" first for the complement; "\" has no escaping role,
//  - or names a folder of it: "docs" (or "docs/") selects "docs/guide.txt"
//    and everything else below "docs/"; a glob may name a folder too
//    ("do*" selects "docs/guide.txt").
// A backslash in a pattern is taken as '/', so names written the Windows way
// select the same entries. Characters are UTF-8 sequences: '?' and a set take
// one whole character, never a lone byte of one.
//
// Matching is linear in the name for each '*' run, with the usual
// backtracking to the last star only, so a hostile pattern cannot make it
// explode.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pel {

class NamePattern final {
 public:
  explicit NamePattern(std::string_view pattern);

  // True when the pattern selects `name` ('/' separators; a backslash in the
  // name is taken as '/' as well).
  bool selects(std::string_view name) const;
  // The pattern as given, for messages.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string normal_;  // backslashes made '/', trailing '/' dropped
};

// A set of patterns with a record of which ones selected anything: an empty
// set selects every name.
class NameSelection final {
 public:
  NameSelection() = default;
  explicit NameSelection(const std::vector<std::string>& patterns);

  bool empty() const { return patterns_.empty(); }
  // True when any pattern selects `name`; marks every pattern that does.
  bool selects(std::string_view name);
  // Patterns that have selected nothing so far, in the order given.
  std::vector<std::string> unused() const;

 private:
  std::vector<NamePattern> patterns_;
  std::vector<bool> used_;
};

}  // namespace pel
