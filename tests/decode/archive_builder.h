// Test archives made with the project's own writers, and a window that
// records what the decode job shows and asks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/payload_format.h"
#include "cabwriter/cab_writer.h"
#include "common/bytes.h"
#include "decode/job_window.h"
#include "support/raw_cabinet.h"

namespace pel::testing {

struct TestEntry {
  Bytes name;  // CP932, backslash separators
  Bytes content;
  cab::WriterMethod method = cab::WriterMethod::Mszip;
  std::optional<uint16_t> checksum;  // stored instead of the real one
  uint8_t attributes = 0x20;
  uint64_t creationTime = 0;
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  std::optional<Bytes> rawPiece;  // the entry's piece instead of its cabinet
  std::optional<uint32_t> size;   // announced in the list instead of the content's
};

struct TestArchiveOptions {
  Bytes key = "secret";
  uint64_t volumeSize = 0;
  bool withholdList = false;
  std::array<uint8_t, archive::kTailFillerSize> tailFiller{};
};

struct BuiltArchive {
  std::string primary;
  std::vector<std::string> continuations;  // stream order
};

// The per-file cabinet of `content` ("Pelmarine_Press_Temp.tmp" as its member).
Bytes memberCabinet(const Bytes& content, cab::WriterMethod method = cab::WriterMethod::Mszip);
// A stored cabinet whose one member has the given name.
Bytes cabinetWithMember(const Bytes& memberName, const Bytes& content);

// Writes the archive at `path` (fails the calling test on error).
BuiltArchive buildArchive(const std::string& path, const std::vector<TestEntry>& entries,
                          const TestArchiveOptions& options = {});

// Recomputes a volume's checksum into its trailer, after a test changed it.
void resealVolume(const std::string& path);

// Whole-file helpers.
Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& data);
// Deterministic pseudo-random bytes.
Bytes noise(size_t size, uint32_t seed);

// A JobWindow that keeps the lines and answers the questions as told.
class RecordingWindow final : public decode::JobWindow {
 public:
  void addLine(std::string_view utf8Line) override {
    lines.emplace_back(utf8Line);
    if (onLine) onLine(lines.back());
  }
  void pumpMessages() override { ++pumps; }
  bool askOverwrite(std::string_view utf8Question) override {
    questions.emplace_back(utf8Question);
    return overwrite;
  }
  bool askChecksumPass() override {
    ++checksumAsks;
    return checksumPass;
  }
  void flash() override { ++flashes; }
  void pumpDuringWork() override { ++workPumps; }

  bool overwrite = true;
  bool checksumPass = true;
  std::function<void(const std::string&)> onLine;
  std::vector<std::string> lines;
  std::vector<std::string> questions;
  int pumps = 0;
  int checksumAsks = 0;
  int flashes = 0;
  int workPumps = 0;
};

// A private folder below the test build folder, removed with its contents.
class ScratchFolder final {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Every file below `folder`, as paths relative to it, sorted.
std::vector<std::string> listTree(const std::string& folder);
void removeTree(const std::string& path);

}  // namespace pel::testing
