// Reads the directory of one cabinet (header, set names, folder and file
// entries) without decoding anything, for listings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cab/cab_format.h"
#include "cab/callbacks.h"
#include "cab/engine.h"
#include "common/bytes.h"

namespace pel::cab {

struct CabinetDirectory {
  uint16_t flags = 0;
  uint16_t setId = 0;
  uint16_t index = 0;
  Bytes prevCabinet, prevDisk, nextCabinet, nextDisk;
  using Folder = FolderEntry;
  struct File : FileEntry {
    Bytes name;
  };
  std::vector<Folder> folders;
  std::vector<File> files;
};

// Reads `path` through the given open/read/seek/close callbacks. On failure
// returns nullopt and sets `error` to the code the engine would give.
std::optional<CabinetDirectory> readCabinetDirectory(const EngineCallbacks& cb, const char* path,
                                                     CabErrorCode& error);

// "stored", "MSZIP", "Quantum/15", "LZX/21" or "unknown(0x..)".
std::string methodName(uint16_t typeWord);

}  // namespace pel::cab
