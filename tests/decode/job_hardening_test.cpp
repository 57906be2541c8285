// The decode job against archives made to hurt: volumes that are not regular
// files, headers that name one file thousands of times, entry cabinets with
// extra or oversized members, links and deep names below the destination,
// entries named like the archive's own volumes, and what a failed job leaves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "archive/payload_writer.h"
#include "archive/self_archive.h"
#include "archive_builder.h"
#include "common/bytes.h"
#include "crypto/cipher_engine.h"
#include "decode/decode_job.h"

namespace fs = std::filesystem;

namespace pel::testing {
namespace {

using decode::DecodeResult;
using Lines = std::vector<std::string>;

// A job that blocks for ever is ended by this alarm, which fails the test
// program instead of hanging it.
class AlarmGuard final {
 public:
  explicit AlarmGuard(unsigned seconds) { ::alarm(seconds); }
  ~AlarmGuard() { ::alarm(0); }
};

class JobHardening : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = scratch_ / "tmp";
    fs::create_directories(tmp_);
    if (const char* old = ::getenv("TMPDIR")) oldTmp_ = old;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    fs::create_directories(scratch_ / "arc");
    dest_ = scratch_ / "out";
  }
  void TearDown() override {
    EXPECT_TRUE(listTree(tmp_).empty()) << "temporary files left in " << tmp_;
    if (oldTmp_)
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  std::string archivePath() { return scratch_ / "arc/arch.bin"; }

  DecodeResult run(const std::string& primary, decode::JobWindow* window) {
    archive::SelfArchive archive(primary);
    Bytes info;
    EXPECT_TRUE(archive.composeInfoText(info)) << archive.lastStatus().detail;
    decode::DecodeJob job(archive, crypto::Key{crypto::KeySource::Text, "secret"}, dest_ + "/");
    AlarmGuard guard(60);
    return job.runDecode(window);
  }

  ScratchFolder scratch_;
  std::string tmp_;
  std::string dest_;
  std::optional<std::string> oldTmp_;
};

TestEntry entry(const Bytes& name, const Bytes& content) {
  TestEntry e;
  e.name = name;
  e.content = content;
  return e;
}

std::vector<TestEntry> twoEntries() {
  std::vector<TestEntry> e(2);
  e[0].name = "alpha.txt";
  e[0].content = noise(30000, 3);
  e[1].name = "sub\\beta.txt";
  e[1].content = "beta\n";
  return e;
}

// A continuation volume that is a FIFO (or a folder) is missing: "×", and the
// job ends before anything is written instead of waiting for a writer.
TEST_F(JobHardening, VolumeThatIsNotARegularFileIsMissing) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "folder");
    fs::remove_all(dest_);
    TestArchiveOptions options;
    options.volumeSize = 12000;
    const BuiltArchive built = buildArchive(archivePath(), twoEntries(), options);
    ASSERT_GE(built.continuations.size(), 2u);
    const std::string victim = built.continuations[1];
    fs::remove(victim);
    if (fifo)
      ASSERT_EQ(::mkfifo(victim.c_str(), 0600), 0);
    else
      fs::create_directory(victim);
    RecordingWindow window;
    EXPECT_EQ(run(built.primary, &window), DecodeResult::Failed);
    const std::string mark = "×" + fs::path(victim).filename().string();
    EXPECT_NE(std::find(window.lines.begin(), window.lines.end(), mark), window.lines.end())
        << ::testing::PrintToString(window.lines);
    EXPECT_EQ(window.lines.back(), "処理を中断");
    EXPECT_FALSE(fs::exists(dest_ + "/alpha.txt"));
    fs::remove_all(victim);
  }
}

// Writes an archive without entries whose header names `names` as its
// continuation volumes.
void writeArchiveNamingVolumes(const std::string& path, const std::vector<Bytes>& names) {
  crypto::Cast128Engine engine;
  engine.setKeyFromText("secret", 0);
  archive::PayloadOptions payload;
  payload.primaryPath = path;
  payload.stub = "#!stub\n";
  payload.alwaysListVolumes = true;
  {
    archive::PayloadWriter writer(payload, engine);
    ASSERT_TRUE(writer.begin({}).ok());
    ASSERT_TRUE(writer.finish().ok());
  }
  // The empty list sits after magic, key-check block, flag word, the empty
  // hint and the reserved word; the names go in behind its count.
  Bytes data = readFile(path);
  const size_t tail = data.size() - archive::kTrailerSize;
  const uint32_t payloadOffset = loadLe32(reinterpret_cast<const uint8_t*>(data.data()) + tail + 6);
  const size_t countAt = payloadOffset + 4 + 8 + 4 + 1 + 4;
  ASSERT_EQ(data.substr(countAt, 4), Bytes(4, '\0'));
  Bytes list;
  for (const Bytes& name : names) list += char(name.size()) + name;
  data.insert(countAt + 4, list);
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  storeLe32(bytes + countAt, uint32_t(names.size()));
  // The primary's data offset moves with the header.
  uint8_t* trailer = bytes + data.size() - archive::kTrailerSize;
  storeLe32(trailer, loadLe32(trailer) + uint32_t(list.size()));
  writeFile(path, data);
  resealVolume(path);
}

// A header naming the archive itself 16,000 times: each name is one more
// pass over one file, so the volume step stays linear. Quadratic, it took a
// minute; linear, a fraction of a second in an optimised build (the bound
// leaves room for sanitizer builds, several times slower).
TEST_F(JobHardening, ManyVolumeNamesOfOneFileCostLinearTime) {
  const std::vector<Bytes> names(16000, "arch.bin");
  writeArchiveNamingVolumes(archivePath(), names);
  RecordingWindow window;
  const auto start = std::chrono::steady_clock::now();
  const DecodeResult result = run(archivePath(), &window);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result, DecodeResult::Finished) << window.lines.back();
  EXPECT_EQ(std::count(window.lines.begin(), window.lines.end(), "○arch.bin"), 16001);
  EXPECT_LT(seconds, 5.0);
  RecordProperty("seconds", std::to_string(seconds));
}

// A stored cabinet of one folder holding the given members, in order.
Bytes cabinetOfMembers(const std::vector<std::pair<Bytes, Bytes>>& members) {
  cab::RawCabinet raw;
  cab::RawFolder folder;
  Bytes all;
  for (const auto& [name, content] : members) {
    cab::RawFile file;
    file.name = name;
    file.size = uint32_t(content.size());
    file.offset = uint32_t(all.size());
    raw.files.push_back(file);
    all += content;
  }
  for (size_t at = 0; at < all.size(); at += 32768) {
    cab::RawBlock block;
    block.data = all.substr(at, 32768);
    block.uncompressedSize = uint16_t(block.data.size());
    folder.blocks.push_back(block);
  }
  raw.folders.push_back(folder);
  return cab::buildRawCabinet(raw);
}

// Every file below `folder` whose name marks it as one of the job's
// temporaries.
Lines temporariesBelow(const std::string& folder) {
  Lines found;
  for (const std::string& path : listTree(folder)) {
    if (fs::path(path).filename().string().rfind(".pelmarine-", 0) == 0) found.push_back(path);
  }
  return found;
}

// Only the unpacking member of an entry's cabinet is written: members before
// and after it, a second one of the same name, are skipped, and a user's file
// named like one of them keeps its content.
TEST_F(JobHardening, OnlyTheUnpackingMemberIsWritten) {
  auto entries = twoEntries();
  entries[1].rawPiece = cabinetOfMembers({{"evil.txt", "planted"},
                                          {"Pelmarine_Press_Temp.tmp", "beta\n"},
                                          {"Pelmarine_Press_Temp.tmp", "second"},
                                          {"other.txt", "planted too"}});
  const BuiltArchive built = buildArchive(archivePath(), entries);
  fs::create_directories(dest_);
  writeFile(dest_ + "/evil.txt", "the user's");
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished);
  EXPECT_EQ(listTree(dest_), (Lines{"alpha.txt", "evil.txt", "sub/beta.txt"}));
  EXPECT_EQ(readFile(dest_ + "/evil.txt"), "the user's");
  EXPECT_EQ(readFile(dest_ + "/sub/beta.txt"), "beta\n");
}

// An entry never gets more bytes than the list announces: a member larger
// than that fails the entry, and nothing of it stays.
TEST_F(JobHardening, MemberLargerThanAnnouncedFailsTheEntry) {
  auto entries = twoEntries();
  entries[1].content = noise(200000, 9);
  entries[1].size = 10;
  const BuiltArchive built = buildArchive(archivePath(), entries);
  fs::create_directories(dest_ + "/sub");
  writeFile(dest_ + "/sub/beta.txt", "old");
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Failed);
  EXPECT_EQ(window.lines[window.lines.size() - 2], "ファイルエラー5");
  EXPECT_EQ(listTree(dest_), (Lines{"alpha.txt", "sub/beta.txt"}));
  EXPECT_EQ(readFile(dest_ + "/sub/beta.txt"), "old");
}

// A failing entry leaves the file that stood under its name whole, and no
// temporary: a damaged cabinet, and a stream that ends inside the entry.
TEST_F(JobHardening, FailedEntryKeepsTheOldFileAndNoTemporary) {
  for (const bool shortStream : {false, true}) {
    SCOPED_TRACE(shortStream ? "stream ends early" : "damaged cabinet");
    fs::remove_all(dest_);
    auto entries = twoEntries();
    entries[1].content = noise(30000, 4);
    if (!shortStream) entries[1].rawPiece = Bytes(64, 'x');
    const BuiltArchive built = buildArchive(archivePath(), entries);
    if (shortStream) {
      // Cut the end of the primary's data: the last entry's piece is never
      // whole.
      Bytes data = readFile(built.primary);
      const Bytes tail = data.substr(data.size() - archive::kTailSize);
      data.resize(data.size() - archive::kTailSize - 8 * 40);
      writeFile(built.primary, data + tail);
      resealVolume(built.primary);
    }
    fs::create_directories(dest_ + "/sub");
    writeFile(dest_ + "/sub/beta.txt", "old");
    RecordingWindow window;
    EXPECT_EQ(run(built.primary, &window), DecodeResult::Failed);
    EXPECT_EQ(readFile(dest_ + "/sub/beta.txt"), "old");
    EXPECT_TRUE(temporariesBelow(dest_).empty()) << ::testing::PrintToString(listTree(dest_));
  }
}

// A folder link below the destination is never followed: the entry fails
// with its own line, and nothing outside changes. The destination itself may
// be a link.
TEST_F(JobHardening, LinksBelowTheDestinationAreNotFollowed) {
  auto entries = twoEntries();
  entries.push_back(entry("sub\\new\\gamma.txt", "gamma\n"));
  const BuiltArchive built = buildArchive(archivePath(), entries);
  const std::string elsewhere = scratch_ / "elsewhere";
  fs::create_directories(elsewhere);
  writeFile(elsewhere + "/beta.txt", "outside");
  fs::create_directories(dest_);
  fs::create_directory_symlink(elsewhere, dest_ + "/sub");
  RecordingWindow window;  // agrees to overwrite what the survey finds
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Failed);
  EXPECT_EQ(window.lines[window.lines.size() - 2], "リンクを通るファイル名：sub\\beta.txt");
  EXPECT_EQ(listTree(elsewhere), Lines{"beta.txt"});
  EXPECT_EQ(readFile(elsewhere + "/beta.txt"), "outside");

  fs::remove_all(dest_);
  const std::string real = scratch_ / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, dest_);
  RecordingWindow linked;
  EXPECT_EQ(run(built.primary, &linked), DecodeResult::Finished) << linked.lines.back();
  EXPECT_EQ(listTree(real), (Lines{"alpha.txt", "sub/beta.txt", "sub/new/gamma.txt"}));
}

// Runs the job on `primary` in a child process and returns its exit status
// and peak memory in KiB.
std::pair<int, long> runInChild(const std::function<int()>& job) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(job());
  int status = 0;
  struct rusage usage {};
  EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// Deep names: one that fits the path limit decodes, folders made one by
// one; one of 20,000 or 45,000 components is refused with its own line. No
// job takes more than a few MiB beyond what a one-folder name takes (the
// bound is relative, so that a sanitizer's own memory does not count).
TEST_F(JobHardening, DeepNamesDecodeOrAreRefusedWithBoundedMemory) {
  struct Case {
    size_t components;
    bool fits;
  };
  long baselineKiB = 0;
  for (const Case c : {Case{1, true}, Case{1000, true}, Case{20000, false}, Case{45000, false}}) {
    SCOPED_TRACE(c.components);
    fs::remove_all(dest_);
    Bytes name;
    for (size_t i = 0; i < c.components; ++i) name += "a\\";
    name += "f.txt";
    std::vector<TestEntry> entries(1);
    entries[0].name = name;
    entries[0].content = "deep\n";
    const BuiltArchive built = buildArchive(archivePath(), entries);
    const auto [code, peakKiB] = runInChild([&] {
      RecordingWindow window;
      const DecodeResult result = run(built.primary, &window);
      const bool refused = window.lines.size() >= 2 &&
                           window.lines[window.lines.size() - 2] == "長すぎるファイル名：" + name;
      return result == DecodeResult::Finished ? 0 : refused ? 1 : 2;
    });
    EXPECT_EQ(code, c.fits ? 0 : 1);
    if (c.components == 1) baselineKiB = peakKiB;
    EXPECT_LT(peakKiB - baselineKiB, 64 * 1024);
    RecordProperty("peak_kib_" + std::to_string(c.components), std::to_string(peakKiB));
    if (c.fits) {
      std::string path = dest_;
      for (size_t i = 0; i < c.components; ++i) path += "/a";
      EXPECT_EQ(readFile(path + "/f.txt"), "deep\n");
    }
  }
}

// An entry named like the archive or one of its volumes, decoded into the
// archive's own folder with overwriting agreed, fails before anything is
// written; the volumes stay byte for byte.
TEST_F(JobHardening, OwnVolumesAreNeverWritten) {
  for (const Bytes victim : {"arch.bin", "arch.bin.001"}) {
    SCOPED_TRACE(victim);
    fs::remove_all(scratch_ / "arc");
    fs::create_directories(scratch_ / "arc");
    auto entries = twoEntries();
    entries[1].name = victim;
    TestArchiveOptions options;
    options.volumeSize = 20000;
    const BuiltArchive built = buildArchive(archivePath(), entries, options);
    ASSERT_FALSE(built.continuations.empty());
    std::vector<Bytes> before;
    for (const std::string& path : built.continuations) before.push_back(readFile(path));
    before.push_back(readFile(built.primary));
    dest_ = scratch_ / "arc";
    RecordingWindow window;
    EXPECT_EQ(run(built.primary, &window), DecodeResult::Failed);
    EXPECT_EQ(window.lines[window.lines.size() - 2], "書庫自身のファイル名：" + victim);
    std::vector<Bytes> after;
    for (const std::string& path : built.continuations) after.push_back(readFile(path));
    after.push_back(readFile(built.primary));
    EXPECT_TRUE(before == after);
    EXPECT_FALSE(fs::exists(dest_ + "/alpha.txt"));
    dest_ = scratch_ / "out";
  }
}

// A window that, while the first job unpacks its entry, runs a second job
// into the same folder to its end.
class NestingWindow final : public decode::JobWindow {
 public:
  NestingWindow(uint64_t firstStored, std::function<void()> second)
      : firstStored_(firstStored), second_(std::move(second)) {}
  void addLine(std::string_view) override {}
  void pumpMessages() override {}
  bool askOverwrite(std::string_view) override { return true; }
  bool askChecksumPass() override { return true; }
  void flash() override {}
  void entryProgress(std::string_view, uint64_t done, uint64_t total) override {
    // Past the stored length, the entry's member is being unpacked.
    if (!ran && done > firstStored_ && done < total) {
      ran = true;
      second_();
    }
  }
  bool ran = false;

 private:
  uint64_t firstStored_;
  std::function<void()> second_;
};

// Two jobs decoding into one folder at the same time never share a
// temporary: the second runs to its end while the first is half-way through
// unpacking, and both finish with every file whole.
TEST_F(JobHardening, TwoJobsIntoOneFolder) {
  std::vector<TestEntry> first = {entry("a.bin", noise(600000, 1))};
  first[0].method = cab::WriterMethod::Stored;
  const std::vector<TestEntry> second = {entry("b.bin", noise(300000, 2)),
                                         entry("c.bin", noise(200000, 3))};
  const BuiltArchive one = buildArchive(scratch_ / "arc/one.bin", first);
  const BuiltArchive two = buildArchive(scratch_ / "arc/two.bin", second);
  archive::SelfArchive probe(one.primary);
  Bytes info;
  ASSERT_TRUE(probe.composeInfoText(info));
  DecodeResult secondResult = DecodeResult::Failed;
  NestingWindow window(probe.storedLengths.at(0),
                       [&] { secondResult = run(two.primary, nullptr); });
  EXPECT_EQ(run(one.primary, &window), DecodeResult::Finished);
  EXPECT_TRUE(window.ran);
  EXPECT_EQ(secondResult, DecodeResult::Finished);
  for (const TestEntry& e : first) EXPECT_EQ(readFile(dest_ + "/" + e.name), e.content) << e.name;
  for (const TestEntry& e : second) EXPECT_EQ(readFile(dest_ + "/" + e.name), e.content) << e.name;
  EXPECT_TRUE(temporariesBelow(dest_).empty());
}

// Signals held back by a thread, from its status in /proc (the SigBlk mask).
uint64_t blockedSignals(const fs::path& task) {
  std::ifstream in(task / "status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  ADD_FAILURE() << "no SigBlk line for " << task;
  return 0;
}

// A window that, half-way through an entry, notes which threads besides the
// job's own hold the interrupts back.
class ThreadSignalsWindow final : public decode::JobWindow {
 public:
  void addLine(std::string_view) override {}
  void pumpMessages() override {}
  bool askOverwrite(std::string_view) override { return true; }
  bool askChecksumPass() override { return true; }
  void flash() override {}
  void entryProgress(std::string_view, uint64_t done, uint64_t total) override {
    if (looked || done == 0 || done >= total) return;
    looked = true;
    const std::string self = std::to_string(::gettid());
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      if (task.path().filename() == self) continue;
      ++others;
      const uint64_t mask = blockedSignals(task.path());
      for (int s : {SIGINT, SIGTERM, SIGHUP})
        if (!(mask >> (s - 1) & 1)) ++threadsTakingInterrupts;
    }
  }
  bool looked = false;
  int others = 0;
  int threadsTakingInterrupts = 0;
};

// The read-ahead thread never takes an interrupt: on it, the handler could
// run between a temporary's creation and its registration on the job's
// thread, and the file would be left behind.
TEST_F(JobHardening, ReadAheadThreadHoldsInterruptsBack) {
  if (std::thread::hardware_concurrency() < 2)
    GTEST_SKIP() << "one core: the job reads ahead on no thread";
  std::vector<TestEntry> entries = {entry("big.bin", noise(4 << 20, 5))};
  entries[0].method = cab::WriterMethod::Stored;
  const BuiltArchive built = buildArchive(archivePath(), entries);
  ThreadSignalsWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished);
  ASSERT_TRUE(window.looked);
  ASSERT_GT(window.others, 0) << "no read-ahead thread was running";
  EXPECT_EQ(window.threadsTakingInterrupts, 0);
  // The job's own thread takes them again once the reader is started.
  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(::sigismember(&now, SIGINT));
}

}  // namespace
}  // namespace pel::testing
