// The public library, used as a program that links libpelmarine.so would use
// it: only <pelmarine/pelmarine.h>. Archives and cabinets are made by the
// built command-line tool.
#include <gtest/gtest.h>
#include <pelmarine/pelmarine.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/decode_cli_support.h"

namespace {

using pel::testing::CliScratch;
using pel::testing::slurp;
using pel::testing::spit;
using pel::testing::treeContents;

// Every Sample archive is made with this key text.
constexpr char kKey[] = "open sesame";

// Three entries, one in a folder with a Japanese name, one larger than any
// buffer of the job.
struct Sample {
  CliScratch scratch;
  std::string archive = scratch / "sample.pel";
  std::map<std::string, std::string> contents;

  // Writes the three contents below scratch/in and runs the built tool's "create" with kKey. Extra
  // arguments, such as "--encipher-list", are inserted before the input folder, which comes last.
  explicit Sample(std::vector<std::string> extraCreateArgs = {}) {
    contents["hello.txt"] = "hello\n";
    contents["資料/議事メモ.txt"] = "minutes\n";
    std::string big;
    // Builds a fixed pattern of 150000 lowercase letters, so each run makes the same big.bin.
    for (int i = 0; i < 150000; ++i) big += char('a' + (i * 7 + i / 13) % 26);
    contents["big.bin"] = big;
    for (const auto& [path, data] : contents) spit(scratch / ("in/" + path), data);
    std::vector<std::string> args = {"create", "-o", archive, "--key", kKey};
    args.insert(args.end(), extraCreateArgs.begin(), extraCreateArgs.end());
    args.push_back(scratch / "in");
    const auto r = scratch.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
};

// Collects the entry paths in the order entries() returns them.
std::vector<std::string> paths(const pelmarine::Archive& archive) {
  std::vector<std::string> out;
  for (const pelmarine::Entry& e : archive.entries()) out.push_back(e.path);
  return out;
}

TEST(LibraryArchive, OpensListsAndRefusesWhatIsNoArchive) {
  Sample sample;
  pelmarine::Archive archive = pelmarine::Archive::open(sample.archive);
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_FALSE(archive.listWithheld());
  EXPECT_FALSE(archive.infoText().empty());
  // The archive lists big.bin, then hello.txt, then the file in the Japanese folder. Index 1 is
  // therefore hello.txt, whose "hello\n" is 6 bytes.
  EXPECT_EQ(paths(archive),
            (std::vector<std::string>{"big.bin", "hello.txt", "資料/議事メモ.txt"}));
  EXPECT_EQ(archive.entries()[1].size, 6u);

  spit(sample.scratch / "plain.txt", "not an archive at all");
  // A file that is not an archive and a missing file must both open as a false object. Its error
  // names the path, it lists nothing and it refuses to decode.
  for (const std::string& path : {sample.scratch / "plain.txt", sample.scratch / "missing.pel"}) {
    pelmarine::Archive bad = pelmarine::Archive::open(path);
    EXPECT_FALSE(bad) << path;
    EXPECT_NE(bad.error().find(path), std::string::npos) << bad.error();
    EXPECT_TRUE(bad.entries().empty());
    EXPECT_FALSE(bad.decode(pelmarine::Key::fromText(kKey), {}));
  }
}

TEST(LibraryArchive, UnlockProvesTheKeyAndLoadsAWithheldList) {
  Sample sample({"--encipher-list"});
  pelmarine::Archive archive = pelmarine::Archive::open(sample.archive);
  ASSERT_TRUE(archive) << archive.error();
  // With "--encipher-list" the list stays withheld until a key is proven, so entries() is empty
  // right after open.
  EXPECT_TRUE(archive.listWithheld());
  EXPECT_TRUE(archive.entries().empty());

  struct Case {
    pelmarine::Key key;
    const char* message;
  };
  // Each refused key must leave the list withheld. The right text given as a product id is still a
  // wrong key, and a missing key file fails with a message mentioning the key.
  const Case refused[] = {
      {pelmarine::Key::fromText("wrong"), "wrong key"},
      {pelmarine::Key::fromProductId(kKey), "wrong key"},
      // U+1F600 has no code page 932 form: refused, not changed.
      {pelmarine::Key::fromText("\xF0\x9F\x98\x80"), "code page 932"},
      {pelmarine::Key::fromFile(sample.scratch / "no-such-key-file"), "key"},
  };
  for (const Case& c : refused) {
    const pelmarine::Result r = archive.unlock(c.key);
    EXPECT_EQ(r.status, pelmarine::Status::Failed);
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    EXPECT_TRUE(archive.listWithheld());
  }
  ASSERT_TRUE(archive.unlock(pelmarine::Key::fromText(kKey)));
  EXPECT_FALSE(archive.listWithheld());
  EXPECT_EQ(archive.entries().size(), 3u);
  // Unlocking a second time with the right key also succeeds.
  EXPECT_TRUE(archive.unlock(pelmarine::Key::fromText(kKey)));  // again: still the right key
}

TEST(LibraryArchive, DecodesIntoAFolderAndAsksBeforeOverwriting) {
  Sample sample;
  pelmarine::Archive archive = pelmarine::Archive::open(sample.archive);
  ASSERT_TRUE(archive);
  std::vector<std::string> lines;
  std::string question;
  pelmarine::DecodeOptions options;
  options.destination = sample.scratch / "out";
  options.callbacks.progress = [&](std::string_view line) { lines.emplace_back(line); };
  std::map<std::string, std::pair<uint64_t, uint64_t>> lastProgress;
  // Keeps the last (done, total) pair seen for each path. After the run, each entry's last pair
  // must show done equal to total.
  options.callbacks.entryProgress = [&](std::string_view path, uint64_t done, uint64_t total) {
    EXPECT_LE(done, total);
    lastProgress[std::string(path)] = {done, total};
  };
  // Records the question and declines. On the first run into a missing folder the question must
  // never be asked.
  options.callbacks.confirmOverwrite = [&](std::string_view q) {
    question = q;
    return false;
  };
  const pelmarine::Key key = pelmarine::Key::fromText(kKey);
  ASSERT_TRUE(archive.decode(key, options));
  EXPECT_FALSE(lines.empty());
  EXPECT_TRUE(question.empty());
  std::vector<std::pair<std::string, std::string>> expected(sample.contents.begin(),
                                                            sample.contents.end());
  EXPECT_EQ(treeContents(options.destination), expected);
  ASSERT_EQ(lastProgress.size(), sample.contents.size());
  for (const auto& [path, progress] : lastProgress) {
    EXPECT_TRUE(sample.contents.count(path)) << path;
    EXPECT_EQ(progress.first, progress.second) << path;
  }

  // Again: the files exist, and declining the question declines the job.
  const pelmarine::Result declined = archive.decode(key, options);
  // The second decode finds the files already there and asks a question naming hello.txt.
  // Declining it makes the whole result Declined.
  EXPECT_EQ(declined.status, pelmarine::Status::Declined);
  EXPECT_NE(question.find("hello.txt"), std::string::npos) << question;
  // Agreeing to overwrite lets the same decode succeed.
  options.callbacks.confirmOverwrite = [](std::string_view) { return true; };
  EXPECT_TRUE(archive.decode(key, options));

  // A wrong key gives Failed, not Declined.
  EXPECT_EQ(archive.decode(pelmarine::Key::fromText("wrong"), options).status,
            pelmarine::Status::Failed);
}

TEST(LibraryArchive, DecodesOnlyTheSelectedEntriesIntoAFolder) {
  Sample sample({"--encipher-list"});
  pelmarine::Archive archive = pelmarine::Archive::open(sample.archive);
  ASSERT_TRUE(archive);
  const pelmarine::Key key = pelmarine::Key::fromText(kKey);
  pelmarine::DecodeOptions options;
  options.destination = sample.scratch / "some";
  // The archive has not been unlocked: decode gets the key and resolves the selection against the
  // enciphered list itself.
  options.select = {"資料/議事メモ.txt", "big.bin"};
  const pelmarine::Result r = archive.decode(key, options);
  ASSERT_TRUE(r) << r.message;
  EXPECT_EQ(treeContents(options.destination),
            (std::vector<std::pair<std::string, std::string>>{
                {"big.bin", sample.contents["big.bin"]},
                {"資料/議事メモ.txt", sample.contents["資料/議事メモ.txt"]}}));

  // A path naming no entry, or a wrong key: a failure, and no folder made.
  struct Case {
    pelmarine::Key key;
    std::vector<std::string> select;
    const char* message;
  };
  // A selection with one unknown path fails and names that path. A wrong key fails with or without
  // a selection, and its message must not speak of a missing entry.
  const Case failing[] = {
      {key, {"hello.txt", "no/such/entry"}, "no/such/entry: no such entry"},
      {pelmarine::Key::fromText("wrong"), {"hello.txt"}, ""},
      {pelmarine::Key::fromText("wrong"), {}, ""},
  };
  for (const Case& c : failing) {
    options.destination = sample.scratch / "none";
    options.select = c.select;
    const pelmarine::Result failed = archive.decode(c.key, options);
    EXPECT_EQ(failed.status, pelmarine::Status::Failed) << failed.message;
    EXPECT_FALSE(failed.message.empty());
    EXPECT_NE(failed.message.find(c.message), std::string::npos) << failed.message;
    // An empty expected message always matches, so this extra check shows the failure came from
    // the key, not from the selection.
    if (!*c.message) {
      EXPECT_EQ(failed.message.find("no such entry"), std::string::npos);
    }
    // A failed decode may leave an empty destination folder but no files.
    EXPECT_TRUE(!std::filesystem::exists(options.destination) ||
                std::filesystem::is_empty(options.destination));
  }
  // The job's own line, then where and what.
  options.select = {};
  const pelmarine::Result wrong = archive.decode(pelmarine::Key::fromText("wrong"), options);
  // The message joins the job's own line, converted to UTF-8, with the failing step and its
  // reason, separated by "; ".
  EXPECT_EQ(wrong.message, "the decode job failed: 不正な解除キーと判断; key check: wrong key");
}

// Four threads each open their own Archive on the same file and decode into their own folder. All
// threads are joined before any result is checked.
TEST(LibraryArchive, ObjectsOnSeparateThreadsDecodeAlike) {
  Sample sample;
  std::vector<std::pair<std::string, std::string>> expected(sample.contents.begin(),
                                                            sample.contents.end());
  std::vector<pelmarine::Result> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // i is captured by value, so each thread writes only its own results slot and folder.
    threads.emplace_back([&, i] {
      pelmarine::Archive archive = pelmarine::Archive::open(sample.archive);
      pelmarine::DecodeOptions options;
      options.destination = sample.scratch / ("out" + std::to_string(i));
      results[i] = archive.decode(pelmarine::Key::fromText(kKey), options);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(results[i]) << results[i].message;
    EXPECT_EQ(treeContents(sample.scratch / ("out" + std::to_string(i))), expected);
  }
}

// Keeps every entry's bytes in the order they arrive, and how many writes
// each took.
class CollectingSink final : public pelmarine::EntrySink {
 public:
  struct Received {
    std::string path;
    std::string data;
    size_t writes = 0;
    bool checksumOk = false;
    bool ended = false;
  };
  // Requires the previous entry to have ended before a new one begins, then reserves the entry's
  // announced size.
  bool begin(const pelmarine::Entry& entry) override {
    EXPECT_TRUE(received.empty() || received.back().ended) << entry.path;
    received.push_back({entry.path, {}, 0, false, false});
    received.back().data.reserve(entry.size);
    return true;
  }
  bool write(const void* data, std::size_t size) override {
    Received& r = received.back();
    r.data.append(static_cast<const char*>(data), size);
    ++r.writes;
    // Returning false stops the job. With stopAfter 1, the first write of the second entry returns
    // false, because received.size() is then 2.
    return stopAfter < 0 || int(received.size()) <= stopAfter;
  }
  // Checks that end is called for the entry begin announced, and keeps the job's checksum verdict.
  bool end(const pelmarine::Entry& entry, bool checksumOk) override {
    EXPECT_EQ(entry.path, received.back().path);
    received.back().checksumOk = checksumOk;
    received.back().ended = true;
    return true;
  }
  std::vector<std::pair<std::string, std::string>> contents() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Received& r : received) out.emplace_back(r.path, r.data);
    return out;
  }
  std::vector<Received> received;
  int stopAfter = -1;
};

TEST(LibraryArchive, DecodesSelectedEntriesIntoASink) {
  Sample sample({"--encipher-list"});
  // Nothing passes through the temporary folder on the way to the sink.
  const char* oldTmp = std::getenv("TMPDIR");
  // The old value is copied now, because the pointer returned by getenv may not stay valid once
  // setenv runs.
  const std::string savedTmp = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", sample.scratch.tmp().c_str(), 1);
  pelmarine::Archive archive = pelmarine::Archive::open(sample.archive);
  ASSERT_TRUE(archive);
  const pelmarine::Key key = pelmarine::Key::fromText(kKey);

  // Every entry, in archive order, byte for byte; the large one arrives in
  // several writes, as the job decodes it.
  CollectingSink all;
  pelmarine::DecodeOptions options;
  // A destination is set, but with a sink it must never be created; the end of the test checks
  // this.
  options.destination = sample.scratch / "unused";
  ASSERT_TRUE(archive.decode(key, options, all));
  EXPECT_EQ(all.contents(), (std::vector<std::pair<std::string, std::string>>{
                                {"big.bin", sample.contents["big.bin"]},
                                {"hello.txt", sample.contents["hello.txt"]},
                                {"資料/議事メモ.txt", sample.contents["資料/議事メモ.txt"]}}));
  ASSERT_EQ(all.received.size(), 3u);
  // The 150000 bytes of big.bin must arrive in more than one write.
  EXPECT_GT(all.received[0].writes, 1u);
  for (const CollectingSink::Received& r : all.received) EXPECT_TRUE(r.checksumOk) << r.path;

  CollectingSink some;
  options.select = {"資料/議事メモ.txt", "big.bin"};
  ASSERT_TRUE(archive.decode(key, options, some));
  EXPECT_EQ(some.contents(), (std::vector<std::pair<std::string, std::string>>{
                                 {"big.bin", sample.contents["big.bin"]},
                                 {"資料/議事メモ.txt", sample.contents["資料/議事メモ.txt"]}}));

  struct Case {
    pelmarine::Key key;
    std::vector<std::string> select;
    const char* message;
  };
  const Case failing[] = {
      {key, {"no/such/entry"}, "no/such/entry: no such entry"},
      {pelmarine::Key::fromText("wrong"), {"hello.txt"}, ""},
  };
  // When the selection or the key fails, no entry reaches the sink.
  for (const Case& c : failing) {
    CollectingSink none;
    options.select = c.select;
    const pelmarine::Result r = archive.decode(c.key, options, none);
    EXPECT_EQ(r.status, pelmarine::Status::Failed);
    EXPECT_FALSE(r.message.empty());
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    if (!*c.message) {
      EXPECT_EQ(r.message.find("no such entry"), std::string::npos);
    }
    EXPECT_TRUE(none.received.empty());
  }

  CollectingSink stopping;
  stopping.stopAfter = 1;
  options.select.clear();
  // The sink stops the job during the second entry, so the result is Failed and the third entry is
  // never begun.
  EXPECT_EQ(archive.decode(key, options, stopping).status, pelmarine::Status::Failed);
  EXPECT_EQ(stopping.received.size(), 2u);  // stopped in the second entry

  // None of the sink decodes created the destination.
  EXPECT_FALSE(std::filesystem::exists(options.destination));
  // The reader keeps the enciphered list in a temporary file while the
  // archive is open; once it is closed nothing is left.
  { pelmarine::Archive closing = std::move(archive); }
  EXPECT_TRUE(sample.scratch.tmpEmpty());
  // Puts TMPDIR back as it was, unsetting it if there was none.
  if (oldTmp) {
    ::setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(LibraryArchive, TestChecksEverythingAndLeavesNothing) {
  Sample sample;
  // The library's temporary files go to the scratch folder's own "tmp".
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", sample.scratch.tmp().c_str(), 1);
  // Run from an empty folder, which must stay empty: a test writes nowhere.
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory moves to an empty folder, so a stray relative write by test() would show
  // up there.
  const std::string here = sample.scratch / "here";
  std::filesystem::create_directories(here);
  std::filesystem::current_path(here);
  {
    pelmarine::Archive archive = pelmarine::Archive::open(sample.archive);
    ASSERT_TRUE(archive);
    std::vector<std::string> lines;
    pelmarine::DecodeCallbacks callbacks;
    callbacks.progress = [&](std::string_view line) { lines.emplace_back(line); };
    EXPECT_TRUE(archive.test(pelmarine::Key::fromText(kKey), callbacks));
    EXPECT_FALSE(lines.empty());
    const pelmarine::Result wrong = archive.test(pelmarine::Key::fromText("wrong"));
    EXPECT_EQ(wrong.status, pelmarine::Status::Failed);
    EXPECT_FALSE(wrong.message.empty());
  }
  std::filesystem::current_path(before);
  // Checked after returning to the old working directory.
  EXPECT_TRUE(std::filesystem::is_empty(here));
  // One flipped byte in the enciphered data: the archive no longer tests whole.
  std::string bytes = slurp(sample.archive);
  // XOR with 0x40 flips one bit of the byte in the middle of the file. The archive still opens,
  // but test must not report Ok.
  bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x40);
  spit(sample.scratch / "damaged.pel", bytes);
  pelmarine::Archive damaged = pelmarine::Archive::open(sample.scratch / "damaged.pel");
  ASSERT_TRUE(damaged);
  const pelmarine::Result r = damaged.test(pelmarine::Key::fromText(kKey));
  // Any status other than Ok is accepted here, not only Failed.
  EXPECT_NE(r.status, pelmarine::Status::Ok);
  EXPECT_FALSE(r.message.empty());
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_TRUE(sample.scratch.tmpEmpty());
  if (oldTmp) {
    ::setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// Both rounds write the same cabinet path and extract into the same out folder.
TEST(LibraryCabinet, CreateListTestAndExtractRoundTrip) {
  CliScratch scratch;
  const std::string cabinet = scratch / "set.cab";
  spit(scratch / "a.txt", "first member\n");
  spit(scratch / "ノート.txt", std::string(70000, 'x'));
  for (auto method : {pelmarine::CabinetMethod::Stored, pelmarine::CabinetMethod::Mszip}) {
    pelmarine::CabinetCreateOptions options;
    options.method = method;
    ASSERT_TRUE(
        pelmarine::cabinet::create(cabinet, {scratch / "a.txt", scratch / "ノート.txt"}, options));
    pelmarine::CabinetListing listing;
    ASSERT_TRUE(pelmarine::cabinet::list(cabinet, listing));
    ASSERT_EQ(listing.members.size(), 2u);
    EXPECT_EQ(listing.members[0].path, "a.txt");
    EXPECT_EQ(listing.members[1].path, "ノート.txt");
    EXPECT_EQ(listing.members[1].size, 70000u);
    // The listing names the method as "stored" or "MSZIP".
    EXPECT_EQ(listing.members[0].method,
              method == pelmarine::CabinetMethod::Stored ? "stored" : "MSZIP");
    EXPECT_TRUE(listing.nextCabinet.empty());

    std::size_t files = 0;
    // test reports the number of member files through the pointer.
    EXPECT_TRUE(pelmarine::cabinet::test(cabinet, &files));
    EXPECT_EQ(files, 2u);
    ASSERT_TRUE(pelmarine::cabinet::extract(cabinet, scratch / "out"));
    EXPECT_EQ(slurp(scratch / "out/ノート.txt"), std::string(70000, 'x'));
    EXPECT_EQ(slurp(scratch / "out/a.txt"), "first member\n");
  }
  // The independent extractor agrees.
  if (std::system("command -v cabextract >/dev/null") == 0) {
    const std::string cmd = "cabextract -q -t " + pel::testing::quoted(cabinet) + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

TEST(LibraryCabinet, FailuresAreResults) {
  CliScratch scratch;
  // The file begins like a cabinet but is far too short to be one.
  spit(scratch / "junk.cab", "MSCF but nothing more");
  pelmarine::CabinetListing listing;
  for (const std::string& path : {scratch / "junk.cab", scratch / "missing.cab"}) {
    EXPECT_FALSE(pelmarine::cabinet::list(path, listing)) << path;
    const pelmarine::Result r = pelmarine::cabinet::test(path);
    EXPECT_EQ(r.status, pelmarine::Status::Failed);
    EXPECT_NE(r.message.find(path), std::string::npos) << r.message;
    EXPECT_FALSE(pelmarine::cabinet::extract(path, scratch / "out"));
  }
  // Both an empty member list and a missing member fail, and neither leaves x.cab behind.
  EXPECT_FALSE(pelmarine::cabinet::create(scratch / "x.cab", {}));
  EXPECT_FALSE(pelmarine::cabinet::create(scratch / "x.cab", {scratch / "missing.txt"}));
  EXPECT_FALSE(std::filesystem::exists(scratch / "x.cab"));
}

TEST(LibraryVersion, IsTheProjectVersion) {
  // PEL_VERSION is a macro supplied to this test's build.
  EXPECT_STREQ(pelmarine::version(), PEL_VERSION);
}

}  // namespace
