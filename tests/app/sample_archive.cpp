#include "sample_archive.h"

#include <span>

#include "archive/payload_writer.h"
#include "cabwriter/cab_writer.h"
#include "crypto/cipher_engine.h"
#include "crypto/file_checksum.h"
#include "platform/codepage.h"

namespace pel::app::testing {

std::string writeSampleArchive(const std::string& path, const SampleArchive& sample) {
  const auto key = platform::utf8ToCp932(sample.key);
  const auto hint = platform::utf8ToCp932(sample.hint);
  if (!key || !hint) return "key or hint not representable in code page 932";

  std::vector<archive::FileEntry> entries;
  for (const SampleFile& file : sample.files) {
    const auto name = platform::utf8ToCp932(file.name);
    if (!name) return "name not representable in code page 932: " + file.name;
    archive::FileEntry entry;
    entry.name = *name;
    entry.size = uint32_t(file.content.size());
    entry.checksum = crypto::FileChecksum16::of(file.content.data(), file.content.size());
    entry.attributes = 0x20;
    // 2020-01-01 00:00 UTC as a FILETIME.
    entry.creationTime = entry.lastAccessTime = entry.lastWriteTime = 132223104000000000ull;
    entries.push_back(std::move(entry));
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
    options.stub = "stub";
  } else {
    options.stubPath = sample.stubPath;
  }
  options.hintText = *hint;
  options.showHint = sample.showHint;
  options.withholdList = sample.withholdList;
  options.volumeSize = sample.volumeSize;
  archive::PayloadWriter writer(options, engine);
  if (auto status = writer.begin(entries); !status) return status.error;
  for (const SampleFile& file : sample.files) {
    cab::MemoryCabinetSink sink;
    cab::MemberCabinetWriter cabinet(sink);
    if (!cabinet.write(reinterpret_cast<const uint8_t*>(file.content.data()),
                       file.content.size()) ||
        !cabinet.finish() || sink.cabinets.size() != 1) {
      return "cabinet: " + cabinet.error();
    }
    const Bytes& bytes = sink.cabinets.front();
    auto status = writer.addPiece(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!status) return status.error;
  }
  if (auto status = writer.finish(); !status) return status.error;
  return {};
}

}  // namespace pel::app::testing
