// `pelmarine info` end to end: archives made with the payload writer, the
// built tool run on them, its output, exit code and temporary folder checked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/payload_writer.h"
#include "crypto/cipher_engine.h"
#include "platform/platform_test_support.h"

namespace pel::cli {
namespace {

namespace fs = std::filesystem;
using archive::FileEntry;

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'; a path, key or CP932 byte string with spaces or quotes
// reaches the tool as one shell word through std::system.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Reads the whole file as binary; a file that cannot be opened yields an empty string rather than
// an error, so a missing output file just compares as "".
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// exitCode keeps -1 when the shell did not end normally, a value no test expects.
struct InfoRun {
  int exitCode = -1;
  std::string out, err;
};

class InfoCommand : public ::testing::Test {
 protected:
  // The tmp folder must exist before the first run, because info() checks it with the throwing
  // form of fs::is_empty.
  void SetUp() override {
    fs::create_directory(tmpdir());
    fs::create_directory(scratch_ / "io");
  }
  std::string tmpdir() const { return scratch_ / "tmp"; }

  InfoRun info(const std::vector<std::string>& args) {
    // TMPDIR points at the private folder so any temporary file the tool makes lands where the
    // emptiness check below can see it.
    std::string cmd = "TMPDIR=" + shellQuoted(tmpdir()) + " " + shellQuoted(PEL_CLI_PATH) + " info";
    for (const auto& a : args) cmd += " " + shellQuoted(a);
    const std::string outPath = scratch_ / "io/out", errPath = scratch_ / "io/err";
    // stdin is empty and both outputs go to files that are read back, so bytes reach the test
    // exactly as written, with no terminal involved.
    cmd += " </dev/null >" + shellQuoted(outPath) + " 2>" + shellQuoted(errPath);
    const int status = std::system(cmd.c_str());
    InfoRun r;
    // A run ended by a signal maps to -1 and so fails every exit code check.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readAll(outPath);
    r.err = readAll(errPath);
    // No run leaves a temporary file behind.
    EXPECT_TRUE(fs::is_empty(tmpdir())) << "temporary files left";
    return r;
  }

  // Writes an archive keyed from `keyText` (CP932) or from `keyFile`.
  std::string make(const std::string& name, archive::PayloadOptions options,
                   const std::vector<FileEntry>& entries, const std::string& keyText,
                   const std::string& keyFile = "") {
    // The archive lands in the scratch folder under `name`; a default stub is filled in only when
    // the caller left it empty.
    options.primaryPath = scratch_ / name;
    if (options.stub.empty()) options.stub = "#!stub\n";
    crypto::Cast128Engine engine;
    // The key source chosen here must match the one later passed to info: text for --key or
    // --product-id, the file for --key-file.
    if (keyFile.empty())
      engine.setKeyFromText(keyText, 0);
    else
      EXPECT_TRUE(engine.setKeyFromFile(keyFile, 0));
    // begin takes the full entry list, then exactly one piece per entry, e.size bytes of 'p', in
    // entry order; finish reports a failure through status.error.
    archive::PayloadWriter writer(options, engine);
    EXPECT_TRUE(writer.begin(entries));
    for (const FileEntry& e : entries) {
      const std::string piece(e.size, 'p');
      EXPECT_TRUE(
          writer.addPiece(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size())));
    }
    const auto status = writer.finish();
    EXPECT_TRUE(status) << status.error;
    return options.primaryPath;
  }

  testing::ScratchFolder scratch_;
};

// Fields in order: name, size, checksum, attribute, then three FILETIME values in 100-ns ticks
// since 1601. The second name is raw CP932 bytes that kFileLines expects as UTF-8 with its
// backslash kept. 116444736000000000 ticks is 1970-01-01, and adding 10000000 * 86399 ticks moves
// it 86399 s to 23:59:59.
const std::vector<FileEntry> kEntries = {
    {"readme.txt", 12, 0x0A0B, 0x20, 0, 132223104000000000ull, 132223104001234567ull},
    {"\x83\x5C\x83\x74\x83\x67\\\x95\x5C.xls", 3, 0xFFFF, 0x01, 116444736000000000ull,
     116444736000000000ull + 10000000ull * 86399, 0x01D9000000000000ull},
};
// Each line is tab-separated: name, size, checksum as four hex digits, attribute as two, then the
// three times in UTC; a fraction appears only when ticks remain, so 132223104001234567 gives
// 2020-01-01T00:00:00.1234567Z.
const std::string kFileLines =
    "readme.txt\t12\t0A0B\t20\t1601-01-01T00:00:00Z\t2020-01-01T00:00:00Z\t"
    "2020-01-01T00:00:00.1234567Z\n"
    "ソフト\\表.xls\t3\tFFFF\t01\t1970-01-01T00:00:00Z\t1970-01-01T23:59:59Z\t"
    "2022-11-24T12:26:38.4140288Z\n";
const std::string kTitle = "Pelmarine自己復号(CAST-128) CAB圧縮";
// Unreadable and missing archives print this text on stdout, not stderr.
const std::string kDamaged = "ファイルが壊れています。\nデコードできません。\n";

// With a plain list no key is needed: title, split line, hint line, a blank line, the names, a
// blank line, then the detail lines.
TEST_F(InfoCommand, PlainListShowsTextAndFileLines) {
  const std::string path = make("plain.exe", {}, kEntries, "key");
  const InfoRun r = info({path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kTitle +
                       "分割無し\n解除キーのヒント無し\n\n暗号化されているファイル一覧：\n"
                       "readme.txt\nソフト\\表.xls\n\n" +
                       kFileLines);
  // A right key is proved and changes nothing; a wrong one is refused.
  EXPECT_EQ(info({path, "--key", "key"}).out, r.out);
  // Keys are compared by their exact bytes, so "Key" is refused where "key" works.
  const InfoRun wrong = info({path, "--key", "Key"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.err.find("不正な解除キーと判断"), std::string::npos) << wrong.err;
}

// With a withheld list, the header and hint show without a key, and the detail lines follow only
// once the key is proved.
TEST_F(InfoCommand, WithheldListNeedsTheKey) {
  archive::PayloadOptions o;
  o.withholdList = true;
  o.showHint = true;
  o.hintText = "\x8C\xAE\x82\xCD?";                                        // "鍵は?"
  const std::string path = make("withheld.exe", o, kEntries, "\x8C\xAE");  // key "鍵"
  const std::string text =
      kTitle + "分割無し\n↓解除キーのヒント↓\n鍵は?\n元ファイルリストが暗号化されています\n";

  const InfoRun noKey = info({path});
  EXPECT_EQ(noKey.exitCode, 0);
  EXPECT_EQ(noKey.out, text);

  const InfoRun withKey = info({path, "--key", "鍵"});  // typed as UTF-8, hashed as CP932
  EXPECT_EQ(withKey.exitCode, 0) << withKey.err;
  EXPECT_EQ(withKey.out, text + "\n" + kFileLines);

  // A trailing space makes a different key: exit 1, the same header on stdout, and only the
  // refusal on stderr.
  const InfoRun wrongKey = info({path, "--key", "鍵 "});
  EXPECT_EQ(wrongKey.exitCode, 1);
  EXPECT_EQ(wrongKey.out, text);
  EXPECT_EQ(wrongKey.err, "不正な解除キーと判断\n");
}

TEST_F(InfoCommand, KeyFileAndProductIdentifier) {
  const std::string keyFile = scratch_ / "my.key";
  std::ofstream(keyFile, std::ios::binary) << "key file contents";
  archive::PayloadOptions o;
  o.withholdList = true;
  // The empty key text is not used; the archive is keyed from the file.
  const std::string byFile = make("byfile.exe", o, kEntries, "", keyFile);
  const InfoRun r = info({byFile, "--key-file", keyFile});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(kFileLines), std::string::npos);
  // The same contents under another name make another key.
  const std::string other = scratch_ / "other.key";
  fs::copy_file(keyFile, other);
  EXPECT_EQ(info({byFile, "--key-file", other}).exitCode, 1);
  const InfoRun missing = info({byFile, "--key-file", scratch_ / "missing.key"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("解除キーの作製に失敗"), std::string::npos);

  // An archive keyed from the text "ProductID:" plus the identifier opens with --product-id given
  // that identifier, or with --key given the full text; changing the last digit is refused.
  const std::string byId = make("byid.exe", o, kEntries, "ProductID:12345-OEM-0000001-00001");
  const InfoRun id = info({byId, "--product-id", "12345-OEM-0000001-00001"});
  EXPECT_EQ(id.exitCode, 0) << id.err;
  EXPECT_NE(id.out.find(kFileLines), std::string::npos);
  EXPECT_EQ(info({byId, "--key", "ProductID:12345-OEM-0000001-00001"}).exitCode, 0);
  EXPECT_EQ(info({byId, "--product-id", "12345-OEM-0000001-00002"}).exitCode, 1);
}

// One 20-byte entry with 28-byte volumes comes out as three parts; rfind at position 0 makes the
// check a starts-with on the first line only.
TEST_F(InfoCommand, SplitArchiveShowsItsParts) {
  archive::PayloadOptions o;
  o.volumeSize = 20 + 8;
  const std::string path = make("split.exe", o, {{"a", 20, 1, 0, 0, 0, 0}}, "k");
  const InfoRun r = info({path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind(kTitle + "3つに分割\n", 0), 0u) << r.out;
}

// A file without a valid trailer and a missing file are handled the same way: exit 1 and the
// damaged text.
TEST_F(InfoCommand, DamagedOrMissingArchive) {
  const std::string notArchive = scratch_ / "not-an-archive";
  std::ofstream(notArchive) << "just some text, long enough to hold a trailer";
  const InfoRun r = info({notArchive});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kDamaged);

  const InfoRun missing = info({scratch_ / "missing.exe"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, kDamaged);

  // Cut short: the trailer is gone.
  const std::string path = make("cut.exe", {}, kEntries, "k");
  // Cutting 5 bytes from the end removes part of the trailer, which is enough to be refused.
  fs::resize_file(path, fs::file_size(path) - 5);
  EXPECT_EQ(info({path}).exitCode, 1);
}

// Exit 64 marks usage errors: no archive, two key sources at once, an unknown option, or a key
// that cannot be written in CP932, such as this four-byte UTF-8 emoji.
TEST_F(InfoCommand, UsageErrorsAndRefusedKeys) {
  const std::string path = make("a.exe", {}, kEntries, "k");
  EXPECT_EQ(info({}).exitCode, 64);
  EXPECT_EQ(info({path, "--key", "k", "--key-file", "f"}).exitCode, 64);
  EXPECT_EQ(info({path, "--bogus"}).exitCode, 64);
  const InfoRun emoji = info({path, "--key", "key\xF0\x9F\x94\x91"});
  EXPECT_EQ(emoji.exitCode, 64);
  EXPECT_NE(emoji.err.find("code page 932"), std::string::npos) << emoji.err;
  // A long key works like any other (no length limit).
  const std::string longKey(5000, 'x');
  const std::string longPath = make("long.exe", {}, kEntries, longKey);
  EXPECT_EQ(info({longPath, "--key", longKey}).exitCode, 0);
  EXPECT_EQ(info({longPath, "--key", longKey + "x"}).exitCode, 1);
}

}  // namespace
}  // namespace pel::cli
