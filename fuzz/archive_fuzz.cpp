// libFuzzer target for the payload reader: trailer, magic, header, counted
// strings, the file-list block and its deciphering.
//
// Input: one byte of options, then the bytes of a volume file. Option bit 0
// reads a withheld list with a keyed engine (its key is not proved, so the
// decipher path runs on whatever the block holds); bit 1 reads the file as a
// continuation volume too. Every run checks the reader's promises: a failure
// leaves the damaged-file text, and no "PEL" temporary file survives the
// archive object.
//
// Seeds: with PEL_ARCHIVE_SEED_DIR set, the target packs a few small archives
// with the key "k" (the list plain or withheld, a hint, a variant, the
// methods, continuation volumes), writes each volume with its options byte
// into that folder and exits. Any volume file will do as a seed.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive/counted_string.h"
#include "archive/info_texts.h"
#include "archive/packer.h"
#include "archive/self_archive.h"
#include "crypto/cipher_engine.h"

namespace {

struct Workspace {
  std::string folder;
  std::string tmp;
  std::string file;
  Workspace() {
    char pattern[] = "/tmp/pel-archive-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    folder = made;
    tmp = folder + "/tmp";
    std::filesystem::create_directory(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    file = folder + "/archive.exe";
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void writeSeeds(const std::string& dir) {
  namespace fs = std::filesystem;
  using namespace pel::archive;
  char pattern[] = "/tmp/pel-archive-seeds-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) std::abort();
  const std::string work = made;
  struct Seed {
    const char* name;
    bool withhold;
    bool hint;
    uint32_t variant;
    uint64_t volumeSize;
    pel::cab::WriterMethod method;
  };
  const Seed seeds[] = {
      {"plain", false, false, 0, 0, pel::cab::WriterMethod::Mszip},
      {"withheld", true, false, 0, 0, pel::cab::WriterMethod::Mszip},
      {"withheld-hint-stored", true, true, 0, 0, pel::cab::WriterMethod::Stored},
      {"variant3", true, false, 3, 0, pel::cab::WriterMethod::Mszip},
      {"volumes", true, false, 0, 600, pel::cab::WriterMethod::Stored},
  };
  for (const Seed& s : seeds) {
    std::vector<PackItem> items;
    const char* names[] = {"readme.txt", "docs\\guide.txt"};
    for (int i = 0; i < 2; ++i) {
      PackItem item;
      for (int line = 0; line < 20 * (i + 1); ++line) {
        item.content += "line " + std::to_string(line) + " of " + names[i] + "\n";
      }
      item.compression.method = s.method;
      if (!measure(item)) std::abort();
      item.entry.name = names[i];
      item.entry.attributes = uint8_t(i == 0 ? 0x20 : 0x21);
      item.entry.lastWriteTime = 132223104000000000ull;
      items.push_back(std::move(item));
    }
    PayloadOptions options;
    options.primaryPath = work + "/" + s.name + ".exe";
    options.stub = "MZ stub";
    options.hintText = "a hint";
    options.showHint = s.hint;
    options.withholdList = s.withhold;
    options.variant = s.variant;
    options.volumeSize = s.volumeSize;
    pel::crypto::Cast128Engine engine;
    engine.setKeyFromText("k", 0);
    std::vector<std::string> continuations;
    if (const WriteStatus status = packArchive(options, engine, items, &continuations); !status) {
      std::fprintf(stderr, "%s: %s\n", s.name, status.error.c_str());
      std::abort();
    }
    // The primary with and without the keyed list path, each continuation
    // volume read as one.
    std::vector<std::pair<std::string, char>> volumes = {{options.primaryPath, 0},
                                                         {options.primaryPath, 1}};
    for (const std::string& path : continuations) volumes.push_back({path, 2});
    for (size_t v = 0; v < volumes.size(); ++v) {
      std::ifstream in(volumes[v].first, std::ios::binary);
      const std::string seed =
          std::string(1, volumes[v].second) + std::string(std::istreambuf_iterator<char>(in), {});
      std::ofstream(dir + "/" + s.name + "-" + std::to_string(v), std::ios::binary)
          .write(seed.data(), std::streamsize(seed.size()));
    }
  }
  fs::remove_all(work);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("PEL_ARCHIVE_SEED_DIR")) {
    writeSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pel::archive;
  if (size < 1) return 0;
  const uint8_t options = data[0];
  ++data;
  --size;

  // The in-memory decoder sees the same bytes.
  pel::Bytes value;
  (void)decodeCountedString(std::span<const uint8_t>(data, size), value);

  Workspace& w = workspace();
  {
    std::FILE* f = std::fopen(w.file.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  }
  {
    SelfArchive archive(w.file);
    pel::Bytes text;
    const bool ok = archive.composeInfoText(text);
    if (!ok && text != texts::damaged()) std::abort();
    if (ok && (options & 1) && archive.header.has(flags::kFileListEnciphered)) {
      archive.engine = std::make_unique<pel::crypto::Cast128Engine>();
      archive.engine->setKeyFromText("k", 0);
      (void)archive.checkKey();
      (void)archive.loadFileList();
      if (archive.hasListBlock()) std::abort();
    }
    if (options & 2) {
      VolumeInfo info;
      (void)archive.openVolume(info, w.file, false);
    }
  }
  if (!std::filesystem::is_empty(w.tmp)) std::abort();  // a temporary file survived
  return 0;
}
