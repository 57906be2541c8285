// The decode job end to end over archives made with the writers: the lines
// and results of successful and failing jobs, the overwrite question, the
// checksum pass, names, times and what is left behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "archive/self_archive.h"
#include "archive_builder.h"
#include "crypto/file_checksum.h"
#include "decode/decode_job.h"
#include "platform/fs_ops.h"

namespace fs = std::filesystem;

namespace pel::testing {
namespace {

using decode::DecodeResult;
using Lines = std::vector<std::string>;

// Every test gets its own scratch folder and temporary folder; the temporary
// folder must be empty afterwards (no "PEL" file left).
class DecodeJobTest : public ::testing::Test {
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

  std::string archivePath(const std::string& name = "arch.bin") {
    return scratch_ / ("arc/" + name);
  }

  BuiltArchive build(const std::vector<TestEntry>& entries,
                     const TestArchiveOptions& options = {}) {
    return buildArchive(archivePath(), entries, options);
  }

  // Reads the archive as a front end does and runs the job.
  DecodeResult run(const std::string& primary, RecordingWindow* window, const Bytes& key = "secret",
                   crypto::KeySource source = crypto::KeySource::Text) {
    archive::SelfArchive archive(primary);
    Bytes info;
    EXPECT_TRUE(archive.composeInfoText(info)) << archive.lastStatus().detail;
    decode::DecodeJob job(archive, crypto::Key{source, key}, dest_ + "/");
    return job.runDecode(window);
  }

  // Files in the destination apart from the expected ones: none may be a
  // temporary or cabinet left behind.
  void expectDestination(const Lines& expected) { EXPECT_EQ(listTree(dest_), expected); }

  ScratchFolder scratch_;
  std::string tmp_;
  std::string dest_;
  std::optional<std::string> oldTmp_;
};

std::vector<TestEntry> threeEntries() {
  std::vector<TestEntry> e(3);
  e[0].name = "alpha.txt";
  e[0].content = "alpha contents\n";
  e[1].name = "sub\\beta.bin";
  e[1].content = noise(50000, 1);
  e[2].name = "sub\\deeper\\gamma.txt";
  e[2].content = Bytes(70000, 'g');
  e[2].method = cab::WriterMethod::Stored;
  return e;
}

TEST_F(DecodeJobTest, SuccessWithContinuationVolumesAndChecksumPass) {
  auto entries = threeEntries();
  TestArchiveOptions options;
  options.volumeSize = 56000;
  const BuiltArchive built = build(entries, options);
  ASSERT_EQ(built.continuations.size(), 2u);

  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished);
  const Lines expected = {
      "解除キーを作製中",
      "ファイルの上書き調査",
      "ファイルの情報を取得中",
      "自己ファイルエラーチェック",
      "○arch.bin.001",
      "○arch.bin.002",
      "○arch.bin",
      "Decode開始",
      "alpha.txt",
      "sub\\beta.bin",
      "sub\\deeper\\gamma.txt",
      "CRCチェック開始",
      "○alpha.txt",
      "○sub\\beta.bin",
      "○sub\\deeper\\gamma.txt",
      "全ファイル正常",
      "Decode完了",
  };
  EXPECT_EQ(window.lines, expected);
  EXPECT_TRUE(window.questions.empty());
  EXPECT_EQ(window.checksumAsks, 1);
  EXPECT_EQ(window.flashes, 1);
  // The 70000-byte entry spans several chunks: the window may repaint inside it.
  EXPECT_GT(window.workPumps, 0);
  expectDestination({"alpha.txt", "sub/beta.bin", "sub/deeper/gamma.txt"});
  EXPECT_EQ(readFile(dest_ + "/alpha.txt"), entries[0].content);
  EXPECT_EQ(readFile(dest_ + "/sub/beta.bin"), entries[1].content);
  EXPECT_EQ(readFile(dest_ + "/sub/deeper/gamma.txt"), entries[2].content);
}

TEST_F(DecodeJobTest, NoChecksumPassWhenTheWindowSaysNo) {
  const BuiltArchive built = build(threeEntries());
  RecordingWindow window;
  window.checksumPass = false;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished);
  ASSERT_GE(window.lines.size(), 2u);
  EXPECT_EQ(window.lines[window.lines.size() - 2], "sub\\deeper\\gamma.txt");
  EXPECT_EQ(window.lines.back(), "Decode完了");
}

TEST_F(DecodeJobTest, WithoutAWindowNothingIsShownAndTheJobRuns) {
  auto entries = threeEntries();
  entries[0].checksum = 0x1234;  // the pass runs without asking and finds it
  const BuiltArchive built = build(entries);
  EXPECT_EQ(run(built.primary, nullptr), DecodeResult::Finished);
  expectDestination({"alpha.txt", "sub/beta.bin", "sub/deeper/gamma.txt"});
}

TEST_F(DecodeJobTest, ChecksumMismatchStillFinishes) {
  auto entries = threeEntries();
  entries[1].checksum =
      uint16_t(~crypto::FileChecksum16::of(entries[1].content.data(), entries[1].content.size()));
  const BuiltArchive built = build(entries);
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished);
  const Lines tail = {"CRCチェック開始",        "○alpha.txt",
                      "△sub\\beta.bin",         "○sub\\deeper\\gamma.txt",
                      "Decode失敗ファイルあり", "Decode完了"};
  ASSERT_GE(window.lines.size(), tail.size());
  EXPECT_EQ(Lines(window.lines.end() - long(tail.size()), window.lines.end()), tail);
}

TEST_F(DecodeJobTest, EmptyNameIsTheDestinationItselfAndCannotBeWritten) {
  std::vector<TestEntry> entries(1);
  entries[0].name = "";
  entries[0].content = "x";
  const BuiltArchive built = build(entries);
  RecordingWindow window;
  // An empty name is the destination folder itself, which exists: asked first.
  fs::create_directories(dest_);
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Failed);
  EXPECT_EQ(window.lines[window.lines.size() - 2], "ファイルエラー3");
}

// Failing jobs: each line of the table, followed by "処理を中断".
struct FailureCase {
  const char* name;
  // Changes the archive (or its surroundings) before the job, given the built archive.
  std::function<void(DecodeJobTest&, const BuiltArchive&, RecordingWindow&, Bytes& key,
                     crypto::KeySource& source)>
      setUp;
  bool split;
  Lines expectedTail;  // the last lines, "処理を中断" excluded
};

class DecodeFailureTest : public DecodeJobTest {
 public:
  std::string dest() const { return dest_; }
  std::string scratch(const std::string& name) const { return scratch_ / name; }
};

TEST_F(DecodeFailureTest, EachFailureLineEndsTheJob) {
  auto deleteOn = [](RecordingWindow& w, std::string line, std::string path) {
    w.onLine = [line, path](const std::string& l) {
      if (l == line) fs::remove(path);
    };
  };
  const std::vector<FailureCase> cases = {
      {"key file missing",
       [](DecodeJobTest&, const BuiltArchive&, RecordingWindow&, Bytes& key,
          crypto::KeySource& source) {
         key = "/nonexistent/key.file";
         source = crypto::KeySource::KeyFile;
       },
       false,
       {"解除キーを作製中", "解除キーの作製に失敗"}},
      {"wrong key",
       [](DecodeJobTest&, const BuiltArchive&, RecordingWindow&, Bytes& key, crypto::KeySource&) {
         key = "Secret";
       },
       false,
       {"解除キーを作製中", "不正な解除キーと判断"}},
      {"first volume cannot be opened for the check",
       [](DecodeJobTest&, const BuiltArchive& b, RecordingWindow& w, Bytes&, crypto::KeySource&) {
         w.onLine = [p = b.primary](const std::string& l) {
           if (l == "ファイルの情報を取得中") fs::remove(p);
         };
       },
       false,
       {"自己ファイルエラーチェック", "arch.binが開けない"}},
      {"later volume cannot be opened for the check",
       [deleteOn](DecodeJobTest&, const BuiltArchive& b, RecordingWindow& w, Bytes&,
                  crypto::KeySource&) { deleteOn(w, "自己ファイルエラーチェック", b.primary); },
       true,
       {"自己ファイルエラーチェック", "○arch.bin.001", "ファイルエラー1"}},
      {"missing continuation volume",
       [](DecodeJobTest&, const BuiltArchive& b, RecordingWindow&, Bytes&, crypto::KeySource&) {
         fs::remove(b.continuations[0]);
       },
       true,
       {"ファイルの情報を取得中", "×arch.bin.001", "自己ファイルエラーチェック", "○arch.bin.002",
        "○arch.bin", "ファイルが完全ではありません"}},
      {"damaged continuation volume",
       [](DecodeJobTest&, const BuiltArchive& b, RecordingWindow&, Bytes&, crypto::KeySource&) {
         Bytes v = readFile(b.continuations[0]);
         v[10] = char(v[10] ^ 0x40);
         writeFile(b.continuations[0], v);
       },
       true,
       {"自己ファイルエラーチェック", "△arch.bin.001", "○arch.bin.002", "○arch.bin",
        "ファイルが完全ではありません"}},
      {"continuation volume that is no volume",
       [](DecodeJobTest&, const BuiltArchive& b, RecordingWindow&, Bytes&, crypto::KeySource&) {
         writeFile(b.continuations[1], "no volume here");
       },
       true,
       {"ファイルの情報を取得中", "△arch.bin.002", "自己ファイルエラーチェック", "○arch.bin.001",
        "○arch.bin", "ファイルが完全ではありません"}},
      {"first volume cannot be opened for the data",
       [deleteOn](DecodeJobTest&, const BuiltArchive& b, RecordingWindow& w, Bytes&,
                  crypto::KeySource&) { deleteOn(w, "Decode開始", b.primary); },
       false,
       {"Decode開始", "ファイルエラー2"}},
      {"next volume cannot be opened for the data",
       [deleteOn](DecodeJobTest&, const BuiltArchive& b, RecordingWindow& w, Bytes&,
                  crypto::KeySource&) { deleteOn(w, "Decode開始", b.continuations[1]); },
       true,
       {"alpha.txt", "sub\\beta.bin", "ファイルエラー4"}},
      {"first output folder cannot be made",
       [](DecodeJobTest& t, const BuiltArchive&, RecordingWindow& w, Bytes&, crypto::KeySource&) {
         auto& self = static_cast<DecodeFailureTest&>(t);
         w.onLine = [d = self.dest()](const std::string& l) {
           if (l == "Decode開始") {
             fs::remove_all(d);
             writeFile(d, "a file where the destination folder should be");
           }
         };
       },
       false,
       {"Decode開始", "ファイルエラー3"}},
      {"first file to check is gone",
       [](DecodeJobTest& t, const BuiltArchive&, RecordingWindow& w, Bytes&, crypto::KeySource&) {
         auto& self = static_cast<DecodeFailureTest&>(t);
         w.onLine = [d = self.dest()](const std::string& l) {
           if (l == "CRCチェック開始") fs::remove(d + "/alpha.txt");
         };
       },
       false,
       {"CRCチェック開始", "ファイルエラー6"}},
      {"later file to check is gone",
       [](DecodeJobTest& t, const BuiltArchive&, RecordingWindow& w, Bytes&, crypto::KeySource&) {
         auto& self = static_cast<DecodeFailureTest&>(t);
         w.onLine = [d = self.dest()](const std::string& l) {
           if (l == "CRCチェック開始") fs::remove(d + "/sub/deeper/gamma.txt");
         };
       },
       false,
       {"○alpha.txt", "○sub\\beta.bin", "ファイルエラー7"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_);
    fs::remove_all(scratch_ / "arc");
    fs::create_directories(scratch_ / "arc");
    TestArchiveOptions options;
    if (c.split) options.volumeSize = 56000;
    const BuiltArchive built = build(threeEntries(), options);
    ASSERT_EQ(built.continuations.size(), c.split ? 2u : 0u);
    RecordingWindow window;
    Bytes key = "secret";
    crypto::KeySource source = crypto::KeySource::Text;
    c.setUp(*this, built, window, key, source);
    EXPECT_EQ(run(built.primary, &window, key, source), DecodeResult::Failed);
    Lines tail = c.expectedTail;
    tail.push_back("処理を中断");
    ASSERT_GE(window.lines.size(), tail.size()) << ::testing::PrintToString(window.lines);
    EXPECT_EQ(Lines(window.lines.end() - long(tail.size()), window.lines.end()), tail);
    EXPECT_FALSE(fs::exists(dest_ + "/Pelmarine_Press_Temp.tmp"));
    EXPECT_TRUE(window.questions.empty());
  }
}

TEST_F(DecodeJobTest, EncipheredListIsLoadedWithTheKeyAndItsDamageFails) {
  auto entries = threeEntries();
  TestArchiveOptions options;
  options.withholdList = true;
  BuiltArchive built = build(entries, options);
  {
    RecordingWindow window;
    EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished);
    expectDestination({"alpha.txt", "sub/beta.bin", "sub/deeper/gamma.txt"});
  }
  // A plain length beyond the block cannot be loaded.
  archive::SelfArchive probe(built.primary);
  Bytes info;
  ASSERT_TRUE(probe.composeInfoText(info));
  Bytes data = readFile(built.primary);
  // Header: magic, key check, flags, hint (empty: one byte), reserved,
  // file count, block size, then the plain length.
  const size_t plainLengthAt = probe.ownVolume.payloadOffset + 4 + 8 + 4 + 1 + 4 + 4 + 4;
  ASSERT_LT(plainLengthAt + 4, data.size());
  storeLe32(reinterpret_cast<uint8_t*>(data.data() + plainLengthAt), 0x7FFFFFF0);
  writeFile(built.primary, data);
  fs::remove_all(dest_);
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Failed);
  EXPECT_EQ(window.lines, (Lines{"解除キーを作製中", "元データリストエラー", "処理を中断"}));
}

// Pieces that are no usable cabinet fail the entry with "ファイルエラー5",
// and neither the cabinet nor a partly unpacked member stays behind.
TEST_F(DecodeJobTest, BadCabinetsFailTheEntry) {
  struct Case {
    const char* name;
    Bytes piece;
    bool first;
  };
  // The first cabinet of a set whose member runs on into a second one: the
  // engine asks for the next cabinet, which a one-file piece cannot have.
  cab::MemoryCabinetSink set;
  {
    cab::CabinetWriterOptions options;
    options.maxCabinetSize = 4000;
    cab::CabinetWriter writer(set, options);
    const Bytes member = noise(10000, 5);
    EXPECT_TRUE(writer.beginFolder(cab::WriterMethod::Stored));
    EXPECT_TRUE(writer.beginFile("Pelmarine_Press_Temp.tmp"));
    EXPECT_TRUE(writer.write(member));
    EXPECT_TRUE(writer.endFile());
    EXPECT_TRUE(writer.finish()) << writer.error();
  }
  ASSERT_GE(set.cabinets.size(), 2u);
  const std::vector<Case> cases = {
      {"first cabinet of a set", set.cabinets[0], false},
      {"not a cabinet", Bytes(64, 'x'), false},
      {"not a cabinet, first entry", Bytes(64, 'x'), true},
      {"empty piece", Bytes(), false},
      {"member with a folder", cabinetWithMember("sub\\x.tmp", "data"), false},
      {"member with a slash", cabinetWithMember("a/x.tmp", "data"), false},
      {"member named ..", cabinetWithMember("..", "data"), false},
      {"member with a parent step", cabinetWithMember("..\\x.tmp", "data"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_);
    auto entries = threeEntries();
    entries[c.first ? 0 : 1].rawPiece = c.piece;
    const BuiltArchive built = build(entries);
    RecordingWindow window;
    EXPECT_EQ(run(built.primary, &window), DecodeResult::Failed);
    const Lines tail = c.first
                           ? Lines{"Decode開始", "alpha.txt", "ファイルエラー5", "処理を中断"}
                           : Lines{"alpha.txt", "sub\\beta.bin", "ファイルエラー5", "処理を中断"};
    ASSERT_GE(window.lines.size(), tail.size());
    EXPECT_EQ(Lines(window.lines.end() - long(tail.size()), window.lines.end()), tail);
    expectDestination(c.first ? Lines{} : Lines{"alpha.txt"});
    EXPECT_FALSE(fs::exists(scratch_ / "x.tmp"));
  }
}

// A cabinet without the unpacking member fails its entry, and its other
// member is never written anywhere.
TEST_F(DecodeJobTest, MissingMemberFailsTheEntry) {
  auto entries = threeEntries();
  entries[1].rawPiece = cabinetWithMember("other.tmp", "data");
  const BuiltArchive built = build(entries);
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Failed);
  EXPECT_EQ(window.lines[window.lines.size() - 2], "ファイルエラー5");
  expectDestination({"alpha.txt"});
}

// A name that would leave the destination is refused before anything is
// written, with its own line.
TEST_F(DecodeJobTest, NamesLeavingTheDestinationAreRefused) {
  const std::vector<Bytes> names = {"..\\evil.txt",
                                    "C:evil.txt",
                                    "sub\\..\\..\\evil.txt",
                                    "sub/../../evil.txt",
                                    "..",
                                    "\\..\\evil.txt",
                                    "\\C:evil.txt",
                                    "\\\\server\\share\\evil.txt",
                                    "//server/share/evil.txt"};
  for (const Bytes& bad : names) {
    SCOPED_TRACE(bad);
    fs::remove_all(dest_);
    auto entries = threeEntries();
    entries[2].name = bad;
    const BuiltArchive built = build(entries);
    RecordingWindow window;
    EXPECT_EQ(run(built.primary, &window), DecodeResult::Failed);
    EXPECT_EQ(window.lines, (Lines{"解除キーを作製中", "不正なファイル名：" + bad, "処理を中断"}));
    EXPECT_FALSE(fs::exists(dest_));
    EXPECT_FALSE(fs::exists(scratch_ / "evil.txt"));
  }
}

// The key text ends at a zero byte (a prompt may deliver one): the bytes
// after it do not change the key.
TEST_F(DecodeJobTest, KeyTextEndsAtAZeroByte) {
  const BuiltArchive built = build(threeEntries());
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window, Bytes("secret\0junk", 11)), DecodeResult::Finished);
  EXPECT_EQ(readFile(dest_ + "/alpha.txt"), threeEntries()[0].content);
}

// An empty continuation-volume name (a header name cut at a zero byte reads
// so) names no file: "×", as for a missing volume, and the job stops before
// anything is written.
TEST_F(DecodeJobTest, EmptyVolumeNameIsMissing) {
  TestArchiveOptions options;
  options.volumeSize = 56000;
  const BuiltArchive built = build(threeEntries(), options);
  ASSERT_EQ(built.continuations.size(), 2u);
  archive::SelfArchive archive(built.primary);
  Bytes info;
  ASSERT_TRUE(archive.composeInfoText(info)) << archive.lastStatus().detail;
  ASSERT_EQ(archive.volumeNames.size(), 2u);
  archive.volumeNames[0].clear();
  decode::DecodeJob job(archive, crypto::Key{crypto::KeySource::Text, "secret"}, dest_ + "/");
  RecordingWindow window;
  EXPECT_EQ(job.runDecode(&window), DecodeResult::Failed);
  EXPECT_EQ(window.lines,
            (Lines{"解除キーを作製中", "ファイルの上書き調査", "ファイルの情報を取得中", "×",
                   "自己ファイルエラーチェック", "○arch.bin.002", "○arch.bin",
                   "ファイルが完全ではありません", "処理を中断"}));
  EXPECT_FALSE(fs::exists(dest_));
}

// The destination ends in a separator, so a name that starts with one lands
// inside it; the lines keep the stored name.
TEST_F(DecodeJobTest, LeadingSeparatorLandsInsideTheDestination) {
  auto entries = threeEntries();
  entries[0].name = "\\alpha.txt";
  entries[1].name = "/sub\\beta.bin";
  const BuiltArchive built = build(entries);
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished);
  expectDestination({"alpha.txt", "sub/beta.bin", "sub/deeper/gamma.txt"});
  EXPECT_EQ(readFile(dest_ + "/alpha.txt"), entries[0].content);
  EXPECT_EQ(readFile(dest_ + "/sub/beta.bin"), entries[1].content);
  EXPECT_NE(std::find(window.lines.begin(), window.lines.end(), "○\\alpha.txt"),
            window.lines.end());
  EXPECT_FALSE(fs::exists(scratch_ / "alpha.txt"));
}

TEST_F(DecodeJobTest, OverwriteQuestionListsTenPathsAndCountsTheRest) {
  std::vector<TestEntry> entries(11);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = "f" + std::to_string(i) + ".txt";
    entries[i].content = "new " + std::to_string(i);
  }
  const BuiltArchive built = build(entries);
  for (size_t existing : {10u, 11u}) {
    SCOPED_TRACE(existing);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    for (size_t i = 0; i < existing; ++i)
      writeFile(dest_ + "/f" + std::to_string(i) + ".txt", "old");
    RecordingWindow window;
    window.overwrite = false;
    EXPECT_EQ(run(built.primary, &window), DecodeResult::Declined);
    std::string question = "指定された「" + dest_ +
                           "/」内には既に以下のファイルが存在します。\n"
                           "上書きしてもよろしいですか？\n\n";
    for (size_t i = 0; i < 10; ++i) question += dest_ + "/f" + std::to_string(i) + ".txt\n";
    if (existing == 11) question += "<その他 1つのファイル>";
    ASSERT_EQ(window.questions.size(), 1u);
    EXPECT_EQ(window.questions[0], question);
    EXPECT_EQ(window.lines, (Lines{"解除キーを作製中", "ファイルの上書き調査"}));
    // Declined: nothing written, the old files untouched.
    EXPECT_EQ(listTree(dest_).size(), existing);
    EXPECT_EQ(readFile(dest_ + "/f0.txt"), "old");
  }
}

TEST_F(DecodeJobTest, ExistingFilesWithoutAWindowDecline) {
  const BuiltArchive built = build(threeEntries());
  fs::create_directories(dest_ + "/sub");
  // A dangling link counts as an existing file too.
  fs::create_symlink("/nonexistent-target", dest_ + "/sub/beta.bin");
  EXPECT_EQ(run(built.primary, nullptr), DecodeResult::Declined);
  EXPECT_FALSE(fs::exists(dest_ + "/alpha.txt"));
}

TEST_F(DecodeJobTest, OverwriteConfirmedReplacesFilesAndLinksWithoutFollowingThem) {
  const BuiltArchive built = build(threeEntries());
  fs::create_directories(dest_ + "/sub");
  const std::string victim = scratch_ / "victim.txt";
  writeFile(victim, "must stay");
  fs::create_symlink(victim, dest_ + "/alpha.txt");
  writeFile(dest_ + "/sub/beta.bin", "old contents, longer than nothing");
  // A link under the unpacking member's name is the user's: neither followed
  // nor removed, since members are unpacked under names of their own.
  const std::string victim2 = scratch_ / "victim2.txt";
  writeFile(victim2, "must stay too");
  fs::create_symlink(victim2, dest_ + "/Pelmarine_Press_Temp.tmp");
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished);
  ASSERT_EQ(window.questions.size(), 1u);
  EXPECT_EQ(readFile(victim), "must stay");
  EXPECT_EQ(readFile(victim2), "must stay too");
  EXPECT_TRUE(fs::is_symlink(dest_ + "/Pelmarine_Press_Temp.tmp"));
  EXPECT_FALSE(fs::is_symlink(dest_ + "/alpha.txt"));
  EXPECT_EQ(readFile(dest_ + "/alpha.txt"), "alpha contents\n");
  EXPECT_EQ(readFile(dest_ + "/sub/beta.bin"), threeEntries()[1].content);
}

TEST_F(DecodeJobTest, ShiftJisNamesWithTrailByte5CLandAtTheirUtf8Paths) {
  std::vector<TestEntry> entries(2);
  // "ソフト\表.txt" and "予定\能力.txt": 0x5C is the trail byte of ソ, 表, 予 and 能.
  entries[0].name = "\x83\x5C\x83\x74\x83\x67\\\x95\x5C.txt";
  entries[0].content = "so-fu-to";
  entries[1].name = "\x97\x5C\x92\xE8\\\x94\x5C\x97\xCD.txt";
  entries[1].content = "yotei";
  const BuiltArchive built = build(entries);
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished);
  expectDestination({"ソフト/表.txt", "予定/能力.txt"});
  EXPECT_EQ(readFile(dest_ + "/ソフト/表.txt"), "so-fu-to");
  // Lines show the stored names in UTF-8, backslash kept.
  EXPECT_NE(std::find(window.lines.begin(), window.lines.end(), "ソフト\\表.txt"),
            window.lines.end());
  EXPECT_NE(std::find(window.lines.begin(), window.lines.end(), "○予定\\能力.txt"),
            window.lines.end());
}

TEST_F(DecodeJobTest, TimesAndReadOnlyAreAppliedLast) {
  std::vector<TestEntry> entries(2);
  entries[0].name = "ro.txt";
  entries[0].content = "read only";
  entries[0].attributes = 0x21;
  // 2001-09-09 01:46:40 UTC and 2009-02-13 23:31:30.5 UTC as FILETIMEs.
  entries[0].lastAccessTime = platform::fileTimeFromUnix(1000000000, 0);
  entries[0].lastWriteTime = platform::fileTimeFromUnix(1234567890, 500000000);
  entries[1].name = "rw.txt";
  entries[1].content = "writable";
  entries[1].lastWriteTime = platform::fileTimeFromUnix(946684800, 0);
  const BuiltArchive built = build(entries);
  RecordingWindow window;  // the checksum pass reads both files first
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished);
  struct stat st {};
  ASSERT_EQ(::stat((dest_ + "/ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(::stat((dest_ + "/rw.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

// Volume boundaries: a piece that ends exactly where a volume's data ends, and
// tails whose filler is not zero (never deciphered or written).
TEST_F(DecodeJobTest, PieceEndingExactlyAtAVolumeEnd) {
  std::vector<TestEntry> entries(3);
  entries[0].name = "first.bin";
  entries[0].content = noise(30000, 7);
  entries[0].method = cab::WriterMethod::Stored;
  entries[1].name = "second.bin";
  entries[1].content = noise(1000, 8);
  entries[2].name = "third.bin";
  entries[2].content = noise(25000, 9);
  const Bytes cabinet = memberCabinet(entries[0].content, cab::WriterMethod::Stored);
  const uint64_t piece = (cabinet.size() + 7) / 8 * 8;
  TestArchiveOptions options;
  // A continuation volume carries volumeSize - 20 bytes, rounded down to 8.
  options.volumeSize = piece + 20;
  options.tailFiller = {0xDE, 0xAD, 0xBE, 0xEF, 0x55, 0xAA};
  const BuiltArchive built = build(entries, options);
  ASSERT_GE(built.continuations.size(), 1u);
  EXPECT_EQ(fs::file_size(built.continuations[0]), 4 + piece + 16);
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished)
      << ::testing::PrintToString(window.lines);
  for (const TestEntry& e : entries) EXPECT_EQ(readFile(dest_ + "/" + e.name), e.content) << e.name;
}

TEST_F(DecodeJobTest, ManySmallPiecesInOneReadAndAcrossVolumes) {
  std::vector<TestEntry> entries;
  for (int i = 0; i < 40; ++i) {
    TestEntry e;
    e.name = "d" + std::to_string(i % 3) + "\\n" + std::to_string(i);
    e.content = noise(size_t(i * 997 % 5000), uint32_t(i));
    e.method = i % 2 ? cab::WriterMethod::Stored : cab::WriterMethod::Mszip;
    entries.push_back(e);
  }
  for (uint64_t volumeSize : {0ull, 4096ull, 20500ull}) {
    SCOPED_TRACE(volumeSize);
    fs::remove_all(dest_);
    fs::remove_all(scratch_ / "arc");
    fs::create_directories(scratch_ / "arc");
    TestArchiveOptions options;
    options.volumeSize = volumeSize;
    options.tailFiller = {1, 2, 3, 4, 5, 6};
    const BuiltArchive built = build(entries, options);
    EXPECT_EQ(run(built.primary, nullptr), DecodeResult::Finished);
    for (const TestEntry& e : entries) {
      std::string native = e.name;
      std::replace(native.begin(), native.end(), '\\', '/');
      EXPECT_EQ(readFile(dest_ + "/" + native), e.content) << e.name;
    }
  }
}

TEST_F(DecodeJobTest, StreamShorterThanTheStoredLengthsFails) {
  auto entries = threeEntries();
  const BuiltArchive built = build(entries);
  archive::SelfArchive probe(built.primary);
  Bytes info;
  ASSERT_TRUE(probe.composeInfoText(info));
  Bytes data = readFile(built.primary);
  // The stored lengths stand right before the data; promise 8 bytes more.
  const size_t lastLength = probe.ownVolume.dataOffsetPrimary - 4;
  auto* p = reinterpret_cast<uint8_t*>(data.data() + lastLength);
  storeLe32(p, loadLe32(p) + 8);
  writeFile(built.primary, data);
  resealVolume(built.primary);
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Failed);
  const Lines tail = {"sub\\beta.bin", "データが途中で終わっています", "処理を中断"};
  ASSERT_GE(window.lines.size(), tail.size());
  EXPECT_EQ(Lines(window.lines.end() - 3, window.lines.end()), tail);
  // The incomplete cabinet of the failed entry does not stay.
  expectDestination({"alpha.txt", "sub/beta.bin"});
}

// Damaged cipher text that still passes the volume check (the checksum is
// made anew) scrambles a cabinet: the job ends, Finished or Failed, and
// leaves no member or cabinet of a failed entry behind.
TEST_F(DecodeJobTest, DamagedDataEndsTheJobCleanly) {
  const BuiltArchive built = build(threeEntries());
  archive::SelfArchive probe(built.primary);
  Bytes info;
  ASSERT_TRUE(probe.composeInfoText(info));
  const Bytes original = readFile(built.primary);
  const size_t dataStart = probe.ownVolume.dataOffsetPrimary;
  const size_t dataLength = original.size() - 16 - dataStart;
  const std::string copy = archivePath("damaged.bin");
  uint32_t x = 12345;
  for (int round = 0; round < 40; ++round) {
    x = x * 1103515245u + 12345u;
    const size_t at = dataStart + (x >> 8) % dataLength;
    SCOPED_TRACE(at);
    Bytes damaged = original;
    damaged[at] = char(damaged[at] ^ (1 + (x & 0x7F)));
    writeFile(copy, damaged);
    resealVolume(copy);
    fs::remove_all(dest_);
    const DecodeResult result = run(copy, nullptr);
    EXPECT_TRUE(result == DecodeResult::Finished || result == DecodeResult::Failed);
    EXPECT_FALSE(fs::exists(dest_ + "/Pelmarine_Press_Temp.tmp"));
    for (const std::string& f : listTree(dest_)) {
      EXPECT_TRUE(f == "alpha.txt" || f == "sub/beta.bin" || f == "sub/deeper/gamma.txt") << f;
    }
  }
}

TEST_F(DecodeJobTest, VolumesAreFoundBesideTheArchiveWhateverTheCurrentFolder) {
  TestArchiveOptions options;
  options.volumeSize = 56000;
  const BuiltArchive built = build(threeEntries(), options);
  const fs::path old = fs::current_path();
  fs::create_directories(scratch_ / "elsewhere");
  fs::current_path(scratch_ / "elsewhere");
  RecordingWindow window;
  const DecodeResult result = run(built.primary, &window);
  fs::current_path(old);
  EXPECT_EQ(result, DecodeResult::Finished) << ::testing::PrintToString(window.lines);
}

// The unpacking member's name is only a name inside the cabinets: an entry
// may carry it, and a user's own file under it is left alone.
TEST_F(DecodeJobTest, EntryNamedLikeTheUnpackingMemberDecodes) {
  auto entries = threeEntries();
  entries[1].name = "Pelmarine_Press_Temp.tmp";
  const BuiltArchive built = build(entries);
  RecordingWindow window;
  EXPECT_EQ(run(built.primary, &window), DecodeResult::Finished);
  expectDestination({"Pelmarine_Press_Temp.tmp", "alpha.txt", "sub/deeper/gamma.txt"});
  EXPECT_EQ(readFile(dest_ + "/Pelmarine_Press_Temp.tmp"), entries[1].content);

  fs::remove_all(dest_);
  fs::create_directories(dest_);
  writeFile(dest_ + "/Pelmarine_Press_Temp.tmp", "the user's own");
  const BuiltArchive plain = build(threeEntries());
  RecordingWindow second;
  EXPECT_EQ(run(plain.primary, &second), DecodeResult::Finished);
  EXPECT_TRUE(second.questions.empty());
  EXPECT_EQ(readFile(dest_ + "/Pelmarine_Press_Temp.tmp"), "the user's own");
}

TEST_F(DecodeJobTest, PrepareDestination) {
  const std::string base = scratch_ / "base";
  fs::create_directories(base);
  EXPECT_EQ(decode::prepareDestination("", base), "");
  // Relative: made at once below the base, ancestors included; a dot is part of the name.
  EXPECT_EQ(decode::prepareDestination("work/my.out", base), base + "/work/my.out/");
  EXPECT_TRUE(fs::is_directory(base + "/work/my.out"));
  EXPECT_EQ(decode::prepareDestination("./dotted//out/.", base + "/."), base + "/dotted/out/");
  // Absolute: nothing is made until the first file is written.
  EXPECT_EQ(decode::prepareDestination(scratch_ / "abs/out", base), scratch_ / "abs/out/");
  EXPECT_FALSE(fs::exists(scratch_ / "abs"));
  // A file where the folder should be.
  writeFile(base + "/file", "x");
  EXPECT_EQ(decode::prepareDestination("file", base), "");
}

}  // namespace
}  // namespace pel::testing
