// pelmarine cab list|extract|test as a whole program: cabinets made by gcab
// and by our writer, compared with cabextract's output (both peers run as
// black boxes and are skipped with a message when not installed), and the
// command's own rules: safe names, links replaced, set members found ignoring
// case, exit codes and error names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "cabwriter/cab_writer.h"
#include "child_process.h"

namespace fs = std::filesystem;

namespace pel::cab {
namespace {

// A nonzero status from the shell, whether the tool is absent or the shell itself failed, reads as
// not installed.
bool haveTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const Bytes& data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), std::streamsize(data.size()));
}

// A size and seed always give the same bytes, which lets NextCabinetFoundIgnoringCase rebuild the
// expected member.
Bytes randomData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n, '\0');
  for (char& c : b) c = char(rng());
  return b;
}

// Words without repeats; resize cuts the last word so the length is exactly n.
Bytes textData(size_t n, uint32_t seed) {
  static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "cabinet ", "folder "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) b += words[rng() % 6];
  b.resize(n);
  return b;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Each test works in a fresh directory made by mkdtemp and removed with all its contents by
// TearDown; cabinets, outputs and captured streams all live there.
class CabCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pelcabcliXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The arguments go to the shell unquoted, and stdout and stderr land in files that each call
  // overwrites; a process that did not exit normally reports status -1.
  Outcome run(const std::string& args) {
    std::string cmd = std::string(PEL_CLI_PATH) + " " + args + " >" + (dir_ / "stdout").string() +
                      " 2>" + (dir_ / "stderr").string();
    int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readFile(dir_ / "stdout"),
            readFile(dir_ / "stderr")};
  }
  int shell(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  // Every regular file below `root`, by relative path.
  static std::map<std::string, Bytes> tree(const fs::path& root) {
    // Keys are paths relative to root, so they compare directly with maps built with '/';
    // directories holding no regular file leave no trace.
    std::map<std::string, Bytes> t;
    for (auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) t[fs::relative(e.path(), root).string()] = readFile(e.path());
    return t;
  }

  // begin opens names[index] inside folder, write appends and end closes; names.at throws
  // std::out_of_range if the writer asks for a cabinet past the prepared names.
  struct FileSink final : CabinetSink {
    fs::path folder;
    std::vector<std::string> names;
    std::ofstream out;
    bool begin(unsigned index) override {
      out.open(folder / names.at(index), std::ios::binary);
      return bool(out);
    }
    bool write(const uint8_t* d, size_t n) override {
      out.write(reinterpret_cast<const char*>(d), std::streamsize(n));
      return bool(out);
    }
    bool end(unsigned) override {
      out.close();
      return true;
    }
  };

  // method takes effect only when this member opens a folder, that is when it is first or
  // newFolder is set; otherwise the member joins the current folder.
  struct Input {
    Bytes name;
    Bytes data;
    WriterMethod method = WriterMethod::Mszip;
    bool newFolder = false;
    uint16_t attributes = 0x20;
  };

  // Writes the inputs as a cabinet (or set) "name1.cab", "name2.cab" ...
  std::vector<std::string> writeCab(const std::string& base, const std::vector<Input>& inputs,
                                    CabinetWriterOptions o = {}) {
    FileSink sink;
    sink.folder = dir_;
    // Sixteen names are prepared, and cabinetName maps writer index 0 to base1.cab, 1 to base2.cab
    // and so on; the list is cut to cabinetCount() once finished.
    for (int i = 1; i <= 16; ++i) sink.names.push_back(base + std::to_string(i) + ".cab");
    o.cabinetName = [base](unsigned i) { return base + std::to_string(i + 1) + ".cab"; };
    CabinetWriter w(sink, o);
    bool first = true;
    for (const Input& in : inputs) {
      if (first || in.newFolder) {
        EXPECT_TRUE(w.beginFolder(in.method));
      }
      first = false;
      FileStamp stamp;
      // Every member carries the same fixed stamp, which the list and time tests look for.
      stamp.when = dosDateTime(2021, 6, 15, 13, 45, 30);
      stamp.attributes = in.attributes;
      EXPECT_TRUE(w.beginFile(in.name, stamp));
      EXPECT_TRUE(w.write(in.data));
      EXPECT_TRUE(w.endFile());
    }
    EXPECT_TRUE(w.finish()) << w.error();
    sink.names.resize(w.cabinetCount());
    return sink.names;
  }

  fs::path dir_;
};

TEST_F(CabCli, GcabCabinetsExtractByteIdentically) {
  // gcab builds a stored and an MSZIP (-z) cabinet from the same files, with sizes straddling
  // 32768 bytes, and extraction must give back exactly the source tree while cab test passes.
  if (!haveTool("gcab")) GTEST_SKIP() << "gcab is not installed (scripts/setup.sh installs it)";
  fs::create_directory(dir_ / "src");
  std::map<std::string, Bytes> files = {
      {"empty", ""},
      {"one", "x"},
      {"r32767", randomData(32767, 1)},
      {"r32768", randomData(32768, 2)},
      {"t32769", textData(32769, 3)},
      {"big.bin", randomData(3 << 20, 4)},
      {"big.txt", textData(5 << 20, 5)},
  };
  std::string list;
  for (auto& [n, d] : files) {
    writeFile(dir_ / "src" / n, d);
    list += " " + n;
  }
  for (const char* flag : {"", "-z"}) {
    // An empty flag has '\0' as its first character, so *flag tells MSZIP from stored.
    SCOPED_TRACE(*flag ? "MSZIP" : "stored");
    fs::path cab = dir_ / (std::string("g") + (*flag ? "z" : "s") + ".cab");
    // gcab runs inside src so members carry bare names, the same keys that tree() gives.
    ASSERT_EQ(shell("cd " + (dir_ / "src").string() + " && gcab -c " + flag + " " + cab.string() +
                    list + " >/dev/null 2>&1"),
              0);
    fs::path out = dir_ / (std::string("out") + (*flag ? "z" : "s"));
    Outcome r = run("cab extract " + cab.string() + " -o " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(out), files);
    Outcome t = run("cab test " + cab.string());
    EXPECT_EQ(t.status, 0) << t.err;
  }
}

TEST_F(CabCli, SameFilesAsCabextract) {
  if (!haveTool("cabextract"))
    GTEST_SKIP() << "cabextract is not installed (scripts/setup.sh installs it)";
  struct Layout {
    const char* what;
    std::vector<Input> inputs;
    CabinetWriterOptions options;
  };
  std::vector<Layout> layouts;
  {
    Layout l{"sizes around the block size, one MSZIP folder", {}, {}};
    // Random data of 0, 1, 32767, 32768, 32769 bytes and 3 MiB plus text of up to 4 MiB, each
    // seeded by its own size.
    for (size_t n : {0, 1, 32767, 32768, 32769, 3 << 20})
      l.inputs.push_back({"r" + std::to_string(n), randomData(n, uint32_t(n))});
    for (size_t n : {1, 32769, 4 << 20})
      l.inputs.push_back({"t" + std::to_string(n) + ".txt", textData(n, uint32_t(n))});
    layouts.push_back(l);
  }
  {
    Layout l{"several folders, stored and MSZIP, with subfolders", {}, {}};
    // Folders work out as members 0–2 stored, 3–5 stored (4 and 5 open no folder, so their MSZIP
    // is unused) and 6–7 MSZIP; odd members are text of i*20000+7 bytes, even ones random data of
    // i*9000+3.
    for (int i = 0; i < 8; ++i) {
      Input in{"dir" + std::to_string(i % 3) + "\\f" + std::to_string(i),
               i % 2 ? textData(size_t(i) * 20000 + 7, uint32_t(i))
                     : randomData(size_t(i) * 9000 + 3, uint32_t(i))};
      in.method = i < 4 ? WriterMethod::Stored : WriterMethod::Mszip;
      in.newFolder = i % 3 == 0;
      l.inputs.push_back(in);
    }
    layouts.push_back(l);
  }
  {
    Layout l{"header and folder reserve areas", {}, {}};
    l.options.headerReserve = 100;
    l.options.folderReserve = 7;
    l.inputs = {{"a.txt", textData(100000, 9)}, {"b.bin", randomData(50000, 10)}};
    layouts.push_back(l);
    // The block checksum of the format covers the data reserve; cabextract
    // leaves it out, so blocks with a data reserve carry no checksum here.
    Layout d{"data reserve areas, no block checksums", {}, {}};
    // This layout keeps the previous layout's members but turns block checksums off, since it adds
    // a data reserve.
    d.options.headerReserve = 20;
    d.options.dataReserve = 12;
    d.options.checksums = false;
    d.inputs = l.inputs;
    layouts.push_back(d);
  }
  {
    Layout l{"a set of three cabinets with a spanning file", {}, {}};
    // About 128000 bytes against a 60000-byte limit, expected to make exactly three cabinets with
    // span.bin crossing them.
    l.options.maxCabinetSize = 60000;
    l.inputs = {{"small.txt", textData(5000, 11)},
                {"span.bin", randomData(120000, 12)},
                {"after.txt", textData(3000, 13)}};
    layouts.push_back(l);
  }
  int index = 0;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    std::string base = "set" + std::to_string(index++) + "_";
    auto cabs = writeCab(base, l.inputs, l.options);
    ASSERT_FALSE(cabs.empty());
    // Only the set layout sets maxCabinetSize, so only it is held to three cabinets.
    if (l.options.maxCabinetSize) {
      EXPECT_EQ(cabs.size(), 3u);
    }
    // Both extractors get only the first cabinet and must find the rest of the set themselves.
    fs::path ours = dir_ / (base + "ours"), theirs = dir_ / (base + "theirs");
    fs::create_directory(theirs);
    Outcome r = run("cab extract " + (dir_ / cabs[0]).string() + " -o " + ours.string());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(shell("cabextract -q -d " + theirs.string() + " " + (dir_ / cabs[0]).string() +
                    " >/dev/null 2>&1"),
              0);
    auto mine = tree(ours);
    EXPECT_EQ(mine, tree(theirs));
    std::map<std::string, Bytes> expect;
    // Names are written with backslashes and extracted with '/' separators, so the expected keys
    // are converted the same way.
    for (const Input& in : l.inputs) {
      std::string n = in.name;
      for (char& c : n) {
        if (c == '\\') c = '/';
      }
      expect[n] = in.data;
    }
    EXPECT_EQ(mine, expect);
  }
}

TEST_F(CabCli, NamesAreMadeSafeAndConverted) {
  // a\.\b\..\c.txt is expected back as a/b/c.txt: '.' and '..' are dropped, not resolved against
  // b, and leading '..' components and the leading '/' are dropped too.
  const std::vector<Input> inputs = {
      {"..\\..\\escape.txt", "1"},
      {"/abs/olute.txt", "2"},
      {"a\\.\\b\\..\\c.txt", "3"},
      {"\x83\x5C.txt", "4"},  // CP932 "ソ"
      {"\xE3\x82\xBD\xE3\x83\xAB", "5", WriterMethod::Mszip, false, 0xA0},
  };
  auto cabs = writeCab("names", inputs);
  fs::path out = dir_ / "out";
  Outcome r = run("cab extract " + (dir_ / cabs[0]).string() + " -o " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, Bytes> expect = {{"escape.txt", "1"},
                                         {"abs/olute.txt", "2"},
                                         {"a/b/c.txt", "3"},
                                         {"\xE3\x82\xBD.txt", "4"},
                                         {"\xE3\x82\xBD\xE3\x83\xAB", "5"}};
  EXPECT_EQ(tree(out), expect);
  // The stripped name must not also appear beside out.
  EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
  Outcome l = run("cab list " + (dir_ / cabs[0]).string());
  ASSERT_EQ(l.status, 0);
  EXPECT_NE(l.out.find("\xE3\x82\xBD.txt"), std::string::npos) << l.out;
  // list must show the converted name, the method and the fixed stamp.
  EXPECT_NE(l.out.find("MSZIP"), std::string::npos);
  EXPECT_NE(l.out.find("2021-06-15 13:45:30"), std::string::npos);
}

TEST_F(CabCli, ExistingLinksAreReplacedNotFollowed) {
  // out/victim.txt starts as a link to target.txt beside out; extraction must put a regular file
  // there and leave the target's content alone.
  auto cabs = writeCab("link", {{"victim.txt", "new content"}});
  fs::path out = dir_ / "out";
  fs::create_directory(out);
  writeFile(dir_ / "target.txt", "keep me");
  fs::create_symlink(dir_ / "target.txt", out / "victim.txt");
  Outcome r = run("cab extract " + (dir_ / cabs[0]).string() + " -o " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(out / "victim.txt"));
  EXPECT_EQ(readFile(out / "victim.txt"), "new content");
  EXPECT_EQ(readFile(dir_ / "target.txt"), "keep me");
}

TEST_F(CabCli, TimesAndReadOnlyAreApplied) {
  // Attribute 0x21 is expected to clear every write bit; tm_year counts from 1900 and tm_mon from
  // 0, and tm_isdst -1 lets mktime settle daylight saving, so the stamp is compared as local time.
  auto cabs = writeCab("times", {{"ro.txt", "read only", WriterMethod::Stored, false, 0x21}});
  fs::path out = dir_ / "out";
  Outcome r = run("cab extract " + (dir_ / cabs[0]).string() + " -o " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat((out / "ro.txt").c_str(), &st), 0);
  struct tm t {};
  t.tm_year = 121, t.tm_mon = 5, t.tm_mday = 15, t.tm_hour = 13, t.tm_min = 45, t.tm_sec = 30;
  t.tm_isdst = -1;
  EXPECT_EQ(st.st_mtime, mktime(&t));
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST_F(CabCli, NextCabinetFoundIgnoringCase) {
  CabinetWriterOptions o;
  o.maxCabinetSize = 40000;
  auto cabs = writeCab("part", {{"span.bin", randomData(70000, 3)}}, o);
  ASSERT_EQ(cabs.size(), 2u);
  // Only the case of the second cabinet's name changes, so finding it needs a case-insensitive
  // match.
  fs::rename(dir_ / cabs[1], dir_ / "PART2.CAB");
  fs::path out = dir_ / "out";
  Outcome r = run("cab extract " + (dir_ / cabs[0]).string() + " -o " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(out / "span.bin"), randomData(70000, 3));

  // Two files that both match ignoring case: neither is taken.
  writeFile(dir_ / "Part2.cab", readFile(dir_ / "PART2.CAB"));
  // Part2.cab and PART2.CAB now both match, so extraction is expected to exit 1 rather than pick
  // one.
  Outcome twice = run("cab extract " + (dir_ / cabs[0]).string() + " -o " + (dir_ / "o2").string());
  EXPECT_EQ(twice.status, 1);
}

TEST_F(CabCli, FailuresExitOneWithTheErrorName) {
  auto cabs = writeCab("bad", {{"a.txt", textData(50000, 1)}});
  Bytes cab = readFile(dir_ / cabs[0]);
  struct Case {
    const char* what;
    Bytes file;
    const char* name;
  };
  Bytes flipped = cab;
  // One bit flipped 10 bytes from the end lies in compressed data and is expected as Corrupt; byte
  // 24 set to 2 is expected as BadVersion, and the first 20 bytes alone as BadSignature.
  flipped[cab.size() - 10] = char(flipped[cab.size() - 10] ^ 1);
  Bytes version = cab;
  version[24] = 2;
  const Case cases[] = {
      {"checksum", flipped, "Corrupt"},
      {"version", version, "BadVersion"},
      {"truncated", cab.substr(0, 20), "BadSignature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_ / "x.cab", c.file);
    for (const char* verb : {"test", "extract"}) {
      Outcome r = run(std::string("cab ") + verb + " " + (dir_ / "x.cab").string() + " -o " +
                      (dir_ / "o").string());
      if (std::string(verb) == "test") r = run("cab test " + (dir_ / "x.cab").string());
      // Both verbs must exit 1 and name the error on stderr.
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
    }
  }
  // A missing cabinet gives OpenFailed; the intact one passes test and prints OK.
  Outcome missing = run("cab test " + (dir_ / "nothing.cab").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("OpenFailed"), std::string::npos);
  Outcome ok = run("cab test " + (dir_ / cabs[0]).string());
  EXPECT_EQ(ok.status, 0);
  EXPECT_NE(ok.out.find("OK"), std::string::npos);
}

// The next cabinet of a set that is a FIFO fails the set at once instead of
// waiting for a writer.
TEST_F(CabCli, NextCabinetThatIsAFifoFailsTheSet) {
  CabinetWriterOptions o;
  o.maxCabinetSize = 40000;
  auto cabs = writeCab("pipe", {{"span.bin", randomData(70000, 3)}}, o);
  ASSERT_EQ(cabs.size(), 2u);
  fs::remove(dir_ / cabs[1]);
  // The second cabinet becomes a FIFO with no writer, so opening it for reading would block;
  // finish(20) bounds the wait and timedOut shows whether the command hung.
  ASSERT_EQ(mkfifo((dir_ / cabs[1]).c_str(), 0600), 0);
  pel::testing::CliChild child(
      {"cab", "extract", (dir_ / cabs[0]).string(), "-o", (dir_ / "out").string()}, dir_.string(),
      dir_.string(), (dir_ / "child.err").string());
  const pel::testing::ChildResult r = child.finish(20);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.err;
}

// A folder link below the output folder is never followed: the member fails,
// nothing outside is made or changed. The output folder itself may be a link.
TEST_F(CabCli, LinksBelowTheOutputFolderAreNotFollowed) {
  auto cabs = writeCab("links", {{"sub\\f.txt", "new"}, {"sub\\deeper\\g.txt", "new too"}});
  const fs::path out = dir_ / "out", elsewhere = dir_ / "elsewhere";
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  writeFile(elsewhere / "f.txt", "outside");
  // out/sub links to elsewhere, so both members lie behind it; the command must exit 1 mentioning
  // a symbolic link and leave elsewhere exactly as it was, with no deeper folder.
  fs::create_directory_symlink(elsewhere, out / "sub");
  Outcome r = run("cab extract " + (dir_ / cabs[0]).string() + " -o " + out.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
  EXPECT_EQ(tree(elsewhere), (std::map<std::string, Bytes>{{"f.txt", "outside"}}));
  EXPECT_FALSE(fs::exists(elsewhere / "deeper"));

  const fs::path real = dir_ / "real", linked = dir_ / "linked";
  fs::create_directories(real);
  // Here the output folder itself is the link, which is accepted, and the members land in real.
  fs::create_directory_symlink(real, linked);
  Outcome ok = run("cab extract " + (dir_ / cabs[0]).string() + " -o " + linked.string());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(tree(real),
            (std::map<std::string, Bytes>{{"sub/f.txt", "new"}, {"sub/deeper/g.txt", "new too"}}));
}

// A member that fails half-way (a damaged block behind good ones) leaves
// nothing under its name; a file that stood there stays as it was.
TEST_F(CabCli, FailedMemberLeavesNoPartialFile) {
  const Bytes text = textData(100000, 7);
  // a.txt opens a second folder, so the damage in its last block leaves first.txt and its folder
  // extractable.
  auto cabs =
      writeCab("partial", {{"first.txt", "first"}, {"a.txt", text, WriterMethod::Mszip, true}});
  Bytes cab = readFile(dir_ / cabs[0]);
  cab[cab.size() - 10] = char(cab[cab.size() - 10] ^ 1);  // inside the last block
  writeFile(dir_ / "damaged.cab", cab);
  // Runs once into a fresh folder and once over an existing a.txt, which must keep its old
  // content.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    const fs::path out = dir_ / (existing ? "out2" : "out1");
    if (existing) {
      fs::create_directories(out);
      writeFile(out / "a.txt", "old");
    }
    Outcome r = run("cab extract " + (dir_ / "damaged.cab").string() + " -o " + out.string());
    EXPECT_EQ(r.status, 1);
    std::map<std::string, Bytes> expect = {{"first.txt", "first"}};
    if (existing) expect["a.txt"] = "old";
    EXPECT_EQ(tree(out), expect);
    size_t entries = 0;
    // Counting every entry also catches leftovers that are not regular files, which tree() skips.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(out)) ++entries;
    EXPECT_EQ(entries, expect.size()) << "a temporary stayed behind";
  }
}

// Names reach the terminal with controls escaped (C0, DEL, C1); a name
// flagged UTF-8 that is not has U+FFFD for each bad byte, listed and written.
TEST_F(CabCli, NamesAreEscapedAndBadUtf8Replaced) {
  auto cabs = writeCab("esc", {{"t\x1b]0;x\x07.txt", "1"},
                               {"c\xC2\x9B"
                                "d.txt",
                                "2", WriterMethod::Mszip, false, 0xA0},
                               {"bad\xFFname", "3", WriterMethod::Mszip, false, 0xA0}});
  Outcome l = run("cab list " + (dir_ / cabs[0]).string());
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out.find('\x1b'), std::string::npos) << l.out;
  EXPECT_EQ(l.out.find("\xC2\x9B"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("t\\x1b]0;x\\x07.txt"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("c\\u009bd.txt"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("bad\xEF\xBF\xBDname"), std::string::npos) << l.out;
  Outcome x = run("cab extract " + (dir_ / cabs[0]).string() + " -o " + (dir_ / "out").string());
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(readFile(dir_ / "out" / "bad\xEF\xBF\xBDname"), "3");
}

// A signal half-way through an extraction: the member being written goes,
// the old file under its name stays, and the process ends by the signal.
TEST_F(CabCli, InterruptedExtractionLeavesNoPartialMember) {
  // A 48 MiB stored member keeps the extraction busy long enough to be caught part-way.
  auto cabs = writeCab("big", {{"big.bin", randomData(48 << 20, 5), WriterMethod::Stored}});
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  writeFile(out / "big.bin", "old");
  // A name starting with .pelmarine- in out marks a staging file; rfind at position 0 is a prefix
  // test.
  auto staged = [&] {
    for (auto& e : fs::directory_iterator(out))
      if (e.path().filename().string().rfind(".pelmarine-", 0) == 0) return true;
    return false;
  };
  // Each signal must end the process by that signal, keep the old big.bin and leave no staging
  // file.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    pel::testing::CliChild child({"cab", "extract", (dir_ / cabs[0]).string(), "-o", out.string()},
                                 dir_.string(), dir_.string(), (dir_ / "child.err").string());
    ASSERT_TRUE(child.waitFor(staged));
    // The signal goes out only after a staging file exists, so writing has begun.
    child.signal(sig);
    const pel::testing::ChildResult r = child.finish();
    EXPECT_EQ(r.signal, sig) << r.exitCode << r.err;
    EXPECT_EQ(readFile(out / "big.bin"), "old");
    EXPECT_FALSE(staged());
  }
}

}  // namespace
}  // namespace pel::cab
