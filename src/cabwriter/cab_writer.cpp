// The cabinet writer. See cab_writer.h for the shape of the output.
//
// Data flow: member bytes collect in a 32768-byte block buffer; a full buffer
// (or the end of a folder) becomes one data block, compressed when the folder
// is MSZIP, and is placed into the spool file of the cabinet being filled.
// Placing checks the size limit of a set: a block that does not fit is divided
// (first piece here with uncompressed size 0, second piece in the next
// cabinet) or moved whole, and the cabinet is closed.
//
// A closed cabinet waits until every file listed in it is complete, because
// its file entries carry final sizes; then it is sent to the sink, in order.
// Whether an entry continues into the next cabinet is decided at that time
// from the file's final extent: it does when it has bytes beyond the last
// block that the cabinet holds whole.
#include "cabwriter/cab_writer.h"

#include <zlib.h>

#include <cstring>
#include <ctime>
#include <deque>

#include "cab/cab_format.h"
#include "cab/engine.h"
#include "cabwriter/lzx_encoder.h"
#include "cabwriter/quantum_encoder.h"
#include "platform/low_io.h"

namespace pel::cab {

namespace {

// The most uncompressed bytes one data block holds: the buffer limit for compressed folders, the
// cap on stored blocks and the MSZIP history kept.
constexpr uint32_t kBlockSize = 32768;

// Fill pattern for reserve areas: byte i is 0xA5 xor i*7, truncated to 8 bits, so index 1 gives
// 0xA2.
uint8_t reserveByte(size_t i) {
  return uint8_t(0xA5 ^ (i * 7));
}

Bytes reserveBytes(size_t n) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = char(reserveByte(i));
  return b;
}

// Little-endian appends: 0x1234 becomes 0x34 then 0x12.
void putLe16(Bytes& b, uint16_t v) {
  b.push_back(char(v & 0xFF));
  b.push_back(char(v >> 8));
}
void putLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}

// The CFDATA header for a piece: checksum over data and the header fields.
Bytes dataHeader(const uint8_t* data, uint16_t size, uint16_t uncompressed, const Bytes& reserve,
                 bool withChecksum) {
  // Layout is checksum, compressed size, uncompressed size, then the data reserve; the checksum
  // slot stays zero when checksums are off.
  Bytes h;
  putLe32(h, 0);
  putLe16(h, size);
  putLe16(h, uncompressed);
  h += reserve;
  if (withChecksum) {
    // The data is summed first, and that sum seeds the sum over the header after the checksum
    // slot; the result then fills the slot.
    uint32_t sum = cabChecksum(data, size, 0);
    sum = cabChecksum(reinterpret_cast<const uint8_t*>(h.data()) + 4, uint32_t(h.size() - 4), sum);
    storeLe32(reinterpret_cast<uint8_t*>(h.data()), sum);
  }
  return h;
}

}  // namespace

DosDateTime dosDateTime(int year, int month, int day, int hour, int minute, int second) {
  // The year field has 7 bits counted from 1980, so years clamp to 1980..2107; month, day and the
  // time fields are masked, not checked.
  if (year < 1980) year = 1980;
  if (year > 2107) year = 2107;
  DosDateTime d;
  d.date = uint16_t(((year - 1980) << 9) | ((month & 0x0F) << 5) | (day & 0x1F));
  // Seconds are stored halved: 14:30:45 becomes (14<<11)|(30<<5)|22 = 29654.
  d.time = uint16_t(((hour & 0x1F) << 11) | ((minute & 0x3F) << 5) | ((second / 2) & 0x1F));
  return d;
}

DosDateTime dosDateTimeFromUnix(int64_t seconds) {
  time_t t = time_t(seconds);
  struct tm parts {};
  // Converted as UTC; when gmtime_r fails the result is a value-initialised DosDateTime.
  if (gmtime_r(&t, &parts) == nullptr) return {};
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  return dosDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                     parts.tm_min, parts.tm_sec);
}

bool MemoryCabinetSink::begin(unsigned /*index*/) {
  // Each cabinet becomes a new string that the following write calls append to; the index is not
  // used.
  cabinets.emplace_back();
  return true;
}
bool MemoryCabinetSink::write(const uint8_t* data, size_t size) {
  cabinets.back().append(reinterpret_cast<const char*>(data), size);
  return true;
}
bool MemoryCabinetSink::end(unsigned /*index*/) {
  return true;
}

Bytes mszipCompressBlock(const uint8_t* data, size_t size, const uint8_t* history,
                         size_t historySize, int level) {
  // Each MSZIP block is the two bytes CK followed by a raw deflate stream (window bits -15 means
  // no zlib header).
  Bytes out = "CK";
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK) {
    // Only the last 32768 bytes of history become the dictionary, so matches may reach back into
    // the previous block of the folder.
    if (historySize > kBlockSize) {
      history += historySize - kBlockSize;
      historySize = kBlockSize;
    }
    if (historySize) deflateSetDictionary(&z, history, uInt(historySize));
    Bytes buf(deflateBound(&z, uLong(size)) + 16, '\0');
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = uInt(buf.size());
    int rc = deflate(&z, Z_FINISH);
    size_t produced = buf.size() - z.avail_out;
    deflateEnd(&z);
    // Deflate output is kept only when the stream finished and is no longer than the stored form;
    // 32768 bytes that deflate to 32780 fall back to the 32773-byte stored block. A failed
    // deflateInit2 falls back too.
    if (rc == Z_STREAM_END && produced <= size + 5) return out + buf.substr(0, produced);
  }
  // One final stored block: never more than the input plus 5 bytes.
  out.push_back(char(0x01));
  putLe16(out, uint16_t(size));
  putLe16(out, uint16_t(~size));
  out.append(reinterpret_cast<const char*>(data), size);
  return out;
}

// All state of one writer: the members begun, the cabinets closed but not yet sent plus the one
// being filled, and the folder and block being built.
struct CabinetWriter::Impl {
  struct FileRec {
    Bytes name;
    FileStamp stamp;
    uint64_t folder = 0;  // global folder number
    // offset is where the member starts in its folder's uncompressed stream; firstCab and
    // localFolder record the cabinet and folder entry it was begun in.
    uint64_t offset = 0;
    uint64_t size = 0;
    unsigned firstCab = 0;
    uint16_t localFolder = 0;  // index in its first cabinet
    // Cleared by endFile; a cabinet that lists an open member cannot be sent, since that entry's
    // size is not final.
    bool open = true;
  };
  struct FolderPart {
    uint64_t folder;  // global number
    uint16_t typeWord;
    // A spool offset; the directory adds the data start to it.
    uint64_t firstBlock;  // offset in the spool
    uint32_t blocks = 0;
  };
  struct Cabinet {
    // Counts the cabinets of this writer from 0; the header adds opt.firstIndex.
    unsigned index = 0;
    std::vector<FolderPart> folders;
    std::vector<size_t> files;  // indices into files_, in listing order
    // A temporary file holding the data blocks, -1 once copied to the sink.
    int spool = -1;
    uint64_t spoolSize = 0;
    bool closed = false;
    bool hasNext = false;
    // For a cabinet closed inside a folder: that folder and the extent of its
    // stream held whole here.
    bool crossing = false;
    uint64_t crossingFolder = 0;
    uint64_t doneAtClose = 0;
  };

  CabinetSink& sink;
  CabinetWriterOptions opt;
  std::string error;
  bool failed = false;
  bool finished = false;
  // Cabinets sent so far; also the index of the next cabinet when none is waiting.
  unsigned emitted = 0;

  std::vector<FileRec> files;
  // A deque, so pushing a new cabinet keeps references to the others valid, which crossCabinet
  // relies on while it opens the next one.
  std::deque<Cabinet> cabinets;  // open one at the back; closed ones waiting in front

  bool folderOpen = false;
  Compression comp{WriterMethod::Stored};
  Compression nextComp{WriterMethod::Stored};
  // An alias of comp.method; comp is what the open folder uses, and nextComp is what startFolder
  // copies into it.
  WriterMethod& method = comp.method;
  // Kept from folder to folder and reset at each start, so that a writer
  // of many folders allocates its window once.
  std::unique_ptr<LzxEncoder> lzx;
  std::unique_ptr<QuantumEncoder> quantum;
  // The settings the current encoder was built with, compared in startFolder to decide on reuse.
  Compression encoderMade{WriterMethod::Stored};
  Bytes packed;
  // Set once the open folder has continued into a later cabinet; beginFile then starts a fresh
  // folder.
  bool folderCrossed = false;
  // A global count, incremented before use, so the first folder is 1.
  uint64_t folderNumber = 0;
  uint64_t streamPos = 0;   // bytes handed to the current folder
  // A block split across cabinets counts only when its last piece is placed.
  uint64_t blocksDone = 0;  // stream extent of blocks placed whole
  Bytes block;
  Bytes history;
  // SIZE_MAX means no member is open.
  size_t openFile = SIZE_MAX;

  Impl(CabinetSink& s, CabinetWriterOptions o) : sink(s), opt(std::move(o)) {
    // A stored block size of 0 or above 32768 falls back to 32768.
    if (opt.storedBlockSize == 0 || opt.storedBlockSize > kBlockSize)
      opt.storedBlockSize = kBlockSize;
    if (!opt.cabinetName)
      opt.cabinetName = [](unsigned i) { return "cab" + std::to_string(i + 1) + ".cab"; };
    if (!opt.diskName) opt.diskName = [](unsigned i) { return "disk" + std::to_string(i + 1); };
  }
  ~Impl() {
    // Cabinets still waiting at destruction have their spool files closed without being sent.
    for (Cabinet& c : cabinets)
      if (c.spool >= 0) platform::lowClose(c.spool);
  }

  // Keeps the first reason only; failed makes every later public call refuse.
  bool fail(std::string why) {
    if (!failed) error = std::move(why);
    failed = true;
    return false;
  }

  bool reserveFlag() const {
    // Any nonzero reserve size forces the reserve flag, since the size fields that describe the
    // reserves must then be written.
    return opt.reserveFlag || opt.headerReserve || opt.folderReserve || opt.dataReserve;
  }
  uint16_t typeWord() const { return compressionTypeWord(comp); }
  uint32_t blockLimit() const {
    return method == WriterMethod::Stored ? opt.storedBlockSize : kBlockSize;
  }

  Cabinet& current() { return cabinets.back(); }

  bool openCabinet() {
    Cabinet c;
    // With nothing waiting, the index continues after the sent cabinets: after 3 sent it is 3.
    c.index = cabinets.empty() ? emitted : cabinets.back().index + 1;
    c.spool = platform::lowOpenTemp();
    if (c.spool < 0) return fail("cannot make a spool file");
    cabinets.push_back(std::move(c));
    return true;
  }

  size_t fixedSize(const Cabinet& c) const {
    size_t n = kCabHeaderSize;
    if (reserveFlag()) n += 4 + opt.headerReserve;
    if (c.index > 0)
      n += opt.cabinetName(c.index - 1).size() + opt.diskName(c.index - 1).size() + 2;
    // The next names are counted before it is known whether this cabinet gets a next, so the
    // estimate never falls short of the area actually written.
    n += opt.cabinetName(c.index + 1).size() + opt.diskName(c.index + 1).size() + 2;
    return n;
  }

  size_t currentSize() {
    const Cabinet& c = cabinets.back();
    size_t n = fixedSize(c) + c.folders.size() * (8u + opt.folderReserve) + c.spoolSize;
    // Each file entry is 16 bytes of fields plus its name and a NUL.
    for (size_t f : c.files) n += 17 + files[f].name.size();
    return n;
  }

  bool spoolWrite(Cabinet& c, const void* data, size_t size) {
    if (size == 0) return true;
    // A short write counts as a failure.
    if (platform::lowWrite(c.spool, data, uint32_t(size)) != int32_t(size))
      return fail("cannot write the spool file");
    c.spoolSize += size;
    return true;
  }

  bool placePiece(const uint8_t* data, size_t size, uint16_t uncompressed) {
    Cabinet& c = current();
    // Every piece gets its own header and counts as one block of the cabinet's last folder entry.
    Bytes h = dataHeader(data, uint16_t(size), uncompressed, reserveBytes(opt.dataReserve),
                         opt.checksums);
    if (!spoolWrite(c, h.data(), h.size()) || !spoolWrite(c, data, size)) return false;
    c.folders.back().blocks++;
    return true;
  }

  // Closes the current cabinet inside the current folder and opens the next,
  // whose folder 0 continues it.
  bool crossCabinet() {
    Cabinet& c = current();
    c.closed = true;
    c.hasNext = true;
    c.crossing = true;
    c.crossingFolder = folderNumber;
    c.doneAtClose = blocksDone;
    // Members of this folder that are still open, or that reach past the whole blocks, are listed
    // in the next cabinet as well; those that turn out to end earlier are removed by pruneCarried.
    std::vector<size_t> carried;
    for (size_t f : c.files) {
      const FileRec& r = files[f];
      if (r.folder == folderNumber && (r.open || r.offset + r.size > blocksDone))
        carried.push_back(f);
    }
    if (!openCabinet()) return false;
    Cabinet& n = current();
    // The new cabinet's first folder entry continues the same folder and starts at spool offset 0.
    n.folders.push_back({folderNumber, typeWord(), 0, 0});
    n.files = std::move(carried);
    folderCrossed = true;
    // emitReady may send the closed cabinet now, if neither it nor any cabinet before it lists an
    // open member.
    return emitReady();
  }

  bool placeBlock(const uint8_t* data, size_t size, uint16_t uncompressed) {
    const size_t header = 8u + opt.dataReserve;
    // 0 means no size limit.
    if (opt.maxCabinetSize != 0) {
      size_t total = currentSize() + header + size;
      if (total > opt.maxCabinetSize) {
        size_t before = currentSize() + header;
        size_t room = opt.maxCabinetSize > before ? opt.maxCabinetSize - before : 0;
        // Example: limit 1000, 900 used, an 8-byte header and a 200-byte block: room is 92, so 92
        // bytes close this cabinet as a piece with uncompressed size 0, and the other 108 open the
        // next with the full size.
        if (room >= 1 && room < size) {
          if (!placePiece(data, room, 0) || !crossCabinet()) return false;
          data += room;
          size -= room;
        } else if (current().spoolSize > 0) {
          if (!crossCabinet()) return false;
        }
      }
    }
    if (!placePiece(data, size, uncompressed)) return false;
    // Counted only here, so a block split by a crossing is left out of that cabinet's doneAtClose.
    blocksDone += uncompressed;
    return true;
  }

  bool flushBlock() {
    if (block.empty()) return true;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(block.data());
    bool ok;
    if (method == WriterMethod::Mszip) {
      packed =
          mszipCompressBlock(data, block.size(), reinterpret_cast<const uint8_t*>(history.data()),
                             history.size(), opt.mszipLevel);
      ok = placeBlock(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                      uint16_t(block.size()));
      // History grows after the block is placed and is trimmed to its last 32768 bytes, the
      // dictionary for the next block.
      history += block;
      if (history.size() > kBlockSize) history.erase(0, history.size() - kBlockSize);
    } else if (method == WriterMethod::Lzx) {
      // The LZX encoder may hold frames back; placeLzxFrames places only those it releases.
      lzx->encodeFrame(data, uint32_t(block.size()));
      ok = placeLzxFrames();
    } else if (method == WriterMethod::Quantum) {
      packed.clear();
      // A Quantum frame that cannot fit a data block fails the whole writer, and the buffered
      // block is dropped.
      if (!quantum->encodeFrame(data, uint32_t(block.size()), packed)) {
        block.clear();
        return fail("a block of this data does not fit a Quantum data block; use another method");
      }
      ok = placeBlock(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                      uint16_t(block.size()));
    } else {
      ok = placeBlock(data, block.size(), uint16_t(block.size()));
    }
    block.clear();
    return ok;
  }

  // Places the LZX blocks that are ready (the encoder writes a few frames
  // at a time).
  bool placeLzxFrames() {
    uint32_t size = 0;
    // takeFrame yields each ready frame's packed bytes and its uncompressed size.
    while (lzx->takeFrame(packed, size))
      if (!placeBlock(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                      uint16_t(size)))
        return false;
    return true;
  }

  bool endFolder() {
    if (!folderOpen) return true;
    if (!flushBlock()) return false;
    if (method == WriterMethod::Lzx) {
      // finish releases the frames the encoder still holds, so they are placed before the folder
      // ends.
      lzx->finish();
      if (!placeLzxFrames()) return false;
    }
    folderOpen = false;
    folderCrossed = false;
    history.clear();
    return true;
  }

  bool startFolder() {
    // The first cabinet is opened lazily, together with the first folder.
    if (cabinets.empty() && !openCabinet()) return false;
    comp = nextComp;
    if (method == WriterMethod::Lzx || method == WriterMethod::Quantum) {
      // The encoder is rebuilt only when the method, window or level changed; otherwise it is
      // reset, since every folder starts a fresh stream.
      const bool same = encoderMade.method == method && encoderMade.window == comp.window &&
                        encoderMade.level == comp.level;
      if (!same) {
        lzx.reset();
        quantum.reset();
        try {
          if (method == WriterMethod::Lzx) {
            LzxEncoderOptions o;
            o.windowExponent = comp.window;
            o.level = comp.level;
            o.e8Size = opt.lzxE8Size;
            lzx = std::make_unique<LzxEncoder>(o);
          } else {
            quantum =
                std::make_unique<QuantumEncoder>(QuantumEncoderOptions{comp.window, comp.level});
          }
        } catch (const std::bad_alloc&) {
          // Clearing encoderMade forces a rebuild at the next attempt.
          encoderMade = Compression{WriterMethod::Stored};
          return fail("not enough memory for the compression window");
        }
        encoderMade = comp;
      }
      if (lzx) lzx->reset();
      if (quantum) quantum->reset();
    }
    folderOpen = true;
    folderCrossed = false;
    ++folderNumber;
    streamPos = 0;
    blocksDone = 0;
    history.clear();
    Cabinet& c = current();
    // The folder entry starts at the cabinet's current spool size.
    c.folders.push_back({folderNumber, typeWord(), c.spoolSize, 0});
    return true;
  }

  // The bytes between the fixed header and the folder entries: the reserve
  // sizes and header reserve, then the names of the previous and next
  // cabinet and disk.
  Bytes setArea(const Cabinet& c) const {
    Bytes area;
    if (reserveFlag()) {
      // The reserve fields are the header reserve size (16 bits), then the folder and data reserve
      // sizes (8 bits each), then the header reserve bytes.
      putLe16(area, opt.headerReserve);
      area.push_back(char(opt.folderReserve));
      area.push_back(char(opt.dataReserve));
      area += reserveBytes(opt.headerReserve);
    }
    // Previous names appear only after the first cabinet, and next names only when the set
    // continues.
    if (c.index > 0) {
      area += opt.cabinetName(c.index - 1) + '\0';
      area += opt.diskName(c.index - 1) + '\0';
    }
    if (c.hasNext) {
      area += opt.cabinetName(c.index + 1) + '\0';
      area += opt.diskName(c.index + 1) + '\0';
    }
    return area;
  }

  // The file entries of a cabinet: carried files only when they truly
  // continued. False (after `fail`) when a member does not fit an entry.
  bool fileEntries(const Cabinet& c, Bytes& entries, uint16_t& count) {
    count = 0;
    for (size_t f : c.files) {
      const FileRec& r = files[f];
      // fromPrev means begun in an earlier cabinet; toNext means in the folder this cabinet closed
      // inside and ending past its whole blocks, never for an empty member. With offset 30000,
      // size 10000 and doneAtClose 32768: 40000 > 32768, so it continues.
      bool fromPrev = r.firstCab < c.index;
      bool toNext = c.crossing && r.folder == c.crossingFolder && r.size > 0 &&
                    r.offset + r.size > c.doneAtClose;
      // The folder field is a continuation code or, otherwise, the member's folder entry in this
      // cabinet.
      uint16_t field = fromPrev ? (toNext ? kFolderContinuedBoth : kFolderContinuedFromPrev)
                                : (toNext ? kFolderContinuedToNext : r.localFolder);
      // Entry sizes and offsets are 32-bit fields.
      if (r.size > 0xFFFFFFFFu || r.offset > 0xFFFFFFFFu) return fail("member too large");
      putLe32(entries, uint32_t(r.size));
      putLe32(entries, uint32_t(r.offset));
      putLe16(entries, field);
      putLe16(entries, r.stamp.when.date);
      putLe16(entries, r.stamp.when.time);
      putLe16(entries, r.stamp.attributes);
      entries += r.name + '\0';
      ++count;
    }
    return true;
  }

  // Everything before the data blocks: fixed header, set area, folder
  // entries, file entries. False (after `fail`) when the cabinet grew too large.
  bool cabinetDirectory(const Cabinet& c, Bytes& dir) {
    const bool reserve = reserveFlag();
    const bool hasPrev = c.index > 0;
    uint16_t flags = uint16_t((hasPrev ? kCabFlagPrev : 0) | (c.hasNext ? kCabFlagNext : 0) |
                              (reserve ? kCabFlagReserve : 0));
    // Entries first, to know the offsets.
    const Bytes names = setArea(c);
    Bytes entries;
    uint16_t count = 0;
    if (!fileEntries(c, entries, count)) return false;
    const size_t folderSize = 8u + opt.folderReserve;
    const size_t filesAt = kCabHeaderSize + names.size() + c.folders.size() * folderSize;
    const size_t dataAt = filesAt + entries.size();
    const uint64_t total = dataAt + c.spoolSize;
    if (total > 0x7FFFFFFF) return fail("cabinet too large");
    // The fixed header in format order: signature, reserved, total size, reserved, file entries
    // offset, reserved, version, folder count, file count, flags, set ID, cabinet number.
    dir.append(kCabSignature, sizeof kCabSignature);
    putLe32(dir, 0);
    putLe32(dir, uint32_t(total));
    putLe32(dir, 0);
    putLe32(dir, uint32_t(filesAt));
    putLe32(dir, 0);
    putLe16(dir, kCabVersion);
    putLe16(dir, uint16_t(c.folders.size()));
    putLe16(dir, count);
    putLe16(dir, flags);
    putLe16(dir, opt.setId);
    putLe16(dir, uint16_t(opt.firstIndex + c.index));
    dir += names;
    for (const FolderPart& p : c.folders) {
      // Each folder entry's first-block offset is the data start plus its spool offset.
      putLe32(dir, uint32_t(dataAt + p.firstBlock));
      putLe16(dir, uint16_t(p.blocks));
      putLe16(dir, p.typeWord);
      dir += reserveBytes(opt.folderReserve);
    }
    dir += entries;
    return true;
  }

  // Sends a cabinet to the sink: its directory, then the data blocks copied
  // from its spool file, which is closed.
  bool emitCabinet(Cabinet& c) {
    Bytes dir;
    if (!cabinetDirectory(c, dir)) return false;
    if (!sink.begin(c.index)) return fail("the sink refused a cabinet");
    if (!sink.write(reinterpret_cast<const uint8_t*>(dir.data()), dir.size()))
      return fail("the sink refused data");
    // The spool is rewound and copied in 64 KiB pieces; a short read fails.
    if (!platform::lowRewind(c.spool)) return fail("cannot rewind the spool file");
    std::vector<uint8_t> buf(65536);
    uint64_t left = c.spoolSize;
    while (left > 0) {
      uint32_t want = uint32_t(left < buf.size() ? left : buf.size());
      int32_t got = platform::lowRead(c.spool, buf.data(), want);
      if (got != int32_t(want)) return fail("cannot read the spool file");
      if (!sink.write(buf.data(), want)) return fail("the sink refused data");
      left -= want;
    }
    platform::lowClose(c.spool);
    // Set to -1 so the destructor does not close it again.
    c.spool = -1;
    if (!sink.end(c.index)) return fail("the sink refused the end of a cabinet");
    ++emitted;
    return true;
  }

  // Sends every closed cabinet at the front whose listed files are complete.
  bool emitReady() {
    while (!cabinets.empty() && cabinets.front().closed) {
      Cabinet& c = cabinets.front();
      // Cabinets go out strictly in order: one that still lists an open member holds back every
      // cabinet behind it.
      for (size_t f : c.files)
        if (files[f].open) return true;
      if (!emitCabinet(c)) return false;
      cabinets.pop_front();
    }
    return true;
  }

  // A carried file that turned out not to continue is dropped from the next
  // cabinet's list once its extent is final.
  void pruneCarried(size_t f) {
    const FileRec& r = files[f];
    // Only cabinets that have a successor are checked.
    for (size_t i = 0; i + 1 < cabinets.size(); ++i) {
      const Cabinet& c = cabinets[i];
      if (!c.crossing || c.crossingFolder != r.folder) continue;
      // Example: doneAtClose 32768 and a member at offset 30000 that ends with size 2000: 32000
      // does not pass 32768, so its listing in the next cabinet goes.
      bool toNext = r.size > 0 && r.offset + r.size > c.doneAtClose;
      if (toNext) continue;
      auto& list = cabinets[i + 1].files;
      for (size_t j = 0; j < list.size(); ++j)
        if (list[j] == f && r.firstCab < cabinets[i + 1].index) {
          list.erase(list.begin() + long(j));
          break;
        }
    }
  }
};

CabinetWriter::CabinetWriter(CabinetSink& sink, CabinetWriterOptions options)
    : impl_(std::make_unique<Impl>(sink, std::move(options))) {}

CabinetWriter::~CabinetWriter() = default;

bool CabinetWriter::beginFolder(WriterMethod method) {
  // Window and level 0 take the method's defaults in the overload below.
  return beginFolder(Compression{method});
}

bool CabinetWriter::beginFolder(const Compression& compression) {
  Impl& w = *impl_;
  if (w.failed || w.finished) return w.fail("writer not usable");
  Compression c = compression;
  if (c.method == WriterMethod::Lzx) {
    // 0 picks window exponent 21 and the encoder's default level.
    if (c.window == 0) c.window = 21;
    if (c.level == 0) c.level = LzxEncoder::kDefaultLevel;
    if (c.window < 15 || c.window > 21 || c.level < LzxEncoder::kMinLevel ||
        c.level > LzxEncoder::kMaxLevel)
      return w.fail("LZX window or level out of range");
  } else if (c.method == WriterMethod::Quantum) {
    if (c.window == 0) c.window = 21;
    if (c.level == 0) c.level = QuantumEncoder::kDefaultLevel;
    if (c.window < 10 || c.window > 21 || c.level < QuantumEncoder::kMinLevel ||
        c.level > QuantumEncoder::kMaxLevel)
      return w.fail("Quantum window or level out of range");
  } else {
    // Set to zero for other methods, so the type word and the encoder reuse check ignore them.
    c.window = 0;
    c.level = 0;
  }
  // The new folder only starts at the next beginFile, so a beginFolder with no member makes no
  // folder entry.
  if (w.openFile != SIZE_MAX && !endFile()) return false;
  if (!w.endFolder()) return false;
  w.nextComp = c;
  return true;
}

bool CabinetWriter::beginFile(const Bytes& name, FileStamp stamp) {
  Impl& w = *impl_;
  if (w.failed || w.finished) return w.fail("writer not usable");
  if (name.empty() || name.size() > kMaxCabinetName || name.find('\0') != Bytes::npos)
    return w.fail("bad member name");
  if (w.openFile != SIZE_MAX && !endFile()) return false;
  if (w.folderOpen && w.folderCrossed) {
    // The continued folder of a cabinet holds only files begun before it.
    const Compression m = w.comp;
    if (!w.endFolder()) return false;
    w.nextComp = m;
  }
  if (!w.folderOpen && !w.startFolder()) return false;
  Impl::FileRec r;
  r.name = name;
  r.stamp = stamp;
  r.folder = w.folderNumber;
  r.offset = w.streamPos;
  r.firstCab = w.current().index;
  r.localFolder = uint16_t(w.current().folders.size() - 1);
  w.files.push_back(std::move(r));
  w.openFile = w.files.size() - 1;
  w.current().files.push_back(w.openFile);
  return true;
}

bool CabinetWriter::write(const uint8_t* data, size_t size) {
  Impl& w = *impl_;
  if (w.failed || w.openFile == SIZE_MAX) return w.fail("no member open");
  Impl::FileRec& r = w.files[w.openFile];
  // Limits are checked before any byte is taken, so a refused write adds nothing.
  if (r.size + size > 0xFFFFFFFFull || w.streamPos + size > 0xFFFFFFFFull)
    return w.fail("member too large");
  while (size > 0) {
    // With a block limit of 32768, 30000 buffered and 5000 written: 2768 fill and flush the block,
    // and the other 2232 start the next.
    size_t room = w.blockLimit() - w.block.size();
    size_t n = size < room ? size : room;
    w.block.append(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    w.files[w.openFile].size += n;
    w.streamPos += n;
    if (w.block.size() == w.blockLimit() && !w.flushBlock()) return false;
  }
  return true;
}

bool CabinetWriter::endFile() {
  Impl& w = *impl_;
  if (w.failed || w.openFile == SIZE_MAX) return w.fail("no member open");
  size_t f = w.openFile;
  w.files[f].open = false;
  w.openFile = SIZE_MAX;
  // Closing a member fixes its extent: carried listings are pruned, and waiting cabinets may now
  // go out.
  w.pruneCarried(f);
  return w.emitReady();
}

bool CabinetWriter::finish() {
  Impl& w = *impl_;
  if (w.failed || w.finished) return w.fail("writer not usable");
  if (w.openFile != SIZE_MAX && !endFile()) return false;
  if (!w.endFolder()) return false;
  // An empty writer still produces one cabinet.
  if (w.cabinets.empty() && !w.openCabinet()) return false;
  w.current().closed = true;
  w.finished = true;
  if (!w.emitReady()) return false;
  // A cabinet still waiting after the last one is closed makes finish fail.
  if (!w.cabinets.empty()) return w.fail("cabinets left unwritten");
  return true;
}

const std::string& CabinetWriter::error() const {
  return impl_->error;
}
unsigned CabinetWriter::cabinetCount() const {
  return impl_->emitted;
}

MemberCabinetWriter::MemberCabinetWriter(CabinetSink& sink, WriterMethod method, FileStamp stamp,
                                         int mszipLevel)
    : writer_(sink, [&] {
        CabinetWriterOptions o;
        o.mszipLevel = mszipLevel;
        o.setId = 0;
        return o;
      }()) {
  // A single folder with one member named kPayloadMemberName and set ID 0; ok_ records whether
  // both steps succeeded.
  ok_ = writer_.beginFolder(method) && writer_.beginFile(kPayloadMemberName, stamp);
}

MemberCabinetWriter::MemberCabinetWriter(CabinetSink& sink, const Compression& compression,
                                         FileStamp stamp)
    : writer_(sink, [&] {
        CabinetWriterOptions o;
        o.setId = 0;
        return o;
      }()) {
  ok_ = writer_.beginFolder(compression) && writer_.beginFile(kPayloadMemberName, stamp);
}

std::optional<Compression> parseCompression(const std::string& text, std::string* error) {
  auto refuse = [&](const std::string& why) -> std::optional<Compression> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::vector<std::string> parts;
  size_t at = 0;
  // Splits on every colon and keeps empty parts, so lzx: has an empty window and is refused.
  for (;;) {
    const size_t colon = text.find(':', at);
    parts.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  auto number = [](const std::string& s, int lo, int hi) -> int {
    // Numbers are one or two digits within lo..hi; anything else gives -1.
    if (s.empty() || s.size() > 2) return -1;
    int v = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return -1;
      v = v * 10 + (ch - '0');
    }
    return v >= lo && v <= hi ? v : -1;
  };
  const std::string& name = parts[0];
  Compression c;
  if ((name == "none" || name == "stored" || name == "mszip") && parts.size() == 1) {
    c.method = name == "mszip" ? WriterMethod::Mszip : WriterMethod::Stored;
    return c;
  }
  if (name == "lzx" && parts.size() <= 2) {
    c.method = WriterMethod::Lzx;
    c.window = 21;
    c.level = LzxEncoder::kDefaultLevel;
    if (parts.size() == 2) {
      const int w = number(parts[1], 15, 21);
      if (w < 0) return refuse("the LZX window is an exponent from 15 to 21");
      c.window = unsigned(w);
    }
    return c;
  }
  // Example: quantum:4:18 gives level 4 and window 18; quantum alone gives the default level and
  // window 21.
  if (name == "quantum" && parts.size() <= 3) {
    c.method = WriterMethod::Quantum;
    c.window = 21;
    c.level = QuantumEncoder::kDefaultLevel;
    if (parts.size() >= 2) {
      c.level = number(parts[1], 1, 7);
      if (c.level < 0) return refuse("the Quantum level is from 1 to 7");
    }
    if (parts.size() == 3) {
      const int w = number(parts[2], 10, 21);
      if (w < 0) return refuse("the Quantum window is an exponent from 10 to 21");
      c.window = unsigned(w);
    }
    return c;
  }
  return refuse("the method is none, mszip, lzx[:WINDOW] or quantum[:LEVEL[:WINDOW]]");
}

uint16_t compressionTypeWord(const Compression& c) {
  switch (c.method) {
    case WriterMethod::Mszip:
      return 1;
    case WriterMethod::Quantum:
      // Quantum is 2 with the level shifted by 4 and the window by 8: level 4, window 18 gives
      // 0x1242. LZX with window 21 gives 0x1503.
      return uint16_t(2 | (unsigned(c.level) << 4) | (c.window << 8));
    case WriterMethod::Lzx:
      return uint16_t(3 | (c.window << 8));
    default:
      return 0;
  }
}

bool MemberCabinetWriter::finish() {
  // A failed constructor leaves the writer untouched and returns false; otherwise the writer's
  // finish is stored in ok_.
  return ok_ && (ok_ = writer_.finish());
}

}  // namespace pel::cab
