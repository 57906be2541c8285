// libFuzzer target for the payload reader: trailer, magic, header, counted
// strings, the file-list block and its deciphering.
//
// Input: one byte of options, then the bytes of a volume file. Option bit 0
// reads a withheld list with a keyed engine (its key is not proved, so the
// decipher path runs on whatever the block holds); bit 1 reads the file as a
// continuation volume too. Every run checks the reader's promises: a failure
// leaves the damaged-file text, and no "PEL" temporary file survives the
// archive object. Seeds are archives made by the payload writer
// (tests/archive), any volume file will do.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "archive/counted_string.h"
#include "archive/info_texts.h"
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

}  // namespace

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
