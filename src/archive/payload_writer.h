// PayloadWriter: makes archives in the payload format, streaming.
//
// An archive is a primary volume (stub bytes, payload header, file-list block,
// stored lengths, the last part of the data stream, 16-byte tail) and, when a
// volume size is given, continuation volumes (magic, a part of the data
// stream, tail) that hold the stream's earlier parts. The data stream is the
// concatenation of one opaque piece per file (a cabinet, for real archives),
// each padded with zeros to a multiple of 8 bytes; its length is that file's
// stored length.
//
// Everything enciphered is one CBC chain through the given engine, in the
// order a reader deciphers it: the key-check block, the file-list block (when
// it is enciphered), then the data stream across every piece and volume. The
// file list therefore has to be known before the first data byte: `begin`
// takes it whole (a writer that packs files computes their checksums first).
//
// Streaming: data passes through one kChunkSize buffer into the volume being
// filled, so no piece and no volume is ever held in memory. Whether the
// volume being filled is a continuation volume or the primary's share is only
// known when more data arrives or when `finish` is called; a full volume is
// closed as a continuation volume as soon as the next byte comes, and at
// `finish` the volume being filled becomes the primary's data (copied once
// behind the header, then its spool file is removed). Volume data ranges are
// whole multiples of 8 bytes.
//
// A writer that is destroyed before `finish` succeeded removes every file it
// wrote. The engine must be keyed and fresh (its chain at the initial value).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/payload_format.h"
#include "common/bytes.h"
#include "common/stdio_file.h"
#include "crypto/cipher_engine.h"
#include "crypto/file_checksum.h"
#include "platform/temp_file.h"

namespace pel::archive {

struct PayloadOptions {
  std::string primaryPath;  // native path of the primary volume to write

  // Bytes before the payload (an executable image, or anything). When
  // `stubPath` is not empty the file's contents are used instead of `stub`.
  Bytes stub;
  std::string stubPath;

  Bytes hintText;             // always written
  bool showHint = false;      // flags::kHintPresent
  bool withholdList = false;  // flags::kFileListEnciphered
  uint32_t variant = 0;       // 0-15; folded 3 and 7 keep a withheld list plain
  // Bits the format leaves uninterpreted (0-7, 13, 16-31); others are refused.
  uint32_t otherFlags = 0;
  uint32_t reserved = 0;

  // Continuation volumes: 0 writes none; otherwise the largest size of a
  // continuation volume file (its data range is the size less 20 bytes,
  // rounded down to a multiple of 8; at least 8 bytes of data). The primary
  // volume carries at most the same amount of data besides stub and header.
  uint64_t volumeSize = 0;
  // Name (code page 932, relative to the primary's folder) of continuation
  // volume `index` (1, 2, ...). Default: the primary's file name + ".001" etc.
  std::function<Bytes(size_t index)> volumeName;
  // Write the volume list even when there are no continuation volumes.
  bool alwaysListVolumes = false;
  // When set: written as an extra last name, with `dropLast` (nonzero) after
  // the list, so a reader discards it.
  std::optional<Bytes> droppedName;
  uint32_t dropLast = 1;

  // Zero padding beyond the plain list inside an enciphered block, in whole
  // 8-byte blocks (a reader keeps only `plainLength` bytes).
  uint32_t extraListPadding = 0;
  std::array<uint8_t, kTailFillerSize> tailFiller{};
};

struct WriteStatus {
  std::string error;  // empty on success: what failed and why
  bool ok() const { return error.empty(); }
  explicit operator bool() const { return ok(); }
};

// The plain form of a file-list block: name/size/checksum records, then
// attribute/time records.
Bytes encodePlainFileList(const std::vector<FileEntry>& entries);

class PayloadWriter final {
 public:
  PayloadWriter(PayloadOptions options, crypto::CipherEngine& engine);
  ~PayloadWriter();
  PayloadWriter(const PayloadWriter&) = delete;
  PayloadWriter& operator=(const PayloadWriter&) = delete;

  // The file list; enciphers the key-check block and, when withheld, the list.
  WriteStatus begin(std::vector<FileEntry> entries);

  // One data piece per entry, in list order.
  WriteStatus beginPiece();
  WriteStatus write(std::span<const uint8_t> bytes);
  WriteStatus endPiece();
  // A whole piece at once, from memory or from a file (read in kChunkSize pieces).
  WriteStatus addPiece(std::span<const uint8_t> bytes);
  WriteStatus addPieceFromFile(const std::string& path);

  // Writes the last volume and the primary volume. Every entry must have had
  // its piece.
  WriteStatus finish();

  // Native paths of the continuation volumes written, in stream order.
  const std::vector<std::string>& continuationPaths() const { return continuationPaths_; }
  const std::vector<Bytes>& continuationNames() const { return continuationNames_; }
  const std::vector<uint32_t>& storedLengths() const { return storedLengths_; }

 private:
  template <typename F>
  WriteStatus guarded(F&& step);

  void feed(const uint8_t* data, size_t count);
  void flushCipherBuffer();
  void emit(const uint8_t* data, size_t count);
  void openFillingVolume();
  void addOutput(const std::string& path);
  void keepOutputsOnInterrupt();
  void closeFillingAsContinuation();
  void writePrimary();
  void removeOutputs();

  PayloadOptions options_;
  crypto::CipherEngine& engine_;
  enum class Stage { Fresh, Ready, InPiece, Finished, Failed } stage_ = Stage::Fresh;

  std::vector<FileEntry> entries_;
  Bytes listBlock_;
  std::array<uint8_t, 8> keyCheck_{};
  uint32_t flagWord_ = 0;

  std::vector<uint32_t> storedLengths_;
  uint64_t pieceLength_ = 0;

  std::vector<uint8_t> cipherBuffer_;
  size_t cipherFilled_ = 0;

  // The volume being filled: a continuation file (magic first) when
  // splitting, else a temporary spool holding the data only.
  uint64_t dataLimit_ = 0;  // 0: unlimited
  StdioFile filling_;
  std::string fillingPath_;
  uint64_t fillingHeaderSize_ = 0;  // bytes before the data in the filling file
  uint64_t fillingData_ = 0;
  crypto::FileChecksum16 fillingChecksum_;
  std::optional<platform::TempFile> spool_;

  std::vector<std::string> continuationPaths_;
  std::vector<Bytes> continuationNames_;
  std::vector<std::string> written_;  // every file made, for removal on failure
  std::vector<int> interruptSlots_;   // their registrations with the interrupt cleanup
};

}  // namespace pel::archive
