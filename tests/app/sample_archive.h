// Archives for the dialog tests, made with the project's own writers: one
// MSZIP cabinet per file, enciphered under a key typed as UTF-8 and hashed as
// code page 932, exactly as the dialog program reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pel::app::testing {

struct SampleFile {
  std::string name;  // UTF-8, backslash separators, as stored in the archive
  std::string content;
};

struct SampleArchive {
  std::string key = "key";  // UTF-8
  std::string keyFile;      // nonempty: the key is made from this file instead
  std::string hint;         // UTF-8
  bool showHint = false;
  bool withholdList = false;
  std::string stubPath;     // empty: a few stub bytes
  uint64_t volumeSize = 0;  // nonzero: continuation volumes of at most this size
  std::vector<SampleFile> files;
};

// Writes the archive to `path`; returns an empty string or what failed.
std::string writeSampleArchive(const std::string& path, const SampleArchive& archive);

}  // namespace pel::app::testing
