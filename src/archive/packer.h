// Packing: files and folders, or bytes in memory, into an archive.
//
// Every entry's contents go into a cabinet of their own holding one member,
// "Pelmarine_Press_Temp.tmp", and that cabinet is the entry's piece of the
// enciphered data stream (see payload_writer.h). The file list is written
// before the data, so sizes and checksums are known first: `measure` reads a
// file once for them, and packing reads it again into its cabinet; nothing is
// held whole in memory.
//
// Names: each file given becomes one entry under its own name; each folder
// given contributes every file below it, named relative to that folder, with
// backslash separators and in code page 932. A name code page 932 cannot hold,
// or one with a backslash of its own, is refused, never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/payload_format.h"
#include "archive/payload_writer.h"
#include "cabwriter/cab_writer.h"
#include "common/bytes.h"
#include "crypto/cipher_engine.h"

namespace pel::archive {

// One entry to pack: its list record and where its bytes come from.
struct PackItem {
  FileEntry entry;               // written to the file list as it stands
  std::string path;              // native path of the file to read; empty: `content`
  Bytes content;                 // the entry's bytes when there is no path
  std::optional<Bytes> piece;    // a ready piece instead of the member cabinet
  cab::Compression compression;  // of the member cabinet
};

// Entries for the files and folders at `paths` (native), with name,
// attributes and times; size and checksum come from `measure`. Things that
// are neither file nor folder inside a folder are passed to `skipped` and left
// out. Fails on a missing path, a name that cannot be stored, a name given twice.
WriteStatus collectFiles(const std::vector<std::string>& paths, std::vector<PackItem>& items,
                         const std::function<void(const std::string& path)>& skipped = {});

// Sets `entry.size` and `entry.checksum` from the file (or `content`).
WriteStatus measure(PackItem& item);

// Writes the archive: the list of the items' entries, then one piece per
// item. A file whose size differs from its entry's fails ("changed while it
// was packed"). The paths of the continuation volumes written go to
// `continuationPaths` when given.
WriteStatus packArchive(const PayloadOptions& payload, crypto::CipherEngine& engine,
                        const std::vector<PackItem>& items,
                        std::vector<std::string>* continuationPaths = nullptr);

}  // namespace pel::archive
