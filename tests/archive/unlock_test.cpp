// SelfArchive::unlock: the one path from a key the user gave to a proved key
// and a loaded file list, for every key source and each way it can stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/packer.h"
#include "archive/self_archive.h"
#include "crypto/key.h"
#include "platform/platform_test_support.h"

namespace pel::archive {
namespace {

// One parameter row: the key the archive is packed under, whether its file list is withheld, the
// key later given to unlock, whether the kept list block is cut short first, and the result unlock
// must return.
struct UnlockCase {
  const char* name;
  crypto::KeySource writtenWith;  // how the archive's key was made
  const char* writtenKey;         // UTF-8 text or identifier; for KeyFile the file's contents
  bool withholdList;
  crypto::KeySource givenSource;
  const char* givenKey;  // UTF-8; for KeyFile "" means the key file written, else a path
  bool damageList;       // cut the kept list block short before unlocking
  UnlockResult expected;
};

class UnlockTest : public ::testing::TestWithParam<UnlockCase> {
 protected:
  testing::ScratchFolder scratch_;
  std::string path(const std::string& name) const { return scratch_.path() + "/" + name; }
};

// Packs two members under the written key, composes the archive's info text, optionally truncates
// the kept list, then unlocks with the given key and checks the result and, on success, the loaded
// list.
TEST_P(UnlockTest, ProvesTheKeyAndLoadsAWithheldList) {
  const UnlockCase& c = GetParam();
  const std::string keyFile = path("key.dat");
  { std::ofstream(keyFile, std::ios::binary) << c.writtenKey; }
  const auto written = crypto::makeKey(
      c.writtenWith, c.writtenWith == crypto::KeySource::KeyFile ? keyFile : c.writtenKey);
  ASSERT_TRUE(written);
  crypto::Cast128Engine engine;
  ASSERT_TRUE(crypto::installKey(engine, *written));

  std::vector<PackItem> items(2);
  items[0].entry.name = "a.txt";
  items[0].content = "first";
  items[1].entry.name = "dir\\b.txt";
  items[1].content = std::string(40000, 'b');
  for (PackItem& item : items) ASSERT_TRUE(measure(item).ok());
  PayloadOptions payload;
  payload.primaryPath = path("archive.bin");
  payload.stub = "stub";
  payload.withholdList = c.withholdList;
  ASSERT_TRUE(packArchive(payload, engine, items).ok());

  SelfArchive archive(payload.primaryPath);
  Bytes text;
  // Info text is composed before unlock; the damaged row depends on this having left a list block
  // and its temporary file to cut.
  ASSERT_TRUE(archive.composeInfoText(text)) << archive.lastStatus().detail;
  if (c.damageList) {
    ASSERT_TRUE(archive.hasListBlock());
    std::filesystem::resize_file(archive.listTempPath(), 8);
  }
  // An empty KeyFile key selects the key.dat written above, so the KeyFile row unlocks with the
  // same file it packed with.
  const std::string given =
      c.givenSource == crypto::KeySource::KeyFile && *c.givenKey == '\0' ? keyFile : c.givenKey;
  const auto key = crypto::makeKey(c.givenSource, given);
  // Making the key succeeds even for a missing key file path; that row expects unlock itself to
  // report KeyNotMade.
  ASSERT_TRUE(key);
  EXPECT_EQ(archive.unlock(*key), c.expected);
  if (c.expected == UnlockResult::Unlocked) {
    ASSERT_EQ(archive.files.size(), 2u);
    EXPECT_EQ(archive.files[1].name, "dir\\b.txt");
    EXPECT_EQ(archive.files[1].size, 40000u);
    EXPECT_FALSE(archive.hasListBlock());
  } else if (c.withholdList) {
    EXPECT_TRUE(archive.files.empty());
  }
  if (c.expected == UnlockResult::ListFailed) {
    EXPECT_FALSE(archive.lastStatus().ok());
  }
}

using crypto::KeySource;
// The ProductId rows show that a ProductId key matches a Text key written with the ProductID:
// prefix, and does not match the bare identifier.
INSTANTIATE_TEST_SUITE_P(
    Sources, UnlockTest,
    ::testing::Values(UnlockCase{"TextPlainList", KeySource::Text, "secret", false, KeySource::Text,
                                 "secret", false, UnlockResult::Unlocked},
                      UnlockCase{"TextWithheldList", KeySource::Text, "秘密", true, KeySource::Text,
                                 "秘密", false, UnlockResult::Unlocked},
                      UnlockCase{"WrongText", KeySource::Text, "secret", true, KeySource::Text,
                                 "Secret", false, UnlockResult::WrongKey},
                      UnlockCase{"ProductIdIsPrefixedText", KeySource::Text, "ProductID:12345-OEM",
                                 true, KeySource::ProductId, "12345-OEM", false,
                                 UnlockResult::Unlocked},
                      UnlockCase{"ProductIdIsNotTheBareText", KeySource::Text, "12345-OEM", false,
                                 KeySource::ProductId, "12345-OEM", false, UnlockResult::WrongKey},
                      UnlockCase{"KeyFile", KeySource::KeyFile, "key file contents", true,
                                 KeySource::KeyFile, "", false, UnlockResult::Unlocked},
                      UnlockCase{"MissingKeyFile", KeySource::Text, "secret", true,
                                 KeySource::KeyFile, "/nonexistent/key.dat", false,
                                 UnlockResult::KeyNotMade},
                      UnlockCase{"DamagedWithheldList", KeySource::Text, "secret", true,
                                 KeySource::Text, "secret", true, UnlockResult::ListFailed}),
    [](const ::testing::TestParamInfo<UnlockCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pel::archive
