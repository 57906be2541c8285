// Writes Microsoft Cabinet files: stored, MSZIP, Quantum and LZX folders, any number of
// files and folders, reserve areas, and sets of cabinets in which folders,
// files and data blocks run on from one cabinet into the next.
//
// CabinetWriter streams: member data is handed over in pieces of any size and
// cut into 32768-byte blocks; each finished block goes to a spool file of the
// cabinet being filled, so memory stays bounded by one block, its history and
// the directory. When a cabinet is complete its header, folder and file
// entries are sent to the CabinetSink, followed by the spooled blocks.
//
// MSZIP blocks are "CK" followed by a complete raw deflate stream from zlib,
// primed with the folder's previous 32 KiB so that matches may reach back into
// the preceding block, as decoders of the format expect. LZX and Quantum
// folders are one stream each, made by LzxEncoder and QuantumEncoder, one
// data block per 32768-byte frame; their window stays with the writer, so
// memory is bounded by the window whatever the input size.
//
// Sets: with maxCabinetSize set, a cabinet is closed when the next block does
// not fit; the block is divided when room is left, the folder carries on as
// folder 0 of the next cabinet, and every file that has bytes beyond the
// boundary is listed in both (0xFFFE / 0xFFFD / 0xFFFF). Files begun after a
// folder has crossed a boundary go into a new folder, so that the continued
// folder of a cabinet holds only files that began earlier; extractors that
// walk one cabinet at a time rely on that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace pel::cab {

// The one member of the per-file cabinets of the payload.
inline constexpr char kPayloadMemberName[] = "Pelmarine_Press_Temp.tmp";

enum class WriterMethod { Stored, Mszip, Quantum, Lzx };

// A folder's compression: the method and, for Quantum and LZX, the window
// exponent and the level of effort (0 for the default of each).
struct Compression {
  WriterMethod method = WriterMethod::Mszip;
  unsigned window = 0;  // LZX 15..21, Quantum 10..21; 0: 21
  int level = 0;        // LZX 1..3 (default 2), Quantum 1..7 (default 4)
};
// "none" (or "stored"), "mszip", "lzx[:WINDOW]", "quantum[:LEVEL[:WINDOW]]";
// nullopt with the reason in `error` for anything else.
std::optional<Compression> parseCompression(const std::string& text, std::string* error = nullptr);
// The folder's compression type word: method, window, Quantum level.
uint16_t compressionTypeWord(const Compression& c);

// MS-DOS date and time words.
struct DosDateTime {
  uint16_t date = 0x0021;  // 1980-01-01
  uint16_t time = 0;
};
// From calendar fields (year 1980..2107, two-second resolution).
DosDateTime dosDateTime(int year, int month, int day, int hour, int minute, int second);
// From seconds since 1970 (UTC).
DosDateTime dosDateTimeFromUnix(int64_t seconds);

struct FileStamp {
  DosDateTime when;
  uint16_t attributes = 0x20;  // archive
};

struct CabinetWriterOptions {
  // Largest size of one cabinet; 0 makes a single cabinet of any size. A
  // cabinet may exceed it by file entries added after its last block.
  uint32_t maxCabinetSize = 0;
  uint16_t setId = 0x1234;
  uint16_t firstIndex = 0;  // index of the first cabinet in the set
  // Reserve areas; any non-zero size sets the reserve flag in every cabinet.
  // Reserve bytes are filled with a pattern derived from their position.
  uint16_t headerReserve = 0;
  uint8_t folderReserve = 0;
  uint8_t dataReserve = 0;
  // Force the reserve flag even when all three sizes are 0.
  bool reserveFlag = false;
  bool checksums = true;
  int mszipLevel = 6;                // zlib level 1..9 (0 gives stored deflate blocks)
  uint32_t lzxE8Size = 12000000;     // LZX call translation size; 0 turns it off
  uint32_t storedBlockSize = 32768;  // stored folders only, 1..32768
  // Names written into the previous/next fields; index counts from 0 within
  // this writer. Defaults: "cab<N+1>.cab" and "disk<N+1>".
  std::function<Bytes(unsigned index)> cabinetName;
  std::function<Bytes(unsigned index)> diskName;
};

// Receives each finished cabinet, in order, as a run of writes between begin
// and end. A false result fails the writer.
class CabinetSink {
 public:
  virtual ~CabinetSink() = default;
  virtual bool begin(unsigned index) = 0;
  virtual bool write(const uint8_t* data, size_t size) = 0;
  virtual bool end(unsigned index) = 0;
};

// Keeps every cabinet in memory (tests, fuzz seeds).
class MemoryCabinetSink final : public CabinetSink {
 public:
  bool begin(unsigned index) override;
  bool write(const uint8_t* data, size_t size) override;
  bool end(unsigned index) override;
  std::vector<Bytes> cabinets;
};

class CabinetWriter final {
 public:
  explicit CabinetWriter(CabinetSink& sink, CabinetWriterOptions options = {});
  ~CabinetWriter();
  CabinetWriter(const CabinetWriter&) = delete;
  CabinetWriter& operator=(const CabinetWriter&) = delete;

  // Ends the current folder (if any) and starts a new one. beginFile starts a
  // stored folder when none is open.
  bool beginFolder(WriterMethod method);
  bool beginFolder(const Compression& compression);
  // Starts a member; its name is bytes as stored (CP932 or UTF-8 with
  // attribute 0x80, backslash separators). At most 255 bytes.
  bool beginFile(const Bytes& name, FileStamp stamp = {});
  bool write(const uint8_t* data, size_t size);
  bool write(const Bytes& data) {
    return write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  bool endFile();
  // Flushes the last block and emits the last cabinet. Nothing is accepted after.
  bool finish();

  // What went wrong, after a false result.
  const std::string& error() const;
  // Cabinets emitted so far.
  unsigned cabinetCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The per-file cabinet of the payload: one MSZIP (or stored) folder holding
// kPayloadMemberName, streamed in pieces.
class MemberCabinetWriter final {
 public:
  MemberCabinetWriter(CabinetSink& sink, WriterMethod method = WriterMethod::Mszip,
                      FileStamp stamp = {}, int mszipLevel = 6);
  MemberCabinetWriter(CabinetSink& sink, const Compression& compression, FileStamp stamp = {});
  bool write(const uint8_t* data, size_t size) { return ok_ && (ok_ = writer_.write(data, size)); }
  bool finish();
  const std::string& error() const { return writer_.error(); }

 private:
  CabinetWriter writer_;
  bool ok_ = true;
};

// The MSZIP block for `data` (at most 32768 bytes): "CK" + raw deflate,
// primed with `history` (the folder's previous bytes, up to 32768 used).
Bytes mszipCompressBlock(const uint8_t* data, size_t size, const uint8_t* history,
                         size_t historySize, int level = 6);

}  // namespace pel::cab
