// SelfArchive: one archive file (the primary volume) and everything that is
// read from it. The decode job that works on it keeps its own state.
//
// The front end makes one object per archive: the dialog program passes its
// own executable (or an archive given on its command line), the command-line
// tool the archive path it was given. Nothing here changes the process's
// current directory: `programFolder` is kept explicitly and continuation
// volumes are resolved against it (`volumePath`).
//
// Reading happens in two stages. `composeInfoText` (or `openVolume` with
// `ownVolume`) reads the trailer, the magic and the header, and copies the
// file-list block into a temporary file "PEL..." in the temporary folder.
// `loadFileList` parses that block into `files` and deletes the file; when the
// list is enciphered it can only run after the engine has been keyed and
// `checkKey` has moved the chain past the key-check block. `unlock` does both
// steps for a key the user gave; the engine stays here afterwards, because the
// data stream continues its chain. Every temporary
// file is owned by a `TempFile` and deleted on every path, at the latest when
// the object dies.
//
// Texts from the archive (hint, volume names, file names) stay code page 932
// bytes; convert at the edge (platform/codepage.h, platform/native_path.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/payload_format.h"
#include "archive/read_status.h"
#include "common/bytes.h"
#include "crypto/cipher_engine.h"
#include "crypto/key.h"
#include "platform/temp_file.h"

namespace pel::archive {

// The outcome of `SelfArchive::unlock`, in the order of its steps.
enum class UnlockResult {
  Unlocked = 0,
  NoEngine = 1,    // the cipher engine could not be made (memory)
  KeyNotMade = 2,  // the key file does not open, is empty or is misnamed
  WrongKey = 3,    // the key-check block does not decipher to the constant
  ListFailed = 4,  // the withheld file list cannot be read; see lastStatus()
};

class SelfArchive final {
 public:
  // `archivePath` is a native path (UTF-8 on Linux), relative to the current
  // directory or absolute; it is made absolute here. Nothing is read yet.
  explicit SelfArchive(const std::string& archivePath);
  ~SelfArchive();
  SelfArchive(const SelfArchive&) = delete;
  SelfArchive& operator=(const SelfArchive&) = delete;

  // Reads the trailer and the magic of the volume at `nativePath` into
  // `info`. For a primary volume, when `readHeader` is set, it also reads the
  // payload header into this object (`header`, `hintText`, `volumeNames`,
  // `fileCount`, `storedLengths`) and keeps the file-list block in a new
  // temporary file, replacing any block kept before. The decode job opens
  // continuation volumes with `readHeader` clear, so that a file that claims
  // to be a primary volume cannot replace the header in the middle of a job.
  // The file is closed on every path.
  ReadStatus openVolume(VolumeInfo& info, const std::string& nativePath, bool readHeader = true);

  // Parses the kept file-list block into `files`, deciphering it first when it
  // is enciphered, and deletes the temporary file (on failure too).
  ReadStatus loadFileList();

  // Deciphers the kept enciphered block through `engine` into a second
  // temporary file cut to the plain length, which replaces the first.
  // Both are deleted when it fails. Used by `loadFileList`.
  ReadStatus decipherFileList();

  // Deciphers `header.keyCheck` in place through `engine` (moving its chain by
  // one block) and compares it with kKeyCheckConstant. False without an engine.
  // Call once per object.
  bool checkKey();

  // Makes a cipher engine keyed with `key`, proves the key against the
  // key-check block and, when the file list is withheld, loads it. Call once,
  // after the header has been read (`composeInfoText`).
  UnlockResult unlock(const crypto::Key& key);

  // The information text (code page 932, CRLF line breaks). Reads the header
  // of `modulePath` into `ownVolume` and, when the list is not withheld,
  // loads it; folds the variant of `header.flags` (once per object). Returns
  // true when the archive can be offered for decoding; otherwise `text` is
  // the damaged-file text and `lastStatus()` says why.
  bool composeInfoText(Bytes& text);

  // The outcome of the latest read operation.
  const ReadStatus& lastStatus() const { return lastStatus_; }

  // Native path of the continuation volume named `cp932Name` in the header:
  // the name is taken relative to `programFolder`.
  std::string volumePath(const Bytes& cp932Name) const;

  // Whether the file-list block is kept and still to be parsed.
  bool hasListBlock() const { return listTemp_.has_value(); }
  // Native path of the temporary file holding the block; empty when none.
  const std::string& listTempPath() const;

  // ---- The archive as read ------------------------------------------------
  std::string modulePath;               // absolute native path of the primary volume
  std::string programFolder;            // its folder, with one trailing separator
  PayloadHeader header;                 // keyCheck (deciphered by checkKey) and flags
  Bytes hintText;                       // always read; shown only with flags::kHintPresent
  VolumeInfo ownVolume;                 // trailer record of the primary volume
  std::vector<Bytes> volumeNames;       // continuation volumes, stream order, after dropLast
  uint32_t fileCount = 0;               // the header's file count
  std::vector<uint32_t> storedLengths;  // bytes of stream per file, list order
  std::vector<FileEntry> files;         // the file list, once loaded
  // The keyed engine, at the point of the chain that has been read: set by
  // `unlock`, then used by the decode job for the data stream.
  std::unique_ptr<crypto::CipherEngine> engine;

 private:
  void readPayloadHeader(class PayloadReader& in);
  void parseFileList();

  std::optional<platform::TempFile> listTemp_;
  uint64_t listBlockSize_ = 0;
  bool listDeciphered_ = false;  // the kept block is plain already
  bool variantFolded_ = false;
  ReadStatus lastStatus_;
};

}  // namespace pel::archive
