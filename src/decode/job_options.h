// What a decode job does besides the plain "decode everything into a folder":
// which entries it takes, where their bytes go, and whom it tells how far it
// has got. Every field has a default that keeps the plain job.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/payload_format.h"

namespace pel::decode {

// Chooses entries once the file list is known (after the key check, since a
// list may be enciphered) and before anything is written. `selects` is asked
// once per entry in list order; then `accept` may refuse the whole choice
// (for example a pattern that selected nothing), which fails the job before
// any file is touched, without a progress line of its own: the front end
// says why.
class EntrySelector {
 public:
  virtual ~EntrySelector() = default;
  virtual bool selects(size_t index, const archive::FileEntry& entry) = 0;
  virtual bool accept() { return true; }
};

// Takes the decoded bytes of the selected entries, in list order, instead of
// the destination folder. A false result fails the entry and the job, like a
// failed write of a file.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual bool beginEntry(size_t index, const archive::FileEntry& entry) = 0;
  virtual bool write(const uint8_t* data, size_t size) = 0;
  virtual bool endEntry() = 0;
};

// Told how far the job has got: `total` is the sum of the selected entries'
// sizes from the file list, `done` the bytes of them written so far. Called
// from inside the work, often; an observer decides itself how often it shows
// anything.
class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  virtual void started(uint64_t total) = 0;
  virtual void advanced(uint64_t done) = 0;
  virtual void finished() = 0;
};

struct JobOptions {
  EntrySelector* selector = nullptr;  // null: every entry
  // Null: files in the destination folder. Otherwise nothing is written to
  // disk, the overwrite question is not asked and times are not applied.
  EntrySink* sink = nullptr;
  // Test mode: every entry is decoded and checked and its bytes dropped;
  // nothing is written anywhere and the checksum pass always runs.
  bool testOnly = false;
  ProgressObserver* progress = nullptr;
};

}  // namespace pel::decode
