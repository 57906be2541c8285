// `pelmarine test`, `decode PATTERN...`, `decode --stdout`, the live progress
// line, the --json listings and the cabinet options, end to end on the built
// tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "decode_cli_support.h"

namespace fs = std::filesystem;

namespace pel::testing {
namespace {

// Asks the shell's `command -v`, which exits 0 only when the name resolves to a command.
bool haveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Uses the low byte of each mt19937 draw; the same seed always gives the same bytes, and each
// caller uses its own seed so the files differ.
std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = char(rng());
  return out;
}

// Every path below `folder`, relative and sorted (folders included).
std::vector<std::string> listing(const std::string& folder) {
  // The iterator throws if the folder is missing; sorting makes the result independent of
  // directory order so two listings can be compared.
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(folder))
    out.push_back(fs::relative(e.path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A small tree with Japanese names and folders, packed as "arc.bin".
class JobOptionsCli : public ::testing::Test {
 protected:
  // Each test starts from these four files in three folder levels and from arc.bin keyed "k"; the
  // patterns and expected lists below name them directly.
  void SetUp() override {
    spit(s_ / "src/docs/guide.txt", "guide\n");
    spit(s_ / "src/docs/deep/notes.txt", "notes\n");
    spit(s_ / "src/資料/議事メモ.txt", "議事\n");
    spit(s_ / "src/top.bin", randomBytes(3000, 1));
    make("arc.bin", {"--key", "k"});
  }
  // Every command must have removed its temporary files from the private TMPDIR by the end of each
  // test.
  void TearDown() override { EXPECT_TRUE(s_.tmpEmpty()); }

  // The source folder is always the last argument. An ASSERT here ends only this helper, and the
  // calling test goes on with the failure recorded.
  void make(const std::string& name, std::vector<std::string> options,
            const std::string& from = "src") {
    std::vector<std::string> args = {"create", "-o", s_ / name};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(s_ / from);
    const CliResult r = s_.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  CliScratch s_;
};

// A whole archive passes, whatever its shape and key source; nothing is
// written anywhere: the working folder and the private TMPDIR keep exactly
// what they held.
TEST_F(JobOptionsCli, TestPassesWholeArchivesAndWritesNothing) {
  // Four more shapes: more than 400000 bytes split into 100000-byte volumes (so multi.bin.001 must
  // exist), an enciphered list, a key file, and a product identifier.
  spit(s_ / "keys/my.key", "key file contents");
  spit(s_ / "big/large.bin", randomBytes(400000, 2));
  spit(s_ / "big/small.txt", "small\n");
  make("multi.bin", {"--key", "k", "--volume-size", "100000"}, "big");
  make("hidden.bin", {"--key", "k", "--encipher-list"});
  make("keyfile.bin", {"--key-file", s_ / "keys/my.key"});
  make("pid.bin", {"--product-id", "12345-OEM-0000001-00000"});
  ASSERT_TRUE(fs::exists(s_ / "multi.bin.001"));
  // lastLines must appear somewhere in stderr; an empty string always matches, so those cases
  // check only the exit code and the writes.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* lastLines;
  };
  const std::vector<Case> cases = {
      {"plain", {"test", s_ / "arc.bin", "--key", "k"}, 0, "全ファイル正常\nDecode完了\n"},
      {"volumes", {"test", s_ / "multi.bin", "--key", "k"}, 0, "○large.bin\n○small.txt\n"},
      {"enciphered list", {"test", s_ / "hidden.bin", "--key", "k"}, 0, "○top.bin\n"},
      {"key file", {"test", s_ / "keyfile.bin", "--key-file", s_ / "keys/my.key"}, 0, ""},
      {"product id", {"test", s_ / "pid.bin", "--product-id", "12345-OEM-0000001-00000"}, 0, ""},
      {"wrong key",
       {"test", s_ / "arc.bin", "--key", "K"},
       1,
       "不正な解除キーと判断\n処理を中断\n"},
  };
  // Each case runs in an empty working folder that must stay empty, and the whole scratch tree
  // must list the same before and after.
  fs::create_directories(s_ / "cwd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = listing(s_.path());
    const CliResult r = s_.run(c.args, s_ / "cwd");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.lastLines), std::string::npos) << r.err;
    // A test run never reaches the overwrite check.
    EXPECT_EQ(r.err.find("ファイルの上書き調査"), std::string::npos) << r.err;
    EXPECT_EQ(listing(s_.path()), before);
    EXPECT_TRUE(fs::is_empty(s_ / "cwd"));
  }
  // A damaged volume fails the test.
  std::string volume = slurp(s_ / "multi.bin.001");
  // Flipping bit 0x10 of the middle byte damages the volume's contents; with -q the failure shows
  // only in the exit code, and stderr stays empty.
  volume[volume.size() / 2] = char(volume[volume.size() / 2] ^ 0x10);
  spit(s_ / "multi.bin.001", volume);
  const CliResult damaged = s_.run({"test", s_ / "multi.bin", "--key", "k", "-q"});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_EQ(damaged.err, "");
}

TEST_F(JobOptionsCli, PatternsSelectByPathGlobAndFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    std::vector<std::string> files;  // what the destination holds afterwards
  };
  // A backslash matches like a slash, a folder name selects everything below it, `*` matches
  // across folder levels ("*.txt" finds docs/deep/notes.txt), and several patterns select the
  // union.
  const std::vector<Case> cases = {
      {"Japanese path", {"資料/議事メモ.txt"}, {"資料/議事メモ.txt"}},
      {"backslash path", {"資料\\議事メモ.txt"}, {"資料/議事メモ.txt"}},
      {"folder", {"docs"}, {"docs/deep/notes.txt", "docs/guide.txt"}},
      {"glob across folders",
       {"*.txt"},
       {"docs/deep/notes.txt", "docs/guide.txt", "資料/議事メモ.txt"}},
      {"two patterns", {"top.bin", "docs/deep"}, {"docs/deep/notes.txt", "top.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty destination, so only that case's selection is counted.
    fs::remove_all(s_ / "out");
    std::vector<std::string> args = {"decode", s_ / "arc.bin", "-o", s_ / "out", "--key", "k"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const CliResult r = s_.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> got;
    // Each decoded file must match its source byte for byte, not just exist.
    for (const auto& [path, data] : treeContents(s_ / "out")) {
      got.push_back(path);
      EXPECT_EQ(data, slurp(s_ / ("src/" + path))) << path;
    }
    EXPECT_EQ(got, c.files);
    // The checksum pass covers the selected entries only.
    EXPECT_EQ(size_t(std::count(r.err.begin(), r.err.end(), '\n')), 10 + 2 * c.files.size())
        << r.err;
  }
}

// Every pattern is judged before the job starts: "docs" matches and is not reported, and each
// pattern that matches nothing gets its own line. "資料x" does not match the folder 資料 by prefix.
TEST_F(JobOptionsCli, PatternSelectingNothingFailsBeforeAnythingIsWritten) {
  const CliResult r =
      s_.run({"decode", s_ / "arc.bin", "-o", "out", "--key", "k", "docs", "nothing/*", "資料x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("pattern \"nothing/*\" selects no entry"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pattern \"資料x\" selects no entry"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pattern \"docs\""), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Decode開始"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(s_ / "out"));
  // With an enciphered list the patterns are judged after the key check.
  make("hidden.bin", {"--key", "k", "--encipher-list"});
  const CliResult hidden = s_.run({"decode", s_ / "hidden.bin", "-o", "out2", "--key", "k", "no"});
  EXPECT_EQ(hidden.exitCode, 1);
  EXPECT_NE(hidden.err.find("pattern \"no\" selects no entry"), std::string::npos);
  EXPECT_FALSE(fs::exists(s_ / "out2"));
}

// Only the selected entries are asked about: an existing file that is not
// selected neither declines the job nor is touched.
TEST_F(JobOptionsCli, OverwriteQuestionConsidersSelectedEntriesOnly) {
  // top.bin already holds "mine". Selecting only docs leaves it alone with exit 0; selecting it
  // ends with exit 2 and the old content kept.
  spit(s_ / "out/top.bin", "mine");
  CliResult r = s_.run({"decode", s_ / "arc.bin", "-o", s_ / "out", "--key", "k", "docs"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(s_ / "out/top.bin"), "mine");
  EXPECT_EQ(slurp(s_ / "out/docs/guide.txt"), "guide\n");
  r = s_.run({"decode", s_ / "arc.bin", "-o", s_ / "out", "--key", "k", "top.bin"});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(slurp(s_ / "out/top.bin"), "mine");
}

TEST_F(JobOptionsCli, StdoutWritesTheSelectedEntriesInArchiveOrder) {
  // Larger than every buffer of the job, and not a multiple of any.
  const std::string large = randomBytes(3 * 1024 * 1024 + 12345, 3);
  spit(s_ / "two/a_large.bin", large);
  spit(s_ / "two/b_small.txt", "after the large one\n");
  make("two.bin", {"--key", "k"}, "two");
  fs::create_directories(s_ / "cwd");
  // -c writes the entry contents back to back on stdout in archive order (a_large before b_small)
  // and lists their names on stderr; nothing lands in the working folder.
  CliResult r = s_.run({"decode", s_ / "two.bin", "-c", "--key", "k"}, s_ / "cwd");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == large + "after the large one\n") << r.out.size();
  EXPECT_NE(r.err.find("a_large.bin\nb_small.txt\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(s_ / "cwd"));
  // -q leaves stderr empty; the folder pattern 資料 selects its one file.
  r = s_.run({"decode", s_ / "arc.bin", "--stdout", "--key", "k", "-q", "資料"}, s_ / "cwd");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "議事\n");
  EXPECT_EQ(r.err, "");
  // -c and -o together are a usage error.
  EXPECT_EQ(s_.run({"decode", s_ / "arc.bin", "-c", "-o", "x", "--key", "k"}).exitCode, 64);
}

// On a terminal a live line shows the progress and is erased; without one,
// stderr holds exactly the job's lines.
TEST_F(JobOptionsCli, LiveProgressLineOnATerminalOnly) {
  // script runs the tool under a pseudo-terminal: -q hides its own messages, -e passes the child's
  // exit code through, and /dev/null discards the typescript.
  if (!haveTool("script")) GTEST_SKIP() << "no `script` here";
  const std::string inner = quoted(PEL_CLI_PATH) + " test " + quoted(s_ / "arc.bin") + " --key k";
  const std::string cmd = "cd " + quoted(s_.path()) + " && TMPDIR=" + quoted(s_.tmp()) +
                          " script -qec " + quoted(inner) + " /dev/null </dev/null >" +
                          quoted(s_ / "tty.out") + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string tty = slurp(s_ / "tty.out");
  // "\r\x1b[K" returns to the line start and erases it, which is how the live line is cleared; "
  // KiB  0%" is part of the progress text.
  EXPECT_NE(tty.find("\r\x1b[K"), std::string::npos) << tty;
  EXPECT_NE(tty.find(" KiB  0%"), std::string::npos) << tty;
  EXPECT_NE(tty.find("Decode完了"), std::string::npos) << tty;

  // Without a terminal, stderr must hold no carriage return or escape, only the job's lines.
  const CliResult plain = s_.run({"test", s_ / "arc.bin", "--key", "k"});
  EXPECT_EQ(plain.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);
}

// Checks a JSON document with python3 when it is there.
void expectValidJson(const CliScratch& s, const std::string& text) {
  // Without python3 the check is skipped; json.load raises on bad JSON, which gives a non-zero
  // exit.
  if (!haveTool("python3")) return;
  spit(s / "doc.json", text);
  const std::string cmd =
      "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + quoted(s / "doc.json");
  EXPECT_EQ(std::system(cmd.c_str()), 0) << text;
}

// The JSON keeps the archive's backslash name (doubled by JSON escaping) beside a slash path, and
// lists the volume files by name.
TEST_F(JobOptionsCli, InfoJson) {
  CliResult r = s_.run({"info", "--json", s_ / "arc.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectValidJson(s_, r.out);
  for (const char* part : {"\"list_enciphered\": false", "\"name\": \"資料\\\\議事メモ.txt\"",
                           "\"path\": \"資料/議事メモ.txt\"", "\"size\": 3000",
                           "\"volumes\": [\n    \"arc.bin\"", "\"last_write_time\": \"20"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  // The hint carries quotes and a newline to check JSON escaping; entries stay null until a key is
  // given.
  make("hidden.bin", {"--key", "k", "--encipher-list", "--hint", "a \"hint\"\n"});
  r = s_.run({"info", "--json", s_ / "hidden.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectValidJson(s_, r.out);
  EXPECT_NE(r.out.find("\"entries\": null"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"list_enciphered\": true"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"hint\": \"a \\\"hint\\\"\\n\""), std::string::npos) << r.out;
  r = s_.run({"info", "--json", s_ / "hidden.bin", "--key", "k"});
  EXPECT_NE(r.out.find("\"path\": \"docs/deep/notes.txt\""), std::string::npos) << r.out;
}

// Cabinets made by our writer through `create`'s own pieces are not at hand
// here; gcab makes them, and names without the UTF-8 flag are written as
// given.
class CabOptionsCli : public JobOptionsCli {
 protected:
  // The base SetUp runs first, so a skipped test still has arc.bin and still faces the TearDown
  // check. x.cab is made with -z (MSZIP in the listing below) and holds three files; y.cab holds
  // one.
  void SetUp() override {
    JobOptionsCli::SetUp();
    if (!haveTool("gcab")) GTEST_SKIP() << "gcab is not installed (scripts/setup.sh installs it)";
    spit(s_ / "cab/one.txt", "one\n");
    spit(s_ / "cab/sub/two.txt", "two\n");
    spit(s_ / "cab/sub/deep/three.bin", randomBytes(70000, 4));
    const std::string cmd = "cd " + quoted(s_ / "cab") + " && gcab -c -z ../x.cab one.txt " +
                            "sub/two.txt sub/deep/three.bin && gcab -c ../y.cab one.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
};

// Repeated -F filters form a union: sub/deep plus *.txt covers all three files, so the extracted
// tree equals the source.
TEST_F(CabOptionsCli, FilterPipeAndSeveralCabinets) {
  CliResult r =
      s_.run({"cab", "extract", "-F", "sub/deep", "-F", "*.txt", "-o", s_ / "o", s_ / "x.cab"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(treeContents(s_ / "o"), treeContents(s_ / "cab"));
  fs::remove_all(s_ / "o");
  // A backslash filter selects one file; the listing also shows the folder made for it.
  r = s_.run({"cab", "extract", "--filter", "sub\\two.txt", "-o", s_ / "o", s_ / "x.cab"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(listing(s_ / "o"), (std::vector<std::string>{"sub", "sub/two.txt"}));
  // A filter that selects nothing fails the command.
  r = s_.run({"cab", "extract", "-F", "none*", "-o", s_ / "o2", s_ / "x.cab"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("filter \"none*\" selects no member"), std::string::npos) << r.err;

  fs::create_directories(s_ / "cwd");
  // -p writes the selected members to stdout in cabinet order: "sub" selects two.txt, then
  // three.bin.
  r = s_.run({"cab", "extract", "-p", "-F", "sub", s_ / "x.cab"}, s_ / "cwd");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == "two\n" + slurp(s_ / "cab/sub/deep/three.bin")) << r.out.size();
  EXPECT_TRUE(fs::is_empty(s_ / "cwd"));

  r = s_.run({"cab", "test", s_ / "x.cab", s_ / "y.cab"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("x.cab: OK (3 files)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("y.cab: OK (1 files)\n"), std::string::npos) << r.out;
  spit(s_ / "bad.cab", "not a cabinet");
  // A bad cabinet sets exit 1, but the cabinets after it are still tested and reported.
  r = s_.run({"cab", "test", s_ / "x.cab", s_ / "bad.cab", s_ / "y.cab"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("y.cab: OK"), std::string::npos) << "the later cabinet is still tested";

  r = s_.run({"cab", "list", s_ / "x.cab", s_ / "y.cab"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("sub\\deep\\three.bin"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("y.cab:\n"), std::string::npos) << r.out;
}

TEST_F(CabOptionsCli, ListJsonAndEncoding) {
  CliResult r = s_.run({"cab", "list", "--json", s_ / "x.cab", s_ / "y.cab"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectValidJson(s_, r.out);
  for (const char* part : {"\"name\": \"sub\\\\deep\\\\three.bin\"", "\"size\": 70000",
                           "\"method\": \"MSZIP\"", "\"folder\": 0", "\"next_cabinet\": null"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  // 4 of the braces match the three plus one files of the two cabinets; the others match the
  // remaining objects in the document.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), 1 + 2 + 2 + 4);

  // A Latin-1 name without the UTF-8 flag: gcab flags every name, so the
  // flag is taken off the one entry (its attribute word at offset 58).
  spit(s_ / "latin/caf\xE9.txt", "latte\n");
  const std::string cmd = "cd " + quoted(s_ / "latin") + " && gcab -c ../l.cab caf*.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The name must sit at offset 60 before any byte is changed, which confirms the layout the edit
  // depends on.
  std::string cabinet = slurp(s_ / "l.cab");
  ASSERT_GT(cabinet.size(), 64u);
  ASSERT_EQ(cabinet.substr(60, 4), "caf\xE9");
  // Only byte 58, the low byte of the little-endian attribute word, changes; clearing 0x80 there
  // leaves the name as raw bytes.
  cabinet[58] = char(cabinet[58] & ~0x80);
  spit(s_ / "l.cab", cabinet);
  // -e picks the character set for names without the flag; E9 becomes é under both ISO-8859-1 and
  // CP1252, and an unknown set is a usage error, 64.
  r = s_.run({"cab", "extract", "-e", "ISO-8859-1", "-o", s_ / "lo", s_ / "l.cab"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(s_ / "lo/café.txt"), "latte\n");
  r = s_.run({"cab", "list", "--encoding", "CP1252", "--json", s_ / "l.cab"});
  EXPECT_NE(r.out.find("\"name\": \"café.txt\""), std::string::npos) << r.out;
  EXPECT_EQ(s_.run({"cab", "list", "-e", "NO-SUCH-SET", s_ / "l.cab"}).exitCode, 64);
}

}  // namespace
}  // namespace pel::testing
