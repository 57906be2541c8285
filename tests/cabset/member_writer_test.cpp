#include "cabset/member_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/output_folder.h"
#include "platform/platform_test_support.h"

namespace pel::cabset {
namespace {

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 23);
  }
  return v;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Hands `bytes` over in pieces of the sizes in `pieces`, round and round.
bool writeInPieces(MemberWriter& w, const std::vector<uint8_t>& bytes,
                   const std::vector<size_t>& pieces) {
  size_t at = 0;
  for (size_t k = 0; at < bytes.size(); ++k) {
    const size_t n = std::min(pieces[k % pieces.size()], bytes.size() - at);
    if (!w.write(bytes.data() + at, n)) return false;
    at += n;
  }
  return true;
}

constexpr size_t kChunk = MemberWriter::kChunkSize;

// Members one after another through one writer: each file holds exactly its
// bytes, whether it ended inside the first chunk (written at the end) or went
// through the thread, and however the pieces fall on the chunks. The largest
// needs more chunks than are in flight, so the caller waits for spares.
TEST(MemberWriter, EveryMemberHoldsExactlyItsBytes) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  };
  const std::vector<Case> cases = {
      {0, {32768}},
      {5, {32768}},
      {kChunk - 1, {32768}},
      {kChunk, {32768}},
      {kChunk + 1, {1000, 40000}},
      {3 * kChunk + 12345, {32768, 7}},
      {(MemberWriter::kChunks + 5) * kChunk + 7, {32768}},
      {2 * kChunk, {kChunk + 3}},
  };
  testing::ScratchFolder scratch;
  platform::OutputFolder folder;
  ASSERT_TRUE(folder.open(scratch.path()));
  MemberWriter writer;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> bytes = pattern(cases[i].size, uint32_t(i));
    platform::StagedFile file;
    ASSERT_TRUE(file.create(folder));
    writer.begin(file);
    ASSERT_TRUE(writeInPieces(writer, bytes, cases[i].pieces));
    ASSERT_TRUE(writer.end());
    ASSERT_TRUE(file.finish());
    const std::string name = "m" + std::to_string(i);
    ASSERT_TRUE(file.commit(name));
    EXPECT_EQ(slurp(scratch / name), std::string(bytes.begin(), bytes.end()));
  }
}

// A member given up half-way leaves the writer ready for the next one, and
// nothing of the first reaches the second.
TEST(MemberWriter, AbandonedMemberDoesNotTouchTheNext) {
  testing::ScratchFolder scratch;
  platform::OutputFolder folder;
  ASSERT_TRUE(folder.open(scratch.path()));
  MemberWriter writer;
  {
    platform::StagedFile first;
    ASSERT_TRUE(first.create(folder));
    writer.begin(first);
    ASSERT_TRUE(writeInPieces(writer, pattern(3 * kChunk + 99, 1), {32768}));
    writer.abandon();
    first.discard();
  }
  const std::vector<uint8_t> bytes = pattern(kChunk + 17, 2);
  platform::StagedFile second;
  ASSERT_TRUE(second.create(folder));
  writer.begin(second);
  ASSERT_TRUE(writeInPieces(writer, bytes, {32768}));
  ASSERT_TRUE(writer.end());
  ASSERT_TRUE(second.finish());
  ASSERT_TRUE(second.commit("b"));
  EXPECT_EQ(slurp(scratch / "b"), std::string(bytes.begin(), bytes.end()));
}

// A write that fails on the thread (here a file-size limit, in a child) is
// reported by a later `write` or by `end`, fails the file, and the next member
// is written whole.
TEST(MemberWriter, FailedWriteFailsTheMemberOnly) {
  testing::ScratchFolder scratch;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      kChunk + kChunk / 2, kChunk + kChunk / 2
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    platform::OutputFolder folder;
    if (!folder.open(scratch.path())) ::_exit(10);
    MemberWriter writer;
    platform::StagedFile big;
    if (!big.create(folder)) ::_exit(11);
    writer.begin(big);
    const bool written = writeInPieces(writer, pattern(6 * kChunk, 3), {32768});
    const bool ended = written && writer.end();
    if (!written) writer.abandon();
    if (ended) ::_exit(12);         // the failure went unseen
    if (big.finish()) ::_exit(13);  // and the file took no note
    big.discard();
    const std::vector<uint8_t> bytes = pattern(kChunk / 2, 4);
    platform::StagedFile small;
    if (!small.create(folder)) ::_exit(14);
    writer.begin(small);
    if (!writeInPieces(writer, bytes, {32768}) || !writer.end()) ::_exit(15);
    if (!small.finish() || !small.commit("small")) ::_exit(16);
    ::_exit(slurp(scratch / "small") == std::string(bytes.begin(), bytes.end()) ? 0 : 17);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pel::cabset
