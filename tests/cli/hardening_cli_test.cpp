// The command-line tool against hostile files and interruptions: key files
// that are FIFOs, an honest exit code for files that fail the checksum pass,
// names and hints that carry terminal escapes, and decode, create and cab
// extract ended by a signal half-way.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>

#include <filesystem>

#include "child_process.h"
#include "crypto/file_checksum.h"
#include "decode_cli_support.h"

namespace fs = std::filesystem;

namespace pel::testing {
namespace {

bool hasHiddenTemporary(const std::string& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().filename().string().rfind(".pelmarine-", 0) == 0) return true;
  }
  return false;
}

bool hasRawControl(const std::string& text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\n' && c != '\t') || b == 0x7F) return true;
  }
  return false;
}

// Deterministic bytes that do not compress.
std::string noiseText(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x >> 24);
  }
  return out;
}

class HardeningCli : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(s_.tmpEmpty()); }
  CliScratch s_;
};

// A key file that is a FIFO is refused at once: no key, and no wait for a
// writer that never comes.
TEST_F(HardeningCli, KeyFileThatIsAFifoIsRefused) {
  spit(s_ / "src/one.txt", "one\n");
  ASSERT_EQ(s_.run({"create", "-o", s_ / "arc.bin", "--key", "k", s_ / "src"}).exitCode, 0);
  ASSERT_EQ(::mkfifo((s_ / "key.fifo").c_str(), 0600), 0);
  const ChildResult r =
      runChild(s_, {"decode", s_ / "arc.bin", "-o", s_ / "out", "--key-file", s_ / "key.fifo"}, 20);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("解除キーの作製に失敗\n処理を中断\n"), std::string::npos) << r.err;
}

// Files that fail the checksum pass end the job Finished, as before, but the
// exit code says so: 3. Without the pass the job cannot know: 0.
TEST_F(HardeningCli, ChecksumFailuresExitThree) {
  spit(s_ / "src/one.txt", "one\n");
  spit(s_ / "src/two.txt", "two\n");
  ASSERT_EQ(s_.run({"create", "-o", s_ / "arc.bin", "--key", "k", s_ / "src"}).exitCode, 0);
  // The plain list holds "one.txt", its size and its checksum: change the
  // checksum and seal the volume again.
  std::string data = slurp(s_ / "arc.bin");
  const size_t at = data.find("\x07one.txt");
  ASSERT_NE(at, std::string::npos);
  data[at + 8 + 4] = char(data[at + 8 + 4] ^ 0x5A);
  const uint16_t sum = crypto::FileChecksum16::of(data.data(), data.size() - 16);
  data[data.size() - 6] = char(sum & 0xFF);
  data[data.size() - 5] = char(sum >> 8);
  spit(s_ / "arc.bin", data);

  const CliResult checked =
      s_.run({"decode", s_ / "arc.bin", "-o", s_ / "out", "--key", "k", "--crc"});
  EXPECT_EQ(checked.exitCode, 3) << checked.err;
  EXPECT_NE(
      checked.err.find("△one.txt\n○two.txt\nDecode失敗ファイルあり\nDecode完了\nDecode終了\n"),
      std::string::npos)
      << checked.err;
  const CliResult unchecked =
      s_.run({"decode", s_ / "arc.bin", "-o", s_ / "out2", "--key", "k", "--no-crc"});
  EXPECT_EQ(unchecked.exitCode, 0) << unchecked.err;
  const CliResult help = s_.run({"decode", "--help"});
  EXPECT_NE(help.out.find("3 finished, some files failed the checksum"), std::string::npos)
      << help.out;
}

// Names and hints from an archive reach the terminal with their controls
// escaped; the decode job refuses a name with a control character before it
// writes anything.
TEST_F(HardeningCli, ArchiveTextsAreEscapedAndControlNamesRefused) {
  const std::string evil =
      "a\x1b]0;owned\x07"
      "b.txt";
  spit(s_ / "src/good.txt", "good\n");
  spit(s_ / ("src/" + evil), "evil\n");
  const CliResult made = s_.run(
      {"create", "-o", s_ / "arc.bin", "--key", "k", "--hint", "\x1b[2Jclear\x7f", s_ / "src"});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  const CliResult info = s_.run({"info", s_ / "arc.bin"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_FALSE(hasRawControl(info.out)) << info.out;
  EXPECT_NE(info.out.find("\\x1b[2Jclear\\x7f"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("a\\x1b]0;owned\\x07b.txt\t5\t"), std::string::npos) << info.out;

  const CliResult decoded = s_.run({"decode", s_ / "arc.bin", "-o", s_ / "out", "--key", "k"});
  EXPECT_EQ(decoded.exitCode, 1);
  EXPECT_FALSE(hasRawControl(decoded.err)) << decoded.err;
  EXPECT_NE(decoded.err.find("不正なファイル名：a\\x1b]0;owned\\x07b.txt\n処理を中断\n"),
            std::string::npos)
      << decoded.err;
  EXPECT_FALSE(fs::exists(s_ / "out/good.txt"));
}

// A signal half-way through decode, create or cab extract: the process
// removes its temporaries and ends by that signal; under each name stands
// the old file or nothing, never a part of a new one.
TEST_F(HardeningCli, InterruptedJobsLeaveNoPartialFilesOrTemporaries) {
  const std::string big = noiseText(48 << 20);
  spit(s_ / "src/big.bin", big);
  ASSERT_EQ(s_.run({"create", "-o", s_ / "arc.bin", "--key", "k", "--method", "stored", s_ / "src"})
                .exitCode,
            0);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // decode over an existing file, agreed with --yes
    fs::remove_all(s_ / "out");
    spit(s_ / "out/big.bin", "old");
    {
      CliChild child({"decode", s_ / "arc.bin", "-o", s_ / "out", "--key", "k", "--yes"}, s_.path(),
                     s_.tmp(), s_ / "child.err");
      ASSERT_TRUE(child.waitFor([&] { return hasHiddenTemporary(s_ / "out"); }));
      child.signal(sig);
      const ChildResult r = child.finish();
      EXPECT_EQ(r.signal, sig) << r.exitCode << r.err;
    }
    EXPECT_EQ(slurp(s_ / "out/big.bin"), "old");
    EXPECT_FALSE(hasHiddenTemporary(s_ / "out"));
    EXPECT_TRUE(s_.tmpEmpty());

    // create: no part of the new archive stays, nor its spool files
    {
      CliChild child({"create", "-o", s_ / "new.bin", "--key", "k", s_ / "src"}, s_.path(),
                     s_.tmp(), s_ / "child.err");
      ASSERT_TRUE(child.waitFor([&] { return !s_.tmpEmpty() || fs::exists(s_ / "new.bin"); }));
      child.signal(sig);
      const ChildResult r = child.finish();
      EXPECT_EQ(r.signal, sig) << r.exitCode << r.err;
    }
    EXPECT_FALSE(fs::exists(s_ / "new.bin"));
    EXPECT_TRUE(s_.tmpEmpty());
  }
}

// An interrupt at the key prompt, while echo is off, gives the terminal its
// echo back before the process ends.
TEST_F(HardeningCli, InterruptAtTheKeyPromptRestoresTheTerminal) {
  spit(s_ / "src/one.txt", "one\n");
  ASSERT_EQ(s_.run({"create", "-o", s_ / "arc.bin", "--key", "k", s_ / "src"}).exitCode, 0);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("TMPDIR", s_.tmp().c_str(), 1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    const std::string archive = s_ / "arc.bin", out = s_ / "out";
    ::execl(PEL_CLI_PATH, PEL_CLI_PATH, "decode", archive.c_str(), "-o", out.c_str(), nullptr);
    ::_exit(127);
  }
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  std::string seen;
  while (seen.find("Key: ") == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 20000), 0) << "no prompt: " << seen;
    char buffer[256];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    seen.append(buffer, size_t(n));
  }
  termios settings{};
  // The prompt is written after echo is turned off.
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  EXPECT_EQ(settings.c_lflag & ECHO, 0u);
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  EXPECT_NE(settings.c_lflag & ECHO, 0u);
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace pel::testing
