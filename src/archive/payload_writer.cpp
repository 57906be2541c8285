/*
 * Writes an archive's payload through a PayloadWriter that moves through stages. begin checks the
 * options, builds the flag word, and enciphers the key-check block and, when needed, the file-list
 * block; these start the CBC chain. Each piece, framed by beginPiece and endPiece, goes into a
 * kChunkSize buffer that is enciphered in whole blocks and emitted into the filling volume. The
 * filling volume is either one temporary spool or a series of size-limited continuation volumes.
 * finish writes the primary: stub, header, the last filling volume's data and the tail. Every
 * public step runs through guarded, so any thrown failure marks the writer Failed and removes what
 * it wrote.
 */
#include "archive/payload_writer.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "archive/counted_string.h"
#include "platform/codepage.h"
#include "platform/file_info.h"
#include "platform/interrupt_cleanup.h"
#include "platform/native_path.h"

namespace pel::archive {

namespace {

// These are all flag-word bits except the variant and the three defined flags. begin refuses an
// otherFlags value that carries any defined bit.
constexpr uint32_t kAllowedOtherFlags = ~(flags::kVariantMask | flags::kVolumeListPresent |
                                          flags::kFileListEnciphered | flags::kHintPresent);

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

void appendLe32(Bytes& out, uint32_t v) {
  uint8_t b[4];
  storeLe32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

// Guards each value stored in a u32 field. For example, a stub of 2^32 bytes fails with "stub
// exceeds 4 GiB".
uint32_t narrow32(uint64_t v, const char* what) {
  if (v > std::numeric_limits<uint32_t>::max()) fail(std::string(what) + " exceeds 4 GiB");
  return uint32_t(v);
}

// An output file whose every byte also goes into a running checksum.
class ChecksummedOutput final {
 public:
  explicit ChecksummedOutput(const std::string& path) {
    if (!file_.open(path, true)) fail(path + ": cannot be created");
  }
  void write(const void* data, size_t count) {
    if (!file_.write(data, count)) fail(file_.path() + ": write failed");
    checksum_.update(data, count);
    written_ += count;
  }
  void write(const Bytes& bytes) { write(bytes.data(), bytes.size()); }
  uint64_t written() const { return written_; }
  uint16_t checksum() const { return checksum_.currentValue(); }
  // The tail: filler, then the trailer; not part of the checksum.
  void finishVolume(const std::array<uint8_t, kTailFillerSize>& filler, uint32_t dataOffset,
                    uint32_t payloadOffset) {
    // Layout: bytes 0-5 filler, 6-9 dataOffset, 10-11 the checksum so far, 12-15 payloadOffset.
    uint8_t tail[kTailSize];
    std::copy(filler.begin(), filler.end(), tail);
    storeLe32(tail + 6, dataOffset);
    storeLe16(tail + 10, checksum());
    storeLe32(tail + 12, payloadOffset);
    if (!file_.write(tail, sizeof tail)) fail(file_.path() + ": write failed");
    if (file_.close() != 0) fail(file_.path() + ": close failed");
  }

 private:
  StdioFile file_;
  crypto::FileChecksum16 checksum_;
  uint64_t written_ = 0;
};

// Copies `count` bytes from `in` (at its position) to `out` in kChunkSize pieces.
void copyBytes(StdioFile& in, uint64_t count, ChecksummedOutput& out) {
  std::vector<uint8_t> buffer(kChunkSize);
  while (count > 0) {
    const size_t want = size_t(std::min<uint64_t>(count, buffer.size()));
    // A short read fails instead of copying less, so `count` must not exceed what is left of `in`.
    if (in.read(buffer.data(), want) != want) fail(in.path() + ": read failed");
    out.write(buffer.data(), want);
    count -= want;
  }
}

}  // namespace

// Written in two runs: first each entry's name, u32 size and u16 checksum, then each entry's
// 25-byte record of attributes and times. One entry named "a.txt" gives 1 + 5 + 4 + 2 = 12 bytes,
// then 25 more, 37 in all.
Bytes encodePlainFileList(const std::vector<FileEntry>& entries) {
  Bytes out;
  for (const FileEntry& e : entries) {
    out += encodeCountedString(e.name);
    appendLe32(out, e.size);
    uint8_t c[2];
    storeLe16(c, e.checksum);
    out.append(reinterpret_cast<const char*>(c), 2);
  }
  for (const FileEntry& e : entries) {
    uint8_t r[kFileTimesRecordSize];
    r[0] = e.attributes;
    storeLe64(r + 1, e.creationTime);
    storeLe64(r + 9, e.lastAccessTime);
    storeLe64(r + 17, e.lastWriteTime);
    out.append(reinterpret_cast<const char*>(r), sizeof r);
  }
  return out;
}

PayloadWriter::PayloadWriter(PayloadOptions options, crypto::CipherEngine& engine)
    : options_(std::move(options)), engine_(engine), cipherBuffer_(kChunkSize) {}

PayloadWriter::~PayloadWriter() {
  // A writer destroyed before finish succeeds removes its outputs, whether it failed or was simply
  // abandoned.
  if (stage_ != Stage::Finished) removeOutputs();
}

void PayloadWriter::removeOutputs() {
  filling_.close();
  spool_.reset();
  for (const std::string& path : written_) std::remove(path.c_str());
  written_.clear();
  keepOutputsOnInterrupt();
}

void PayloadWriter::addOutput(const std::string& path) {
  written_.push_back(path);
  // Until the writer finishes, an interrupt removes what it wrote, as a
  // failure does.
  interruptSlots_.push_back(platform::registerTemporaryPath(path));
}

void PayloadWriter::keepOutputsOnInterrupt() {
  for (int slot : interruptSlots_) platform::unregisterTemporary(slot);
  interruptSlots_.clear();
}

template <typename F>
WriteStatus PayloadWriter::guarded(F&& step) {
  // Once a step has failed, later calls run nothing and only report the earlier failure.
  if (stage_ == Stage::Failed) return {"the writer failed before"};
  try {
    step();
    return {};
  } catch (const std::exception& e) {
    stage_ = Stage::Failed;
    removeOutputs();
    return {e.what()};
  }
}

WriteStatus PayloadWriter::begin(std::vector<FileEntry> entries) {
  return guarded([&] {
    if (stage_ != Stage::Fresh) fail("begin called twice");
    if (!engine_.keySet()) fail("the cipher engine has no key");
    if (options_.variant > 15) fail("variant must be 0-15");
    if ((options_.otherFlags & ~kAllowedOtherFlags) != 0) fail("otherFlags holds a defined bit");
    if (options_.droppedName && options_.dropLast == 0) fail("dropLast must be nonzero");
    if (options_.volumeSize != 0) {
      // The smallest allowed volume holds the 4 magic bytes, the 16-byte tail and one 8-byte
      // block.
      if (options_.volumeSize < 4 + kTailSize + 8) fail("volume size too small");
      // The data each continuation volume holds, rounded down to whole blocks. For example,
      // volumeSize 1000 gives (1000 - 20) & ~7 = 976, and the volume file is 4 + 976 + 16 = 996
      // bytes.
      dataLimit_ = (options_.volumeSize - 4 - kTailSize) & ~uint64_t(7);
    }
    entries_ = std::move(entries);
    narrow32(entries_.size(), "file count");

    flagWord_ = (options_.variant << flags::kVariantShift) | options_.otherFlags;
    if (options_.showHint) flagWord_ |= flags::kHintPresent;
    if (options_.withholdList) flagWord_ |= flags::kFileListEnciphered;

    // The chain starts with the key-check block...
    std::copy(kKeyCheckConstant.begin(), kKeyCheckConstant.end(), keyCheck_.begin());
    size_t n = keyCheck_.size();
    // This block is enciphered first because it opens the single CBC chain that the list block and
    // the data continue.
    engine_.encrypt(keyCheck_, n);

    // ...and goes on through the list block when it is enciphered.
    Bytes plain = encodePlainFileList(entries_);
    if (listBlockEnciphered(flagWord_)) {
      const uint32_t plainLength = narrow32(plain.size(), "file list");
      // The list is zero-padded to whole blocks, plus extraListPadding more blocks. For example,
      // 37 plain bytes with extraListPadding 1 give 40 + 8 = 48 enciphered bytes, stored after the
      // u32 plain length 37.
      const uint64_t padded =
          ((uint64_t(plain.size()) + 7) & ~uint64_t(7)) + uint64_t(options_.extraListPadding) * 8;
      std::vector<uint8_t> cipher(size_t(padded), 0);
      std::copy(plain.begin(), plain.end(), cipher.begin());
      size_t length = cipher.size();
      // An empty list with no extra padding enciphers nothing and leaves the chain untouched.
      if (length > 0) engine_.encrypt(cipher, length);
      listBlock_.clear();
      appendLe32(listBlock_, plainLength);
      listBlock_.append(reinterpret_cast<const char*>(cipher.data()), cipher.size());
    } else {
      listBlock_ = std::move(plain);
    }
    narrow32(listBlock_.size(), "file-list block");
    openFillingVolume();
    stage_ = Stage::Ready;
  });
}

WriteStatus PayloadWriter::beginPiece() {
  return guarded([&] {
    if (stage_ != Stage::Ready) fail("beginPiece out of order");
    // storedLengths_ gains one length per finished piece, so its size is the number of pieces so
    // far.
    if (storedLengths_.size() >= entries_.size()) fail("more pieces than entries");
    pieceLength_ = 0;
    stage_ = Stage::InPiece;
  });
}

WriteStatus PayloadWriter::write(std::span<const uint8_t> bytes) {
  return guarded([&] {
    if (stage_ != Stage::InPiece) fail("write outside a piece");
    feed(bytes.data(), bytes.size());
    pieceLength_ += bytes.size();
  });
}

WriteStatus PayloadWriter::endPiece() {
  return guarded([&] {
    if (stage_ != Stage::InPiece) fail("endPiece without beginPiece");
    static constexpr uint8_t kZeros[8] = {};
    // A 13-byte piece gets 3 zero bytes and is stored as 16; a 16-byte piece gets no padding.
    const size_t pad = size_t((8 - pieceLength_ % 8) % 8);
    feed(kZeros, pad);
    storedLengths_.push_back(narrow32(pieceLength_ + pad, "piece"));
    stage_ = Stage::Ready;
  });
}

WriteStatus PayloadWriter::addPiece(std::span<const uint8_t> bytes) {
  if (auto s = beginPiece(); !s) return s;
  if (auto s = write(bytes); !s) return s;
  return endPiece();
}

WriteStatus PayloadWriter::addPieceFromFile(const std::string& path) {
  if (auto s = beginPiece(); !s) return s;
  StdioFile in;
  // This runs through guarded so that the failure marks the writer Failed and removes its outputs,
  // like any other step.
  if (!in.open(path, false)) {
    return guarded([&] { fail(path + ": cannot be opened"); });
  }
  std::vector<uint8_t> buffer(kChunkSize);
  for (;;) {
    const size_t n = in.read(buffer.data(), buffer.size());
    if (n == 0) break;
    if (auto s = write(std::span<const uint8_t>(buffer.data(), n)); !s) return s;
  }
  if (in.failed()) {
    return guarded([&] { fail(path + ": read failed"); });
  }
  in.close();
  return endPiece();
}

void PayloadWriter::feed(const uint8_t* data, size_t count) {
  while (count > 0) {
    const size_t take = std::min(count, cipherBuffer_.size() - cipherFilled_);
    std::copy(data, data + take, cipherBuffer_.begin() + ptrdiff_t(cipherFilled_));
    cipherFilled_ += take;
    data += take;
    count -= take;
    if (cipherFilled_ == cipherBuffer_.size()) flushCipherBuffer();
  }
}

void PayloadWriter::flushCipherBuffer() {
  if (cipherFilled_ == 0) return;
  // Pieces are padded to whole blocks, so the buffer holds whole blocks when
  // it is flushed; the chain never sees a partial block.
  size_t length = cipherFilled_;
  engine_.encrypt(cipherBuffer_, length);
  emit(cipherBuffer_.data(), length);
  cipherFilled_ = 0;
}

void PayloadWriter::emit(const uint8_t* data, size_t count) {
  while (count > 0) {
    // A new volume is opened only when more bytes arrive after the current one is full. A volume
    // filled exactly at the end therefore stays the filling one, and finish moves its data into
    // the primary.
    if (dataLimit_ != 0 && fillingData_ == dataLimit_) {
      closeFillingAsContinuation();
      openFillingVolume();
    }
    size_t take = count;
    // With dataLimit_ 976, emitting 2000 bytes puts 976 into .001, 976 into .002 and 48 into .003.
    if (dataLimit_ != 0) take = size_t(std::min<uint64_t>(count, dataLimit_ - fillingData_));
    if (!filling_.write(data, take)) fail(fillingPath_ + ": write failed");
    fillingChecksum_.update(data, take);
    fillingData_ += take;
    data += take;
    count -= take;
  }
}

void PayloadWriter::openFillingVolume() {
  fillingChecksum_.reset();
  fillingData_ = 0;
  // Without a volume size, all data goes to one temporary spool with no header, and finish copies
  // it into the primary.
  if (dataLimit_ == 0) {
    spool_ = platform::TempFile::create();
    if (!spool_) fail("cannot create a temporary file in " + platform::TempFile::folder());
    fillingPath_ = spool_->path();
    fillingHeaderSize_ = 0;
    if (!filling_.open(fillingPath_, true)) fail(fillingPath_ + ": cannot be created");
    return;
  }
  // Continuation volumes are numbered from 1 in the order opened. The default name is the
  // primary's file name plus a three-digit suffix, such as "out.exe.001".
  const size_t index = continuationNames_.size() + 1;
  Bytes name;
  if (options_.volumeName) {
    name = options_.volumeName(index);
  } else {
    auto base = platform::utf8ToCp932(platform::fileNameOf(options_.primaryPath));
    if (!base) fail(options_.primaryPath + ": name cannot be written in code page 932");
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03zu", index);
    name = *base + suffix;
  }
  fillingPath_ = platform::joinPath(platform::folderOf(options_.primaryPath),
                                    platform::nativePathFromArchiveName(name));
  // Refused before anything is created, because opening the volume would truncate the primary.
  if (fillingPath_ == options_.primaryPath) fail(fillingPath_ + ": volume name equals the primary");
  continuationNames_.push_back(name);
  {
    platform::InterruptsHeld held;  // made and registered as one step
    if (!filling_.open(fillingPath_, true)) fail(fillingPath_ + ": cannot be created");
    addOutput(fillingPath_);
  }
  uint8_t magic[4];
  storeLe32(magic, kVolumeMagic);
  if (!filling_.write(magic, 4)) fail(fillingPath_ + ": write failed");
  fillingChecksum_.update(magic, 4);
  // The header size becomes dataOffset in the volume's trailer, and writePrimary skips it when
  // copying the last volume.
  fillingHeaderSize_ = 4;
}

void PayloadWriter::closeFillingAsContinuation() {
  uint8_t tail[kTailSize];
  std::copy(options_.tailFiller.begin(), options_.tailFiller.end(), tail);
  storeLe32(tail + 6, uint32_t(fillingHeaderSize_));
  storeLe16(tail + 10, fillingChecksum_.currentValue());
  // A continuation volume's payloadOffset is 0, which is where its own magic stands.
  storeLe32(tail + 12, 0);
  if (!filling_.write(tail, sizeof tail)) fail(fillingPath_ + ": write failed");
  if (filling_.close() != 0) fail(fillingPath_ + ": close failed");
  // Only volumes closed here count as continuations; the last filling volume never does.
  continuationPaths_.push_back(fillingPath_);
}

WriteStatus PayloadWriter::finish() {
  return guarded([&] {
    if (stage_ != Stage::Ready) fail("finish out of order");
    if (storedLengths_.size() != entries_.size()) {
      fail(std::to_string(entries_.size()) + " entries but " +
           std::to_string(storedLengths_.size()) + " pieces");
    }
    // Enciphers and emits whatever is left in the buffer; since every piece is padded, this is
    // whole blocks.
    flushCipherBuffer();
    if (filling_.close() != 0) fail(fillingPath_ + ": close failed");
    writePrimary();
    // The last filling volume's data now lives in the primary.
    if (dataLimit_ != 0) {
      // In the 976-byte example, .003 is removed here because its 48 bytes now sit in the primary,
      // while .001 and .002 remain.
      std::remove(fillingPath_.c_str());
      written_.erase(std::find(written_.begin(), written_.end(), fillingPath_));
      // After this pop, continuationNames_ and continuationPaths_ have the same length, which
      // writePrimary relies on when it lists the kept names.
      continuationNames_.pop_back();
    }
    spool_.reset();
    // From here on, finished outputs stay in place even if the program is interrupted.
    keepOutputsOnInterrupt();
    stage_ = Stage::Finished;
  });
}

void PayloadWriter::writePrimary() {
  // The volume list is written when continuation volumes exist, when the options ask for it, or
  // when a dropped name must be recorded.
  const bool listVolumes =
      !continuationPaths_.empty() || options_.alwaysListVolumes || options_.droppedName;
  uint32_t flagWord = flagWord_;
  if (listVolumes) flagWord |= flags::kVolumeListPresent;

  // Header order: magic, key-check block, flag word, hint, reserved word, the optional volume list
  // (count, names, dropLast), entry count, list-block length, list block, then one stored length
  // per piece.
  Bytes head;
  appendLe32(head, kPrimaryMagic);
  head.append(reinterpret_cast<const char*>(keyCheck_.data()), keyCheck_.size());
  appendLe32(head, flagWord);
  head += encodeCountedString(options_.hintText);
  appendLe32(head, options_.reserved);
  if (listVolumes) {
    const size_t kept = continuationPaths_.size();
    // The dropped name is listed after the kept volume names and counted with them.
    appendLe32(head, uint32_t(kept + (options_.droppedName ? 1 : 0)));
    for (size_t i = 0; i < kept; ++i) head += encodeCountedString(continuationNames_[i]);
    if (options_.droppedName) head += encodeCountedString(*options_.droppedName);
    appendLe32(head, options_.droppedName ? options_.dropLast : 0);
  }
  appendLe32(head, uint32_t(entries_.size()));
  appendLe32(head, uint32_t(listBlock_.size()));
  head += listBlock_;
  for (uint32_t length : storedLengths_) appendLe32(head, length);

  // Opening the primary truncates it: it must not be the stub it copies.
  if (!options_.stubPath.empty() &&
      platform::absolutePath(options_.stubPath) == platform::absolutePath(options_.primaryPath)) {
    fail(options_.primaryPath + ": the archive cannot be written over its own stub");
  }
  std::optional<platform::InterruptsHeld> held(std::in_place);  // made and registered as one step
  ChecksummedOutput out(options_.primaryPath);
  addOutput(options_.primaryPath);
  held.reset();
  if (!options_.stubPath.empty()) {
    StdioFile stub;
    if (!stub.open(options_.stubPath, false)) fail(options_.stubPath + ": cannot be opened");
    auto size = platform::fileSize(stub);
    if (!size) fail(options_.stubPath + ": size unknown");
    copyBytes(stub, *size, out);
  } else {
    out.write(options_.stub);
  }
  // The payload starts right after the stub, so the stub's size is the payloadOffset.
  const uint32_t payloadOffset = narrow32(out.written(), "stub");
  out.write(head);
  const uint32_t dataOffset = narrow32(out.written(), "primary header");

  StdioFile data;
  // Skips the filling volume's own magic: 4 bytes for a continuation volume, 0 for the spool.
  if (!data.open(fillingPath_, false) || !data.seek(fillingHeaderSize_)) {
    fail(fillingPath_ + ": cannot be read back");
  }
  copyBytes(data, fillingData_, out);
  data.close();
  // The primary's tail checksum covers its stub, header and data.
  out.finishVolume(options_.tailFiller, dataOffset, payloadOffset);
}

}  // namespace pel::archive
