#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crypto/cipher_engine.h"
#include "crypto_test_support.h"

namespace pel::crypto {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const uint8_t kStreamIv[8] = {'E', 'L', 'D', 0, 'T', 'O', 'R', 'V'};

TEST(KeyFilePath, SplitsNameAndExtension) {
  struct Case {
    const char* path;
    const char* name;
    const char* extension;
  };
  const Case cases[] = {
      {"README", "README", ""},
      {"E:\\a.b\\key", "key", ""},
      {"C:key.bin", "key", ".bin"},
      {"/home/user/keys/key.bin", "key", ".bin"},
      {"dir\\sub/archive.tar.gz", "archive.tar", ".gz"},
      {"/tmp/.hidden", "", ".hidden"},
      {"/tmp/trailing.", "trailing", "."},
      {"folder/", "", ""},
      {"", "", ""},
      {"鍵/ソース.キー", "ソース", ".キー"},
      // Code page 932 bytes (not UTF-8): a 0x5C trail byte is no separator.
      {"keys/\x95\x5C.dat", "\x95\x5C", ".dat"},
      {"keys\\\x83\x5C\x81\x5B\x83\x58.\x83\x4C\x81\x5B", "\x83\x5C\x81\x5B\x83\x58",
       ".\x83\x4C\x81\x5B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const KeyFileNameParts parts = splitKeyFilePath(c.path);
    EXPECT_EQ(c.name, parts.name);
    EXPECT_EQ(c.extension, parts.extension);
  }
}

class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("pel-keyfile-test-" + std::to_string(rd()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Writes `contents` to root/relative (UTF-8) and returns the path.
  std::string write(const std::string& relative, const ByteVector& contents) {
    const fs::path path = root_ / fs::path(std::u8string(relative.begin(), relative.end()));
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
    return path.string();
  }

  // What the key must be: MD5 over the contents, then name + extension (code
  // page 932 bytes) + decimal length + decimal checksum.
  static std::array<uint8_t, 16> expectedKey(const ByteVector& contents, const std::string& name,
                                             const std::string& extension) {
    std::string all(contents.begin(), contents.end());
    all += name + extension + std::to_string(contents.size()) +
           std::to_string(bitwiseChecksum(contents.data(), contents.size()));
    return opensslMd5(all);
  }

  // The plain text a fresh engine makes of a fixed cipher text.
  static ByteVector probe(CipherEngine& engine) {
    ByteVector buffer(32, 0xC3);
    size_t length = buffer.size();
    EXPECT_TRUE(engine.decrypt(buffer, length));
    return buffer;
  }
  static ByteVector probe(const std::array<uint8_t, 16>& key) {
    return OpenSslCast5Cbc::run(false, key.data(), kStreamIv, ByteVector(32, 0xC3));
  }

  fs::path root_;
};

TEST_F(KeyFile, KeyFromContentsLengthNameAndChecksum) {
  struct Case {
    const char* relative;  // UTF-8 on disk
    const char* name;      // code page 932 bytes that enter the key
    const char* extension;
    size_t size;
  };
  const Case cases[] = {
      {"keys/key.bin", "key", ".bin", 100},
      {"keys/README", "README", "", 37},
      {"a.b/key", "key", "", 10},
      {"x/archive.tar.gz", "archive.tar", ".gz", 1},
      {"x/.hidden", "", ".hidden", 8},
      // ソース.キー: the 0x5C of ソ is a trail byte, not a separator.
      {"jp/ソース.キー", "\x83\x5C\x81\x5B\x83\x58", ".\x83\x4C\x81\x5B", 64},
      {"jp/表.dat", "\x95\x5C", ".dat", 3},
      // Larger than one 20,480-byte piece: read in three pieces, keyed as one.
      {"big/large.key", "large", ".key", 50000},
      {"big/exact.key", "exact", ".key", 20480},
  };
  std::mt19937 rng(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const ByteVector contents = randomBytes(rng, c.size);
    const std::string path = write(c.relative, contents);
    Cast128Engine engine;
    ASSERT_TRUE(engine.setKeyFromFile(path, 7));
    EXPECT_TRUE(engine.keySet());
    EXPECT_EQ(7, engine.keyOption());
    EXPECT_EQ(probe(expectedKey(contents, c.name, c.extension)), probe(engine));
  }
}

// A file whose name on disk is code page 932 bytes (not UTF-8) is keyed with
// those bytes: the same key as the UTF-8 spelling of the same name.
TEST_F(KeyFile, NameThatIsNotUtf8IsTakenAsCodePage932) {
  struct Case {
    std::string cp932;  // the name's bytes on disk
    const char* utf8;
    const char* name;
    const char* extension;
  };
  const Case cases[] = {
      {"\x95\x5C.dat", "表.dat", "\x95\x5C", ".dat"},
      {"\x83\x5C\x81\x5B\x83\x58.\x83\x4C\x81\x5B", "ソース.キー", "\x83\x5C\x81\x5B\x83\x58",
       ".\x83\x4C\x81\x5B"},
      {"\x8C\xAE", "鍵", "\x8C\xAE", ""},
  };
  std::mt19937 rng(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    const ByteVector contents = randomBytes(rng, 40);
    const fs::path raw = root_ / "sjis" / c.cp932;
    fs::create_directories(raw.parent_path());
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
    const std::string utf8 = write(std::string("utf8/") + c.utf8, contents);
    Cast128Engine fromRaw, fromUtf8;
    ASSERT_TRUE(fromRaw.setKeyFromFile(raw.string(), 0));
    ASSERT_TRUE(fromUtf8.setKeyFromFile(utf8, 0));
    const ByteVector rawProbe = probe(fromRaw);
    EXPECT_EQ(probe(expectedKey(contents, c.name, c.extension)), rawProbe);
    EXPECT_EQ(probe(fromUtf8), rawProbe);
  }
}

TEST_F(KeyFile, FolderDoesNotCountButNameAndItsCaseDo) {
  const ByteVector contents = {'s', 'a', 'm', 'e'};
  const std::string a = write("one/key.txt", contents);
  const std::string b = write("two/deeper/key.txt", contents);
  const std::string upper = write("three/Key.txt", contents);
  const std::string other = write("four/key.dat", contents);
  auto keyOf = [&](const std::string& path) {
    Cast128Engine engine;
    EXPECT_TRUE(engine.setKeyFromFile(path, 0));
    return probe(engine);
  };
  EXPECT_EQ(keyOf(a), keyOf(b));
  EXPECT_NE(keyOf(a), keyOf(upper));
  EXPECT_NE(keyOf(a), keyOf(other));
}

TEST_F(KeyFile, RefusedFilesInstallNothing) {
  const std::string empty = write("empty.key", {});
  const std::string unwritable = write("\xF0\x9F\x94\x91.key", {1, 2, 3});  // U+1F511, not in CP932
  const std::string missing = (root_ / "missing.key").string();
  const std::string folder = root_.string();
  for (const std::string& path : {empty, unwritable, missing, folder}) {
    SCOPED_TRACE(path);
    Cast128Engine engine;
    EXPECT_FALSE(engine.setKeyFromFile(path, 0));
    EXPECT_FALSE(engine.keySet());
    EXPECT_EQ(0, engine.keyOption());
    // A refused key file leaves an earlier key in place.
    Cast128Engine keyed;
    keyed.setKeyFromText("earlier", 0);
    EXPECT_FALSE(keyed.setKeyFromFile(path, 0));
    EXPECT_TRUE(keyed.keySet());
    EXPECT_EQ(probe(opensslMd5("earlierQuorvalen")), probe(keyed));
  }
}

}  // namespace
}  // namespace pel::crypto
