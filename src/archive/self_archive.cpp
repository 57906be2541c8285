// Reading the payload of a primary volume: trailer, magic, header, file list.
//
// The header is read front to back from the payload offset. Every length
// field is compared with what is left of the file before it is used, so
// memory taken never exceeds the file's own size: a counted string, the
// file-list block (copied in kChunkSize pieces, never held whole) and the
// stored-length table (fileCount * 4 bytes must be present) are all checked.
// The file list is parsed from its temporary file with the same bounds, and
// entries are added as their bytes arrive, so a fileCount of four billion in
// a small block fails at the end of the block rather than reserving memory.
//
// Failures throw `ReadFailure` inside and become a `ReadStatus` at the
// boundary of each public operation; temporary files are `TempFile` objects,
// so every exit deletes them.
#include "archive/self_archive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "archive/counted_string.h"
#include "archive/info_texts.h"
#include "archive/payload_reader.h"
#include "common/stdio_file.h"
#include "platform/file_info.h"
#include "platform/native_path.h"

namespace pel::archive {
namespace {

[[noreturn]] void fail(ReadError error, const std::string& detail) {
  throw ReadFailure(error, detail);
}

platform::TempFile makeTempFile() {
  auto temp = platform::TempFile::create();
  if (!temp)
    fail(ReadError::TempFile, "cannot create a temporary file in " + platform::TempFile::folder());
  return std::move(*temp);
}

void openForReading(StdioFile& file, const std::string& path) {
  if (!platform::openRegularFile(file, path)) {
    fail(ReadError::CannotOpen, path + ": cannot be opened as a regular file");
  }
}

uint64_t sizeOf(const StdioFile& file) {
  auto size = platform::fileSize(file);
  if (!size) fail(ReadError::CannotOpen, file.path() + ": size unknown");
  return *size;
}

void closeWritten(StdioFile& file) {
  if (file.close() != 0) fail(ReadError::TempFile, file.path() + ": cannot be written");
}

}  // namespace

SelfArchive::SelfArchive(const std::string& archivePath) {
  modulePath = platform::absolutePath(archivePath);
  if (modulePath.empty()) modulePath = archivePath;
  programFolder = platform::folderOf(modulePath);
}

SelfArchive::~SelfArchive() {
  engine.reset();
  listTemp_.reset();
}

const std::string& SelfArchive::listTempPath() const {
  static const std::string none;
  return listTemp_ ? listTemp_->path() : none;
}

std::string SelfArchive::volumePath(const Bytes& cp932Name) const {
  return platform::joinPath(programFolder, platform::nativePathFromArchiveName(cp932Name));
}

ReadStatus SelfArchive::openVolume(VolumeInfo& info, const std::string& nativePath,
                                   bool readHeader) {
  StdioFile file;
  try {
    openForReading(file, nativePath);
    const uint64_t length = sizeOf(file);
    if (length < kTrailerSize) {
      fail(ReadError::NotAVolume,
           nativePath + ": " + std::to_string(length) + " bytes, too short for a trailer");
    }
    PayloadReader in(file, length);
    in.seek(length - kTrailerSize);
    const uint32_t dataOffset = in.readU32("trailer");
    const uint16_t checksum = in.readU16("trailer");
    const uint32_t payloadOffset = in.readU32("trailer");
    if (payloadOffset >= length) {
      fail(ReadError::NotAVolume, nativePath + ": payload offset " + std::to_string(payloadOffset) +
                                      " lies outside the file of " + std::to_string(length));
    }
    in.seek(payloadOffset);
    const uint32_t magic = in.readU32("magic");
    if (magic == kPrimaryMagic) {
      if (readHeader) readPayloadHeader(in);
      info.isPrimary = 1;
      info.dataOffsetPrimary = dataOffset;
      info.dataOffsetVolume = 0;
    } else if (magic == kVolumeMagic) {
      info.isPrimary = 0;
      info.dataOffsetVolume = dataOffset;
      info.dataOffsetPrimary = 0;
    } else {
      fail(ReadError::NotAVolume,
           nativePath + ": no volume magic at offset " + std::to_string(payloadOffset));
    }
    info.payloadOffset = payloadOffset;
    info.volumeChecksum = checksum;
    lastStatus_ = {};
  } catch (const ReadFailure& failure) {
    lastStatus_ = failure.status();
  }
  file.close();
  return lastStatus_;
}

void SelfArchive::readPayloadHeader(PayloadReader& in) {
  // Read into locals first: the object changes only when the whole header
  // has been read.
  PayloadHeader head;
  in.read(head.keyCheck.data(), head.keyCheck.size(), "key-check block");
  head.flags = in.readU32("flag word");
  Bytes hint;
  readCountedString(in, hint);
  in.readU32("reserved word");
  std::vector<Bytes> names;
  if (head.has(flags::kVolumeListPresent)) {
    const uint32_t count = in.readU32("volume name count");
    // Each name takes at least its one-byte prefix.
    in.require(count, "volume name list");
    for (uint32_t i = 0; i < count; ++i) {
      Bytes name;
      readCountedString(in, name);
      names.push_back(std::move(name));
    }
    const uint32_t dropLast = in.readU32("dropLast word");
    if (dropLast != 0 && !names.empty()) names.pop_back();
  }
  const uint32_t count = in.readU32("file count");
  const uint32_t blockSize = in.readU32("file-list block size");
  in.require(blockSize, "file-list block");
  // The stored-length table follows the block; both must fit in the file
  // before anything is copied or allocated.
  in.require(uint64_t(blockSize) + uint64_t(count) * 4, "file-list block and stored lengths");

  platform::TempFile temp = makeTempFile();
  {
    StdioFile out;
    if (!out.open(temp.path(), true)) fail(ReadError::TempFile, temp.path() + ": cannot be opened");
    std::vector<uint8_t> buffer(std::min<size_t>(kChunkSize, blockSize));
    uint32_t left = blockSize;
    while (left > 0) {
      const size_t n = std::min<size_t>(left, buffer.size());
      in.read(buffer.data(), n, "file-list block");
      if (!out.write(buffer.data(), n))
        fail(ReadError::TempFile, temp.path() + ": cannot be written");
      left -= uint32_t(n);
    }
    closeWritten(out);
  }

  std::vector<uint32_t> lengths(count);
  if (count > 0) {
    std::vector<uint8_t> raw(size_t(count) * 4);
    in.read(raw.data(), raw.size(), "stored lengths");
    for (uint32_t i = 0; i < count; ++i) lengths[i] = loadLe32(raw.data() + size_t(i) * 4);
  }

  header = head;
  hintText = std::move(hint);
  volumeNames = std::move(names);
  fileCount = count;
  storedLengths = std::move(lengths);
  files.clear();
  listTemp_ = std::move(temp);
  listBlockSize_ = blockSize;
  listDeciphered_ = false;
  variantFolded_ = false;
}

ReadStatus SelfArchive::decipherFileList() {
  try {
    if (!listTemp_) fail(ReadError::NoFileList, "no file-list block has been read");
    if (listDeciphered_) return {};
    if (!engine || !engine->keySet()) {
      listTemp_.reset();
      fail(ReadError::NoKey, "the file list is enciphered and no key is set");
    }
    platform::TempFile first = std::move(*listTemp_);
    listTemp_.reset();
    platform::TempFile second = makeTempFile();

    StdioFile in;
    openForReading(in, first.path());
    PayloadReader reader(in, sizeOf(in));
    const uint32_t plainLength = reader.readU32("plain length of the file list");
    if (plainLength > reader.remaining()) {
      fail(ReadError::BadListLength,
           "enciphered file list: plain length " + std::to_string(plainLength) + " exceeds its " +
               std::to_string(reader.remaining()) + " bytes of cipher text");
    }
    StdioFile out;
    if (!out.open(second.path(), true))
      fail(ReadError::TempFile, second.path() + ": cannot be opened");
    // All of the cipher text passes through the engine, padding included,
    // because the data stream continues the same chain; only the first
    // plainLength bytes are kept.
    std::vector<uint8_t> buffer(kChunkSize);
    uint64_t kept = 0;
    for (;;) {
      size_t n = in.read(buffer.data(), buffer.size());
      if (n == 0) break;
      engine->decrypt(buffer, n);
      const size_t keep = size_t(std::min<uint64_t>(n, plainLength - kept));
      if (keep > 0 && !out.write(buffer.data(), keep)) {
        fail(ReadError::TempFile, second.path() + ": cannot be written");
      }
      kept += keep;
    }
    in.close();
    closeWritten(out);
    listTemp_ = std::move(second);
    listBlockSize_ = plainLength;
    listDeciphered_ = true;
    // `first` is deleted here; on a throw both temporaries are deleted.
  } catch (const ReadFailure& failure) {
    return failure.status();
  }
  return {};
}

ReadStatus SelfArchive::loadFileList() {
  try {
    if (!listTemp_) fail(ReadError::NoFileList, "no file-list block has been read");
    if (listBlockEnciphered(header.flags) && !listDeciphered_) {
      ReadStatus status = decipherFileList();
      if (!status) {
        lastStatus_ = status;
        return status;
      }
    }
    parseFileList();
    lastStatus_ = {};
  } catch (const ReadFailure& failure) {
    lastStatus_ = failure.status();
  }
  listTemp_.reset();
  return lastStatus_;
}

void SelfArchive::parseFileList() {
  StdioFile file;
  openForReading(file, listTemp_->path());
  PayloadReader in(file, sizeOf(file));
  std::vector<FileEntry> entries;
  // Each entry takes at least 1 + 4 + 2 + 25 bytes of the block.
  entries.reserve(size_t(std::min<uint64_t>(fileCount, in.length() / 32)));
  for (uint32_t i = 0; i < fileCount; ++i) {
    FileEntry entry;
    readCountedString(in, entry.name);
    entry.size = in.readU32("file size");
    entry.checksum = in.readU16("file checksum");
    entries.push_back(std::move(entry));
  }
  in.require(uint64_t(fileCount) * kFileTimesRecordSize, "attribute and time records");
  for (FileEntry& entry : entries) {
    uint8_t record[kFileTimesRecordSize];
    in.read(record, sizeof record, "attribute and time record");
    entry.attributes = record[0];
    entry.creationTime = loadLe64(record + 1);
    entry.lastAccessTime = loadLe64(record + 9);
    entry.lastWriteTime = loadLe64(record + 17);
  }
  file.close();
  files = std::move(entries);
}

bool SelfArchive::checkKey() {
  if (!engine) return false;
  std::array<uint8_t, 8> block = header.keyCheck;
  size_t length = block.size();
  engine->decrypt(block, length);
  header.keyCheck = block;
  return block == kKeyCheckConstant;
}

UnlockResult SelfArchive::unlock(const crypto::Key& key) {
  try {
    engine = std::make_unique<crypto::Cast128Engine>();
  } catch (const std::bad_alloc&) {
    return UnlockResult::NoEngine;
  }
  if (!crypto::installKey(*engine, key)) return UnlockResult::KeyNotMade;
  if (!checkKey()) return UnlockResult::WrongKey;
  if (header.has(flags::kFileListEnciphered) && !loadFileList()) return UnlockResult::ListFailed;
  return UnlockResult::Unlocked;
}

bool SelfArchive::composeInfoText(Bytes& text) {
  text = texts::damaged();
  if (!openVolume(ownVolume, modulePath)) return false;
  if (!ownVolume.isPrimary) {
    lastStatus_ = {ReadError::NotPrimary, modulePath + ": a continuation volume, not an archive"};
    return false;
  }
  if (!header.has(flags::kFileListEnciphered) && !loadFileList()) return false;

  Bytes out = texts::title();
  if (!variantFolded_) {
    header.flags = foldFlags(header.flags);
    variantFolded_ = true;
  }
  if (volumeNames.empty()) {
    out += texts::notSplit();
  } else {
    out += texts::split(uint32_t(volumeNames.size() + 1));
  }
  if (header.has(flags::kHintPresent)) {
    out += texts::hintHeading();
    out += hintText;
    out += "\r\n";
  } else {
    out += texts::noHint();
  }
  if (header.has(flags::kFileListEnciphered)) {
    out += texts::listWithheld();
  } else {
    out += texts::listHeading();
    for (const FileEntry& entry : files) {
      out += entry.name;
      out += "\r\n";
    }
  }
  text = std::move(out);
  return true;
}

}  // namespace pel::archive
