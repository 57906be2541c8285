// Pelmarine: read and decode self-decoding archives, and list, extract, test
// and write plain cabinet files.
//
// This is the library's whole public interface (C++17 or later). Link
// `Pelmarine::pelmarine` (CMake: find_package(Pelmarine)) or use
// `pkg-config --cflags --libs pelmarine`.
//
//   pelmarine::Archive archive = pelmarine::Archive::open("setup.exe");
//   if (!archive) { std::cerr << archive.error() << '\n'; return 1; }
//   pelmarine::Key key = pelmarine::Key::fromText("secret");
//   if (auto r = archive.unlock(key); !r) { std::cerr << r.message << '\n'; return 1; }
//   for (const pelmarine::Entry& e : archive.entries()) std::cout << e.path << '\n';
//   pelmarine::DecodeOptions options;
//   options.destination = "out";
//   pelmarine::Result r = archive.decode(key, options);
//
// Conventions:
//  - Texts are UTF-8. Entry paths use '/' between their parts, whatever the
//    archive stores. File-system paths are native (UTF-8 on Linux).
//  - Operations report through `Result`; nothing throws except what the
//    standard library throws (std::bad_alloc) and what your callbacks throw.
//  - An object is used by one thread at a time; separate objects may be used
//    on separate threads, and their decode jobs (decode, test) then run one
//    after another.
//  - Callbacks run on the calling thread, inside the call that takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmarine/export.h"

namespace pelmarine {

// The library's version, "MAJOR.MINOR.PATCH".
PELMARINE_API const char* version();

// ---- Results ------------------------------------------------------------

enum class Status {
  Ok = 0,              // done
  Failed = 1,          // damaged input, refused key, read or write failure, bad argument
  Declined = 2,        // existing files were found and overwriting was not confirmed
  ChecksumFailed = 3,  // finished, but some files did not match their checksums
};

struct Result {
  Status status = Status::Ok;
  // One English line saying why, empty when Ok. After a decode that failed or
  // whose checksums differed it ends with where and what: "...; volume 2
  // (x.002): checksum 1A2B, expected 3C4D".
  std::string message;

  explicit operator bool() const { return status == Status::Ok; }
};

// ---- Keys ---------------------------------------------------------------

// The key of an archive, in one of the three forms its owner may hand out. A
// Key holds the text or path only; it is checked against an archive by
// `Archive::unlock` (and by every operation that takes it).
class PELMARINE_API Key {
 public:
  // A typed key. Archives store keys in code page 932: a character it cannot
  // write makes every use of the key fail rather than change the key.
  static Key fromText(std::string_view utf8);
  // A key made from the contents of a file.
  static Key fromFile(std::string path);
  // A key made from a product identifier.
  static Key fromProductId(std::string_view utf8);

  enum class Kind { Text, File, ProductId };
  Kind kind() const { return kind_; }

 private:
  Key(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  friend struct KeyAccess;
  Kind kind_;
  std::string value_;
};

// ---- Archives -----------------------------------------------------------

// One file of an archive.
struct Entry {
  std::string path;        // UTF-8, '/' separators, relative
  std::uint32_t size = 0;  // bytes
  std::uint16_t checksum = 0;
  std::uint8_t attributes = 0;  // read-only 0x01, hidden 0x02, system 0x04, archive 0x20
  // Times in 100-nanosecond ticks since 1601-01-01 UTC; 0 when unknown.
  std::uint64_t creationTime = 0;
  std::uint64_t lastAccessTime = 0;
  std::uint64_t lastWriteTime = 0;
};

// Receives decoded entries instead of the file system (`Archive::decode` with
// a sink). For each entry in archive order: `begin`, any number of `write`s,
// then `end`. Returning false from any of them stops the job, which then ends
// with Status::Failed.
class PELMARINE_API EntrySink {
 public:
  virtual ~EntrySink();
  virtual bool begin(const Entry& entry) = 0;
  virtual bool write(const void* data, std::size_t size) = 0;
  // `checksumOk` is whether the decoded bytes match the entry's checksum.
  virtual bool end(const Entry& entry, bool checksumOk) = 0;
};

// How a decode job talks to its caller. Every member may be left empty.
struct DecodeCallbacks {
  // Each progress line of the job (UTF-8), as the dialog program shows them.
  std::function<void(std::string_view line)> progress;
  // How far the entry `path` has come: `done` of `total` units of work (its
  // piece of the data deciphered, then its content unpacked). Called often,
  // and once with done == total when the entry is complete; show it as rarely
  // as you like.
  std::function<void(std::string_view path, std::uint64_t done, std::uint64_t total)> entryProgress;
  // "Overwrite these existing files?" with the paths found (UTF-8): true
  // overwrites. Left empty, existing files decline the job.
  std::function<bool(std::string_view question)> confirmOverwrite;
  // "Check every file's checksum after decoding?": true runs the pass. Left
  // empty, the pass runs.
  std::function<bool()> runChecksumPass;
};

struct DecodeOptions {
  // Destination folder; a relative one is taken from the current folder. It
  // is made, with its missing parents, when missing.
  std::string destination = ".";
  // Entry paths to decode (exactly as `Entry::path`); empty decodes all. A
  // path that names no entry fails the call before anything is decoded.
  std::vector<std::string> select;
  DecodeCallbacks callbacks;
};

// An archive opened from its primary volume; its continuation volumes are
// looked for in the same folder, under the names its header gives.
class PELMARINE_API Archive {
 public:
  // Reads the header and, unless it is withheld, the file list. Check the
  // result with `operator bool` / `error()`.
  static Archive open(const std::string& path);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  explicit operator bool() const;
  // Why `open` failed; empty when it did not.
  const std::string& error() const;

  // The information text the dialog program shows (UTF-8, '\n' line breaks).
  // When the archive cannot be read it says so.
  const std::string& infoText() const;
  // Whether the file list is withheld until `unlock` is given the key.
  bool listWithheld() const;
  // The files, in archive order; empty while the list is withheld.
  const std::vector<Entry>& entries() const;

  // Proves `key` against the archive and, when the list is withheld, loads
  // it. Idempotent for the right key.
  Result unlock(const Key& key);

  // Decodes the selected entries (`options.select`; empty: all) into
  // `options.destination`; only those files are written there.
  Result decode(const Key& key, const DecodeOptions& options);
  // Decodes the selected entries (`options.select`; empty: all) into `sink`;
  // `options.destination` is not used, and nothing is written to disk. The
  // bytes reach the sink as they are decoded.
  Result decode(const Key& key, const DecodeOptions& options, EntrySink& sink);
  // Decodes every entry and checks every checksum; nothing is kept. Failed when the archive is
  // damaged or the key is wrong, ChecksumFailed when a checksum does not hold.
  Result test(const Key& key, const DecodeCallbacks& callbacks = {});

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- Cabinet files ------------------------------------------------------

struct CabinetMember {
  std::string path;  // UTF-8, '/' separators, as stored (not yet made safe)
  std::uint32_t size = 0;
  std::uint16_t attributes = 0;  // as in Entry; 0x40 executable, 0x80 UTF-8 name
  std::uint16_t dosDate = 0;     // MS-DOS date and time words
  std::uint16_t dosTime = 0;
  std::string method;  // "stored", "MSZIP", "Quantum", "LZX" ...
};

struct CabinetListing {
  std::vector<CabinetMember> members;
  std::string nextCabinet;  // of a set; empty for the last or only cabinet
};

enum class CabinetMethod { Stored, Mszip };

struct CabinetCreateOptions {
  CabinetMethod method = CabinetMethod::Mszip;
};

namespace cabinet {

// Reads the directory of one cabinet file.
PELMARINE_API Result list(const std::string& path, CabinetListing& listing);
// Extracts every member below `folder` (made when missing), following a set
// into its next cabinets beside the first. Member names are made safe:
// nothing lands outside `folder`.
PELMARINE_API Result extract(const std::string& path, const std::string& folder);
// Decodes every member (and the rest of the set) and writes nothing;
// `fileCount` receives the number of members decoded.
PELMARINE_API Result test(const std::string& path, std::size_t* fileCount = nullptr);
// Writes one cabinet holding `files` (native paths), each stored under its
// own name.
PELMARINE_API Result create(const std::string& path, const std::vector<std::string>& files,
                            const CabinetCreateOptions& options = {});

}  // namespace cabinet

}  // namespace pelmarine
