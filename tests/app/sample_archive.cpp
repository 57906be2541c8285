/*
 * Builds a test archive file from a SampleArchive. The key, the hint and every file name are first
 * converted from UTF-8 to code page 932, and the first one that cannot be represented ends the
 * call with a message. Each file's content is measured into a PackItem, a Cast128Engine is keyed
 * from the text or from a key file, and the items and options go to archive::packArchive. Its
 * error string is returned, so empty means success.
 */
#include "sample_archive.h"

#include "archive/packer.h"
#include "crypto/cipher_engine.h"
#include "platform/codepage.h"

namespace pel::app::testing {

std::string writeSampleArchive(const std::string& path, const SampleArchive& sample) {
  const auto key = platform::utf8ToCp932(sample.key);
  const auto hint = platform::utf8ToCp932(sample.hint);
  if (!key || !hint) return "key or hint not representable in code page 932";

  std::vector<archive::PackItem> items;
  for (const SampleFile& file : sample.files) {
    const auto name = platform::utf8ToCp932(file.name);
    if (!name) return "name not representable in code page 932: " + file.name;
    archive::PackItem item;
    item.content = file.content;
    // measure must succeed before the entry is filled in, and its error is returned unchanged.
    if (auto status = archive::measure(item); !status) return status.error;
    item.entry.name = *name;
    item.entry.attributes = 0x20;
    // 2020-01-01 00:00 UTC as a FILETIME.
    item.entry.creationTime = item.entry.lastAccessTime = item.entry.lastWriteTime =
        132223104000000000ull;
    items.push_back(std::move(item));
  }

  crypto::Cast128Engine engine;
  if (sample.keyFile.empty()) {
    engine.setKeyFromText(*key, 0);
  } else if (!engine.setKeyFromFile(sample.keyFile, 0)) {
    return "key file cannot be read: " + sample.keyFile;
  }
  archive::PayloadOptions options;
  options.primaryPath = path;
  if (sample.stubPath.empty()) {
    // Without a stub path, the literal bytes "stub" serve as the stub.
    options.stub = "stub";
  } else {
    options.stubPath = sample.stubPath;
  }
  options.hintText = *hint;
  options.showHint = sample.showHint;
  options.withholdList = sample.withholdList;
  options.volumeSize = sample.volumeSize;
  return archive::packArchive(options, engine, items).error;
}

}  // namespace pel::app::testing
