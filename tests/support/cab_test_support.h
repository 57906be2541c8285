// In-memory callbacks for driving the cabinet engine in tests: a small file
// table served through the engine's file callbacks, a counting allocator that
// can be told to fail, and a scripted notification callback that records what
// the engine reports.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cab/engine.h"
#include "cabwriter/cab_writer.h"
#include "common/bytes.h"
#include "support/raw_cabinet.h"

namespace pel::cab::testing {

// Files by full name; outputs are collected by handle.
struct MemoryFiles {
  std::map<std::string, Bytes> files;
  struct Handle {
    std::string name;
    bool output = false;
    size_t position = 0;
    bool open = false;
  };
  std::vector<Handle> handles;  // index + 3 is the handle value
  std::map<int, Bytes> outputs;
  int opens = 0;
  int closes = 0;
  int failWritesAfter = -1;  // bytes accepted before writes start failing
  int failSeeks = 0;         // seek calls that succeed before seeks fail (0: never)

  static MemoryFiles& instance();
  void reset();
  int newOutput(const std::string& name);
  int openHandles() const;
};

struct CountingAllocator {
  int64_t calls = 0;
  int64_t live = 0;
  int64_t liveBytes = 0;
  int64_t peakBytes = 0;
  int64_t failAt = -1;  // the allocation call (0-based) that returns null
  std::map<void*, uint32_t> sizes;

  static CountingAllocator& instance();
  void reset();
};

void* countingAlloc(uint32_t size);
void countingFree(void* p);
int memOpen(const char* path, int flags, int mode);
int32_t memRead(int handle, void* buffer, uint32_t count);
int32_t memWrite(int handle, const void* buffer, uint32_t count);
int memClose(int handle);
int32_t memSeek(int handle, int32_t offset, int origin);

EngineCallbacks memoryCallbacks();

// What the notification callback saw, and how it answers.
struct NoticeLog {
  struct Entry {
    NoticeKind kind;
    std::string text1;
    int32_t value;
    uint16_t folderIndex;
    uint16_t entriesLeft;
    uint16_t attributes;
    uint16_t date;
    uint16_t time;
    uint16_t cabinetIndex;
    int32_t error;
  };
  std::vector<Entry> entries;
  // Answer per kind; unset kinds answer as an extracting caller would
  // (FileStart: a new output; FileComplete: close and 1; others 0).
  std::function<int(NoticeKind, CabNotice&)> answer;
  int requests = 0;
  int maxRequests = 4;  // CabinetRequest answers -1 after this many

  static NoticeLog& instance();
  void reset();
  int count(NoticeKind kind) const;
};

int recordingNotify(NoticeKind kind, CabNotice& notice);

// Extracted members by name (FileComplete order) after a run.
struct RunResult {
  int ok = 0;
  CabError error;
  std::map<std::string, Bytes> members;
};

// Runs one engine over `name` (and, as a caller of a set would, over each
// following cabinet it names), with the memory callbacks. The files must be
// in MemoryFiles already.
RunResult extractAll(const std::string& name, bool followSet = true);

// Writes files into cabinets in memory.
struct Member {
  Bytes name;
  Bytes data;
  FileStamp stamp{};
  bool newFolder = false;
  WriterMethod method = WriterMethod::Mszip;
};
std::vector<Bytes> writeCabinets(const std::vector<Member>& members,
                                 CabinetWriterOptions options = {});

Bytes randomBytes(size_t size, uint32_t seed);
Bytes textBytes(size_t size, uint32_t seed);

}  // namespace pel::cab::testing
