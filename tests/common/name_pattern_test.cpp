// Selecting names by exact path, glob and folder, as `decode PATTERN...` and
// `cab extract --filter` do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/name_pattern.h"

namespace pel {
namespace {

TEST(NamePattern, SelectsByPathGlobAndFolder) {
  struct Case {
    const char* pattern;
    const char* name;
    bool selects;
  };
  const std::vector<Case> cases = {
      // exact paths, '\' taken as '/' on both sides
      {"docs/guide.txt", "docs/guide.txt", true},
      {"docs\\guide.txt", "docs/guide.txt", true},
      {"docs/guide.txt", "docs\\guide.txt", true},
      {"docs/guide.tx", "docs/guide.txt", false},
      {"guide.txt", "docs/guide.txt", false},
      {"資料/議事メモ.txt", "資料/議事メモ.txt", true},
      {"資料\\議事メモ.txt", "資料/議事メモ.txt", true},
      // folders: the pattern names a leading run of whole components
      {"docs", "docs/guide.txt", true},
      {"docs/", "docs/a/b/c.txt", true},
      {"doc", "docs/guide.txt", false},
      {"docs/a", "docs/ab.txt", false},
      {"資料", "資料/議事メモ.txt", true},
      {"d?cs", "docs/guide.txt", true},
      // '*' runs across '/'
      {"*.txt", "docs/guide.txt", true},
      {"*.txt", "top.txt", true},
      {"*.txt", "docs/guide.txt.bak", false},
      {"docs/*", "docs/a/b.bin", true},
      {"*/b.bin", "docs/a/b.bin", true},
      {"*", "anything/at/all", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**x", "yyx", true},
      // '?' takes one whole character, a multibyte one included
      {"?.txt", "メ.txt", true},
      {"??.txt", "メ.txt", false},
      {"議事?モ.txt", "議事メモ.txt", true},
      // sets, ranges, complements
      {"[abc].txt", "b.txt", true},
      {"[a-c].txt", "d.txt", false},
      {"[!a-c].txt", "d.txt", true},
      {"[^a-c].txt", "a.txt", false},
      {"[]x].txt", "].txt", true},
      {"[ア-ン]モ.txt", "メモ.txt", true},
      {"[a.txt", "[a.txt", true},  // an unclosed '[' is an ordinary character
      {"[a.txt", "a.txt", false},
      // nothing selects through an empty pattern
      {"", "a.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamePattern(c.pattern).selects(c.name), c.selects)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

TEST(NamePattern, HostilePatternsStayFast) {
  // Backtracking to the last star only: a long run of stars against a long
  // name that cannot match ends at once.
  const std::string pattern = std::string(2000, '*') + "a*a*a*a*a*a*a*b";
  const std::string name(20000, 'a');
  EXPECT_FALSE(NamePattern(pattern).selects(name));
}

TEST(NameSelection, EmptySelectsAllAndUnusedPatternsAreReported) {
  NameSelection all;
  EXPECT_TRUE(all.selects("whatever"));
  EXPECT_TRUE(all.unused().empty());

  NameSelection some({"docs", "*.bin", "missing.txt", "nothing/*"});
  EXPECT_TRUE(some.selects("docs/guide.txt"));
  EXPECT_FALSE(some.selects("top.txt"));
  EXPECT_TRUE(some.selects("data/x.bin"));
  EXPECT_EQ(some.unused(), (std::vector<std::string>{"missing.txt", "nothing/*"}));
}

}  // namespace
}  // namespace pel
