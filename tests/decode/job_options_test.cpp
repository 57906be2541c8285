// The job's options as a library sees them: a selector, a sink, test mode;
// and reading the deciphered stream again from a mark, which an entry's
// cabinet laid out out of order needs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "archive/self_archive.h"
#include "archive_builder.h"
#include "decode/decode_job.h"
#include "decode/payload_stream.h"

namespace fs = std::filesystem;

namespace pel::testing {
namespace {

using decode::DecodeResult;
using Lines = std::vector<std::string>;

// Each test gets its own scratch folder and points TMPDIR at its "tmp" subfolder, so TearDown can
// require that the job left no temporary file behind.
class JobOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(scratch_ / "tmp");
    fs::create_directories(scratch_ / "arc");
    // The caller's TMPDIR is kept before it is overridden; when it was unset, oldTmp_ stays empty
    // and TearDown unsets the variable instead of setting it to an empty string.
    if (const char* old = ::getenv("TMPDIR")) oldTmp_ = old;
    ::setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // This runs while TMPDIR still points at the scratch folder, so a temporary file the job made
    // and did not remove is still listed here and fails the test.
    EXPECT_TRUE(listTree(scratch_ / "tmp").empty());
    if (oldTmp_)
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // The info text is composed and checked before the job is built on the archive. The job always
  // uses the text key "secret" and decodes into dest_. When allOk is given, it receives the job's
  // per-file verdict after the run.
  DecodeResult run(const BuiltArchive& built, RecordingWindow& window,
                   const decode::JobOptions& options, bool* allOk = nullptr) {
    archive::SelfArchive archive(built.primary);
    Bytes info;
    EXPECT_TRUE(archive.composeInfoText(info));
    decode::DecodeJob job(archive, crypto::Key{crypto::KeySource::Text, "secret"}, dest_, options);
    const DecodeResult result = job.runDecode(&window);
    if (allOk) *allOk = job.allFilesOk();
    return result;
  }

  // Holds three entries: a stored one of 700000 bytes, a one-line text and a 90000-byte one. The
  // first and last names hold a backslash folder separator.
  std::vector<TestEntry> entries() const {
    std::vector<TestEntry> e(3);
    e[0].name = "a\\first.bin";
    e[0].content = noise(700000, 1);  // larger than the stream's buffers
    e[0].method = cab::WriterMethod::Stored;
    e[1].name = "b.txt";
    e[1].content = "second\n";
    e[2].name = "c\\third.bin";
    e[2].content = noise(90000, 3);
    return e;
  }

  ScratchFolder scratch_;
  // The trailing slash makes dest_ a folder path. Several tests assert that it does not exist,
  // which shows the job wrote nothing there.
  std::string dest_ = scratch_ / "out/";
  std::optional<std::string> oldTmp_;
};

// Records the index of each entry the job begins and appends each written chunk to that entry's
// buffer. write uses data.back(), so it relies on beginEntry having run first.
class Collector final : public decode::EntrySink {
 public:
  bool beginEntry(size_t index, const archive::FileEntry&) override {
    order.push_back(index);
    data.emplace_back();
    return true;
  }
  bool write(const uint8_t* p, size_t n) override {
    data.back().append(reinterpret_cast<const char*>(p), n);
    return true;
  }
  bool endEntry() override { return true; }
  std::vector<size_t> order;
  std::vector<Bytes> data;
};

// take_ is indexed by entry index, so it needs one flag per entry. accept() answers whether the
// selection as a whole may go ahead.
class Choose final : public decode::EntrySelector {
 public:
  explicit Choose(std::vector<bool> take, bool accept = true) : take_(take), accept_(accept) {}
  bool selects(size_t index, const archive::FileEntry&) override { return take_[index]; }
  bool accept() override { return accept_; }

 private:
  std::vector<bool> take_;
  bool accept_;
};

TEST_F(JobOptionsTest, SinkTakesTheSelectedEntriesInOrderAndNothingIsWritten) {
  const auto e = entries();
  const BuiltArchive built = buildArchive(scratch_ / "arc/arch.bin", e);
  Collector sink;
  // Entries 0 and 2 are chosen and entry 1 is skipped.
  Choose choose({true, false, true});
  decode::JobOptions options;
  options.sink = &sink;
  options.selector = &choose;
  RecordingWindow window;
  window.checksumPass = true;
  EXPECT_EQ(run(built, window, options), DecodeResult::Finished);
  // The sink sees the chosen indices in archive order, 0 and then 2, and nothing for entry 1.
  EXPECT_EQ(sink.order, (std::vector<size_t>{0, 2}));
  ASSERT_EQ(sink.data.size(), 2u);
  EXPECT_TRUE(sink.data[0] == e[0].content);
  EXPECT_TRUE(sink.data[1] == e[2].content);
  // The log names only the two selected entries, both while decoding and in the CRC check; b.txt
  // appears nowhere.
  EXPECT_EQ(window.lines,
            (Lines{"解除キーを作製中", "ファイルの情報を取得中", "自己ファイルエラーチェック",
                   "○arch.bin", "Decode開始", "a\\first.bin", "c\\third.bin", "CRCチェック開始",
                   "○a\\first.bin", "○c\\third.bin", "全ファイル正常", "Decode完了"}));
  // With a sink set, not even the destination folder is created.
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(JobOptionsTest, TestModeChecksEverythingAndWritesNothing) {
  auto e = entries();
  e[1].checksum = 0x1234;  // stored wrong
  const BuiltArchive built = buildArchive(scratch_ / "arc/arch.bin", e);
  decode::JobOptions options;
  options.testOnly = true;
  RecordingWindow window;
  window.checksumPass = false;  // not asked in a test
  bool allOk = true;
  EXPECT_EQ(run(built, window, options, &allOk), DecodeResult::Finished);
  // The wrong stored checksum of b.txt makes allOk false, even though the run itself ends as
  // Finished.
  EXPECT_FALSE(allOk);
  // A test-only run never asks about the checksum and puts no question to the window.
  EXPECT_EQ(window.checksumAsks, 0);
  EXPECT_TRUE(window.questions.empty());
  const Lines tail = {"○a\\first.bin", "△b.txt", "○c\\third.bin", "Decode失敗ファイルあり",
                      "Decode完了"};
  ASSERT_GE(window.lines.size(), tail.size());
  // Only the end of the log is compared: b.txt gets the △ mark and the others get ○, followed by
  // the failure summary and the closing line.
  EXPECT_EQ(Lines(window.lines.end() - long(tail.size()), window.lines.end()), tail);
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(JobOptionsTest, RefusedSelectionEndsTheJobBeforeAnythingIsWritten) {
  const BuiltArchive built = buildArchive(scratch_ / "arc/arch.bin", entries());
  // Every entry is selected, but accept() returns false, which refuses the selection as a whole.
  Choose refuse({true, true, true}, false);
  decode::JobOptions options;
  options.selector = &refuse;
  RecordingWindow window;
  EXPECT_EQ(run(built, window, options), DecodeResult::Failed);
  // The job stops right after making the key: no info, check or decode line comes before the
  // interruption line.
  EXPECT_EQ(window.lines, (Lines{"解除キーを作製中", "処理を中断"}));
  EXPECT_FALSE(fs::exists(dest_));
}

// Reading again from a mark gives the same bytes, from inside the buffer and
// from far behind it, with and without the thread that reads ahead.
TEST_F(JobOptionsTest, StreamReadsAgainFromAMark) {
  std::vector<TestEntry> e = entries();
  TestArchiveOptions split;
  split.volumeSize = 300000;  // the stream crosses volumes
  const BuiltArchive built = buildArchive(scratch_ / "arc/arch.bin", e, split);
  // At least two continuation files are needed so that reading 600000 bytes crosses at least one
  // volume switch.
  ASSERT_GE(built.continuations.size(), 2u);
  // The same checks run once reading synchronously and once with the read-ahead thread.
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead);
    archive::SelfArchive archive(built.primary);
    Bytes info;
    ASSERT_TRUE(archive.composeInfoText(info));
    // The stream is driven here without a DecodeJob, so the engine is keyed by hand and checkKey
    // confirms the key before the stream is built.
    auto engine = std::make_unique<crypto::Cast128Engine>();
    ASSERT_TRUE(engine->setKeyFromText("secret", 0));
    archive.engine = std::move(engine);
    ASSERT_TRUE(archive.checkKey());
    // The continuations are listed in built order and the primary's own volume is appended last.
    // Each continuation is opened once, only to get its VolumeInfo.
    std::vector<decode::JobVolume> volumes;
    for (const std::string& path : built.continuations) {
      archive::SelfArchive probe(path);
      archive::VolumeInfo v;
      ASSERT_TRUE(probe.openVolume(v, path, false).ok());
      volumes.push_back({path, path, v});
    }
    volumes.push_back({built.primary, built.primary, archive.ownVolume});
    // The callback counts volume switches; at least one must happen while the first 600000 bytes
    // are read.
    int switches = 0;
    decode::PayloadStream stream(
        *archive.engine, volumes, [&] { ++switches; }, ahead);
    ASSERT_TRUE(stream.open());
    // The mark is taken at position 1000, not at the start, so rewinding must return to a point
    // inside the stream.
    ASSERT_TRUE(stream.skip(1000));
    const auto mark = stream.mark();
    Bytes first;
    while (first.size() < 600000) {
      // next may return fewer bytes than asked for, so the loop appends until at least 600000
      // bytes are gathered. With full reads, 8 calls of 77777 give 622216 bytes.
      const auto got = stream.next(77777);
      ASSERT_FALSE(got.empty());
      first.append(reinterpret_cast<const char*>(got.data()), got.size());
    }
    EXPECT_GE(switches, 1);
    // Rewinding goes back about 600000 bytes and must restore position 1000 exactly.
    ASSERT_TRUE(stream.rewind(mark));
    EXPECT_EQ(stream.position(), 1000u);
    Bytes again;
    while (again.size() < first.size()) {
      // Only the remaining count is asked for, so again ends with the same length as first.
      const auto got = stream.next(first.size() - again.size());
      ASSERT_FALSE(got.empty());
      again.append(reinterpret_cast<const char*>(got.data()), got.size());
    }
    EXPECT_TRUE(again == first);
    // After the re-read the position is 1000 + first.size(); stepping back 10 must leave it 10
    // lower.
    ASSERT_TRUE(stream.stepBack(10));
    EXPECT_EQ(stream.position(), 1000u + first.size() - 10);
    EXPECT_EQ(stream.failure(), decode::PayloadStream::Failure::None);
  }
}

}  // namespace
}  // namespace pel::testing
