// A full disk fails the job: every write and close of an output file is
// checked. The disk is made "full" with a file-size limit in a child process,
// so that the limit touches nothing else.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "archive/self_archive.h"
#include "archive_builder.h"
#include "decode/decode_job.h"

namespace fs = std::filesystem;

namespace pel::testing {
namespace {

struct FullDiskCase {
  const char* name;
  TestEntry entry;
  rlim_t limit;
  const char* failLine;
};

TEST(FullDisk, WriteFailuresFailTheJobAndLeaveNoPieces) {
  // No cabinet is written: either way the member's own file is what does not
  // fit, and the entry's line says so.
  TestEntry bigCabinet;  // a stored member: its cabinet is as large
  bigCabinet.name = "noise.bin";
  bigCabinet.content = noise(300000, 3);
  bigCabinet.method = cab::WriterMethod::Stored;
  TestEntry bigMember;  // a small cabinet, an unpacked member that does not fit
  bigMember.name = "zeros.bin";
  bigMember.content = Bytes(600000, '\0');
  const std::vector<FullDiskCase> cases = {
      {"stored member", bigCabinet, 128 * 1024, "noise.binの書き込みに失敗"},
      {"packed member", bigMember, 256 * 1024, "zeros.binの書き込みに失敗"},
  };
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    fs::create_directories(scratch / "tmp");
    const BuiltArchive built = buildArchive(scratch / "arch.bin", {c.entry});
    const std::string dest = scratch / "out/";
    const std::string linesPath = scratch / "lines.txt";

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("TMPDIR", (scratch / "tmp").c_str(), 1);
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim {
        c.limit, c.limit
      };
      ::setrlimit(RLIMIT_FSIZE, &lim);
      archive::SelfArchive archive(built.primary);
      Bytes info;
      if (!archive.composeInfoText(info)) ::_exit(90);
      RecordingWindow window;
      decode::DecodeJob job(archive, crypto::Key{crypto::KeySource::Text, "secret"}, dest);
      const auto result = job.runDecode(&window);
      Bytes text;
      for (const auto& l : window.lines) text += l + "\n";
      {
        // Lifted again to write the report.
        struct rlimit none {
          RLIM_INFINITY, RLIM_INFINITY
        };
        ::setrlimit(RLIMIT_FSIZE, &none);
      }
      writeFile(linesPath, text);
      ::_exit(int(result));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), int(decode::DecodeResult::Failed));
    const Bytes lines = readFile(linesPath);
    EXPECT_NE(lines.find(std::string(c.failLine) + "\n処理を中断\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Decode完了"), std::string::npos);
    EXPECT_TRUE(listTree(dest).empty()) << ::testing::PrintToString(listTree(dest));
    EXPECT_TRUE(listTree(scratch / "tmp").empty());
  }
}

}  // namespace
}  // namespace pel::testing
