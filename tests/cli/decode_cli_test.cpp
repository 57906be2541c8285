// `pelmarine decode` end to end: progress lines on stderr, the questions
// answered by flags or declined without a terminal, keys, destinations and
// exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "decode_cli_support.h"

namespace fs = std::filesystem;

namespace pel::testing {
namespace {

class DecodeCli : public ::testing::Test {
 protected:
  // Every test starts from arc.bin, made with key k from one.txt and dir/two.bin, which holds
  // 5,000 bytes of 't'.
  void SetUp() override {
    spit(s_ / "src/one.txt", "one\n");
    spit(s_ / "src/dir/two.bin", std::string(5000, 't'));
    const CliResult made = s_.run({"create", "-o", s_ / "arc.bin", "--key", "k", s_ / "src"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  // After each test the private TMPDIR must be empty again.
  void TearDown() override { EXPECT_TRUE(s_.tmpEmpty()); }

  CliScratch s_;
};

TEST_F(DecodeCli, ProgressLinesOnStderrAndFilesDecoded) {
  const CliResult r = s_.run({"decode", s_ / "arc.bin", "-o", s_ / "out", "--key", "k"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The exact stderr of a clean decode: entries are named with backslashes, and dir\two.bin comes
  // before one.txt both in the list and in the checksum lines.
  EXPECT_EQ(r.err,
            "解除キーを作製中\nファイルの上書き調査\nファイルの情報を取得中\n"
            "自己ファイルエラーチェック\n○arc.bin\nDecode開始\ndir\\two.bin\none.txt\n"
            "CRCチェック開始\n○dir\\two.bin\n○one.txt\n全ファイル正常\nDecode完了\nDecode終了\n");
  EXPECT_EQ(treeContents(s_ / "out"), treeContents(s_ / "src"));
}

// A failure ends with one English line after the job's lines; a success and
// --quiet print none.
TEST_F(DecodeCli, FailureDetailFollowsTheJobsLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after "decode ARCHIVE"
    std::string tail;               // how stderr ends
  };
  const std::vector<Case> cases = {
      {"wrong key",
       {"-o", s_ / "out", "--key", "K"},
       "処理を中断\nDecode失敗\npelmarine: key check: wrong key\n"},
      {"destination under a file",
       {"--key", "k", "-o", s_ / "src/one.txt/out"},
       "ファイルエラー3\n処理を中断\nDecode失敗\n"
       "pelmarine: entry 1 (dir\\two.bin): cannot make or open its folder: Not a directory\n"},
      {"quiet", {"-o", s_ / "out", "--key", "K", "-q"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"decode", s_ / "arc.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = s_.run(args);
    EXPECT_EQ(r.exitCode, 1);
    // Checking the length first keeps the substr start from wrapping below zero and throwing.
    ASSERT_GE(r.err.size(), c.tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.tail.size()), c.tail) << r.err;
    // An empty tail would match any stderr, so for --quiet the whole of stderr must be empty.
    if (c.tail.empty()) {
      EXPECT_EQ(r.err, "");
    }
    // find and rfind agree only when there is at most one "pelmarine: " detail; with none both
    // give npos.
    EXPECT_EQ(r.err.find("pelmarine: "), r.err.rfind("pelmarine: ")) << "one detail line";
  }
  // A damaged volume: where, what was found and what was expected.
  ASSERT_EQ(s_.run({"create", "-o", s_ / "split.bin", "--key", "k", "--volume-size", "3000",
                    "--method", "stored", s_ / "src"})
                .exitCode,
            0);
  // 5,004 bytes of stored content do not fit in 3,000-byte volumes, so split.bin.001 exists to be
  // damaged.
  std::string volume = slurp(s_ / "split.bin.001");
  // Flipping bit 0x10 of byte 100 damages the volume without changing its length.
  volume[100] = char(volume[100] ^ 0x10);
  spit(s_ / "split.bin.001", volume);
  // The test command is run, not decode, and must still report the damaged volume.
  const CliResult r = s_.run({"test", s_ / "split.bin", "--key", "k"});
  EXPECT_EQ(r.exitCode, 1);
  const size_t at = r.err.find(
      "ファイルが完全ではありません\n処理を中断\nDecode失敗\n"
      "pelmarine: volume 1 (split.bin.001): checksum ");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", expected ", at), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  // From the match to the end there are exactly four newlines: three job lines and one detail
  // line, which must be the last line.
  EXPECT_EQ(std::count(r.err.begin() + long(at), r.err.end(), '\n'), 4) << r.err;
}

TEST_F(DecodeCli, ExitCodesAndFlags) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after "decode ARCHIVE -o out"
    bool existing;                  // out/one.txt exists beforehand
    int exitCode;
    std::vector<std::string> present;  // texts stderr holds
    std::vector<std::string> absent;
  };
  // Exit codes seen here: 0 for success, 1 for a failed job, 2 for a declined overwrite and 64 for
  // bad usage, which ends the run before any Decode line, even with a key file that does not
  // exist.
  const std::vector<Case> cases = {
      {"wrong key",
       {"--key", "K"},
       false,
       1,
       {"不正な解除キーと判断\n処理を中断\nDecode失敗\n"},
       {}},
      {"existing, no terminal, no flag",
       {"--key", "k"},
       true,
       2,
       {"ファイルの上書き調査\nDecode中断\n"},
       {"Decode開始"}},
      {"existing, --no-overwrite", {"--key", "k", "--no-overwrite"}, true, 2, {"Decode中断"}, {}},
      {"existing, --yes", {"--key", "k", "--yes"}, true, 0, {"Decode完了"}, {}},
      {"--no-crc",
       {"--key", "k", "--no-crc"},
       false,
       0,
       {"one.txt\nDecode完了\n"},
       {"CRCチェック開始"}},
      {"--crc", {"--key", "k", "--crc"}, false, 0, {"CRCチェック開始"}, {}},
      {"--quiet", {"--key", "k", "--quiet"}, false, 0, {}, {"Decode"}},
      {"two key options", {"--key", "k", "--key-file", "x"}, false, 64, {}, {"Decode"}},
      {"--yes and --no-overwrite", {"--key", "k", "--yes", "--no-overwrite"}, false, 64, {}, {}},
      {"no key and no terminal", {}, false, 64, {"no key given"}, {"Decode"}},
      {"key outside code page 932",
       {"--key", "k\xF0\x9F\x98\x80"},
       false,
       64,
       {"code page 932"},
       {}},
      {"unknown option", {"--key", "k", "--frobnicate"}, false, 64, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The destination is cleared for every case so one case's files cannot satisfy the next; the
    // cases marked existing then put "old" in one.txt.
    fs::remove_all(s_ / "out");
    if (c.existing) spit(s_ / "out/one.txt", "old");
    std::vector<std::string> args = {"decode", s_ / "arc.bin", "-o", s_ / "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = s_.run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (const auto& t : c.present) EXPECT_NE(r.err.find(t), std::string::npos) << r.err;
    for (const auto& t : c.absent) EXPECT_EQ(r.err.find(t), std::string::npos) << r.err;
    // A declined overwrite must leave the old content alone, and every success must leave the
    // archived content.
    if (c.existing && c.exitCode == 2) {
      EXPECT_EQ(slurp(s_ / "out/one.txt"), "old");
    }
    if (c.exitCode == 0) {
      EXPECT_EQ(slurp(s_ / "out/one.txt"), "one\n");
    }
  }
}

TEST_F(DecodeCli, DestinationDefaultsToTheCurrentFolderAndRelativeFoldersResolveThere) {
  fs::create_directories(s_ / "cwd");
  // Without -o the files land in the working directory handed to run.
  CliResult r = s_.run({"decode", s_ / "arc.bin", "--key", "k"}, s_ / "cwd");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(s_ / "cwd/one.txt"), "one\n");
  // A relative -o is resolved against that same working directory, with the missing folders made
  // on the way.
  r = s_.run({"decode", s_ / "arc.bin", "-o", "rel/deeper", "--key", "k"}, s_ / "cwd");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(s_ / "cwd/rel/deeper/dir/two.bin"), std::string(5000, 't'));
}

TEST_F(DecodeCli, KeyFileAndProductIdentifier) {
  // Both key files hold the same bytes; only their names differ.
  spit(s_ / "keys/my.key", "key file contents");
  spit(s_ / "keys/other.key", "key file contents");
  ASSERT_EQ(s_.run({"create", "-o", s_ / "kf.bin", "--key-file", s_ / "keys/my.key", s_ / "src"})
                .exitCode,
            0);
  EXPECT_EQ(
      s_.run({"decode", s_ / "kf.bin", "-o", s_ / "o1", "--key-file", s_ / "keys/my.key"}).exitCode,
      0);
  // Same contents under another name make another key.
  EXPECT_EQ(s_.run({"decode", s_ / "kf.bin", "-o", s_ / "o2", "--key-file", s_ / "keys/other.key"})
                .exitCode,
            1);
  // A missing key file.
  const CliResult missing =
      s_.run({"decode", s_ / "kf.bin", "-o", s_ / "o3", "--key-file", s_ / "keys/none"});
  // A key file that cannot be read fails while the key is made, with exit 1 and not as a usage
  // error.
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("解除キーの作製に失敗\n処理を中断\n"), std::string::npos)
      << missing.err;

  ASSERT_EQ(s_.run({"create", "-o", s_ / "pid.bin", "--product-id", "12345-OEM-0000001-00000",
                    s_ / "src"})
                .exitCode,
            0);
  // Decode with the same --product-id that create was given.
  EXPECT_EQ(
      s_.run({"decode", s_ / "pid.bin", "-o", s_ / "o4", "--product-id", "12345-OEM-0000001-00000"})
          .exitCode,
      0);
  // The product identifier is the text "ProductID:" + identifier.
  EXPECT_EQ(s_.run({"decode", s_ / "pid.bin", "-o", s_ / "o5", "--key",
                    "ProductID:12345-OEM-0000001-00000"})
                .exitCode,
            0);
}

// On a terminal the key is read without echo and both questions are asked;
// `script` gives the command a terminal and types the answers.
TEST_F(DecodeCli, AsksOnATerminal) {
  // Skipped when `script` cannot be found on the PATH.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no `script` here";
  struct Case {
    const char* name;
    const char* typed;  // key, overwrite answer, checksum answer
    int exitCode;
    const char* contents;
    bool checksumLines;
  };
  // The typed lines answer the key, the overwrite and the checksum questions; "overwrite no" has
  // only two because declining ends the job first, and an empty third line takes the default,
  // which runs the checksum.
  const std::vector<Case> cases = {
      {"overwrite yes, checksum no", "k\ny\nn\n", 0, "one\n", false},
      {"overwrite no", "k\nn\n", 2, "old", false},
      {"overwrite yes, checksum by default", "k\ny\n\n", 0, "one\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(s_ / "out");
    spit(s_ / "out/one.txt", "old");
    spit(s_ / "typed", c.typed);
    const std::string inner = quoted(PEL_CLI_PATH) + " decode " + quoted(s_ / "arc.bin") + " -o " +
                              quoted(s_ / "out") + "; echo \"exit=$?\"";
    // script -qec runs `inner` on a pseudo-terminal with the typed file as keyboard input; `inner`
    // ends with echo, so system() returns 0 and the command's own exit code is read from the exit=
    // line.
    const std::string cmd = "cd " + quoted(s_.path()) + " && TMPDIR=" + quoted(s_.tmp()) +
                            " script -qec " + quoted(inner) + " /dev/null <" +
                            quoted(s_ / "typed") + " >" + quoted(s_ / "tty.out") + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string out = slurp(s_ / "tty.out");
    EXPECT_NE(out.find("exit=" + std::to_string(c.exitCode)), std::string::npos) << out;
    // Both the key prompt and the overwrite question must show in the captured terminal output.
    EXPECT_NE(out.find("Key: "), std::string::npos) << out;
    EXPECT_NE(out.find("上書きしてもよろしいですか？"), std::string::npos) << out;
    EXPECT_EQ(slurp(s_ / "out/one.txt"), c.contents);
    // Checksum lines appear exactly when the case expects them.
    EXPECT_EQ(out.find("CRCチェック開始") != std::string::npos, c.checksumLines) << out;
  }
}

// A file-size limit stands in for a full disk: the job fails, nothing is
// reported as success and no piece stays behind.
TEST_F(DecodeCli, FullDiskFails) {
  // 400,005 bytes, stored without compression so the decoded file is just as large.
  spit(s_ / "big/noise.bin", std::string(400000, 'n') + std::to_string(12345));
  ASSERT_EQ(s_.run({"create", "-o", s_ / "big.bin", "--key", "k", "--method", "stored", s_ / "big"})
                .exitCode,
            0);
  // ulimit -f caps the size of any file written by the shell's children at 200 blocks, well below
  // 400,005 bytes whether a block is 512 or 1024 bytes; this bypasses runCli, so the status is
  // checked here.
  const std::string cmd = "cd " + quoted(s_.path()) +
                          " && ulimit -f 200 && TMPDIR=" + quoted(s_.tmp()) + " " +
                          quoted(PEL_CLI_PATH) + " decode " + quoted(s_ / "big.bin") + " -o " +
                          quoted(s_ / "out") + " --key k </dev/null 2>" + quoted(s_ / "err.txt");
  const int status = std::system(cmd.c_str());
  // The command must exit with 1 by itself, not be ended by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = slurp(s_ / "err.txt");
  EXPECT_NE(err.find("noise.binの書き込みに失敗\n処理を中断\nDecode失敗\n"), std::string::npos)
      << err;
  // The partly written noise.bin must not remain.
  EXPECT_FALSE(fs::exists(s_ / "out/noise.bin"));
}

TEST_F(DecodeCli, NotAnArchive) {
  spit(s_ / "plain.txt", "just text, no trailer");
  const CliResult r = s_.run({"decode", s_ / "plain.txt", "-o", s_ / "out", "--key", "k"});
  // A file with no archive trailer fails with 1 before the destination folder is even made.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not a readable archive"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(s_ / "out"));
}

}  // namespace
}  // namespace pel::testing
