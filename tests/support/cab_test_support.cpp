/*
 * Runs the cabinet engine entirely in memory for tests. MemoryFiles, CountingAllocator and
 * NoticeLog are process-wide singletons reached through instance(), and each reset() puts one back
 * to its defaults. memoryCallbacks bundles the counting allocator and the mem* file functions into
 * EngineCallbacks. recordingNotify logs every notice and answers it, either through the test's
 * hook or as an extracting caller would. extractAll walks a chain of cabinets with one engine and
 * gathers the written outputs by member name, and writeCabinets produces cabinets through
 * CabinetWriter into memory.
 */
#include "support/cab_test_support.h"

#include <cstdlib>
#include <cstring>
#include <random>

namespace pel::cab::testing {

MemoryFiles& MemoryFiles::instance() {
  static MemoryFiles m;
  return m;
}

void MemoryFiles::reset() {
  *this = MemoryFiles{};
}

// Handle values are vector index + 3, so the first handle is 3. The empty outputs entry makes a
// member that is never written to still show up in extractAll's results.
int MemoryFiles::newOutput(const std::string& name) {
  handles.push_back({name, true, 0, true});
  int h = int(handles.size()) + 2;
  outputs[h];
  ++opens;
  return h;
}

int MemoryFiles::openHandles() const {
  int n = 0;
  for (const Handle& h : handles) n += h.open ? 1 : 0;
  return n;
}

CountingAllocator& CountingAllocator::instance() {
  static CountingAllocator a;
  return a;
}

// Blocks still live are released before the counters are cleared, so a test that leaks engine
// memory does not leak it past reset.
void CountingAllocator::reset() {
  for (auto& [p, s] : sizes) std::free(p);
  *this = CountingAllocator{};
}

void* countingAlloc(uint32_t size) {
  CountingAllocator& a = CountingAllocator::instance();
  // failAt is 0-based and the refused call still counts: with failAt = 2, the first two calls
  // succeed, the third returns null, and later calls succeed again.
  if (a.failAt >= 0 && a.calls == a.failAt) {
    ++a.calls;
    return nullptr;
  }
  ++a.calls;
  // A zero-byte request still gets its own pointer, so it can be tracked in sizes and freed like
  // any other.
  void* p = std::malloc(size ? size : 1);
  if (!p) return nullptr;
  a.sizes[p] = size;
  ++a.live;
  a.liveBytes += size;
  if (a.liveBytes > a.peakBytes) a.peakBytes = a.liveBytes;
  return p;
}

void countingFree(void* p) {
  if (!p) return;
  CountingAllocator& a = CountingAllocator::instance();
  auto it = a.sizes.find(p);
  // Any pointer that countingAlloc did not hand out, or one freed twice, stops the process here.
  if (it == a.sizes.end()) std::abort();  // not ours
  a.liveBytes -= it->second;
  --a.live;
  a.sizes.erase(it);
  std::free(p);
}

namespace {
MemoryFiles::Handle* handleOf(int h) {
  MemoryFiles& m = MemoryFiles::instance();
  // Handles below 3, past the table, or already closed all yield null, which each caller turns
  // into -1.
  if (h < 3 || size_t(h - 3) >= m.handles.size()) return nullptr;
  MemoryFiles::Handle& r = m.handles[size_t(h - 3)];
  return r.open ? &r : nullptr;
}
}  // namespace

int memOpen(const char* path, int /*flags*/, int /*mode*/) {
  MemoryFiles& m = MemoryFiles::instance();
  if (m.files.find(path) == m.files.end()) return -1;
  m.handles.push_back({path, false, 0, true});
  ++m.opens;
  return int(m.handles.size()) + 2;
}

int32_t memRead(int handle, void* buffer, uint32_t count) {
  MemoryFiles::Handle* h = handleOf(handle);
  if (!h || h->output) return -1;
  const Bytes& f = MemoryFiles::instance().files[h->name];
  // Reads are clamped to what remains, so a position at or past the end gives 0 bytes.
  size_t n = h->position >= f.size() ? 0 : std::min<size_t>(count, f.size() - h->position);
  std::memcpy(buffer, f.data() + h->position, n);
  h->position += n;
  return int32_t(n);
}

int32_t memWrite(int handle, const void* buffer, uint32_t count) {
  MemoryFiles& m = MemoryFiles::instance();
  MemoryFiles::Handle* h = handleOf(handle);
  if (!h || !h->output) return -1;
  // failWritesAfter is a byte budget: writes shrink to what is left and report the short count.
  // Once the budget reaches 0, every write returns 0.
  if (m.failWritesAfter >= 0) {
    if (count > uint32_t(m.failWritesAfter)) count = uint32_t(m.failWritesAfter);
    m.failWritesAfter -= int(count);
  }
  m.outputs[handle].append(static_cast<const char*>(buffer), count);
  return int32_t(count);
}

int memClose(int handle) {
  MemoryFiles::Handle* h = handleOf(handle);
  if (!h) return -1;
  h->open = false;
  ++MemoryFiles::instance().closes;
  return 0;
}

int32_t memSeek(int handle, int32_t offset, int origin) {
  MemoryFiles& m = MemoryFiles::instance();
  MemoryFiles::Handle* h = handleOf(handle);
  if (!h || h->output) return -1;
  // With failSeeks = 3, the first two seeks go through, the third returns -1, and the count stays
  // at 0 after that, so later seeks succeed.
  if (m.failSeeks > 0 && --m.failSeeks == 0) return -1;
  int64_t size = int64_t(m.files[h->name].size());
  // origin 0 is from the start, 1 from the current position, and any other value from the end of
  // the file.
  int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(h->position) : size;
  int64_t to = base + offset;
  if (to < 0) return -1;
  h->position = size_t(to);
  return int32_t(to);
}

EngineCallbacks memoryCallbacks() {
  return {countingAlloc, countingFree, memOpen, memRead, memWrite, memClose, memSeek};
}

NoticeLog& NoticeLog::instance() {
  static NoticeLog l;
  return l;
}

void NoticeLog::reset() {
  *this = NoticeLog{};
}

int NoticeLog::count(NoticeKind kind) const {
  int n = 0;
  for (const Entry& e : entries) n += e.kind == kind ? 1 : 0;
  return n;
}

int recordingNotify(NoticeKind kind, CabNotice& n) {
  NoticeLog& log = NoticeLog::instance();
  log.entries.push_back({kind, n.text1 ? n.text1 : "", n.value, n.folderIndex, n.entriesLeft,
                         n.attributes, n.date, n.time, n.cabinetIndex, n.error});
  // The hook returns INT32_MIN to fall back to the default answers below.
  if (log.answer) {
    int r = log.answer(kind, n);
    if (r != INT32_MIN) return r;
  }
  switch (kind) {
    case NoticeKind::FileStart:
      return MemoryFiles::instance().newOutput(n.text1);
    case NoticeKind::FileComplete:
      return memClose(n.handle) == 0 ? 1 : 0;
    case NoticeKind::CabinetRequest:
      // With maxRequests = 4, the first four requests are answered 0 and the fifth gets -1.
      return ++log.requests > log.maxRequests ? -1 : 0;
    default:
      return 0;
  }
}

RunResult extractAll(const std::string& name, bool followSet) {
  RunResult r;
  MemoryFiles& m = MemoryFiles::instance();
  CabEngine* e = createEngine(memoryCallbacks(), &r.error);
  if (!e) return r;
  std::string cabinet = name;
  std::string next;
  auto& log = NoticeLog::instance();
  r.ok = 1;
  // At most 64 cabinets per run. The next name is the text1 of the first CabinetOpened notice
  // logged while processing this cabinet. Without followSet, or when no such notice appears, the
  // loop ends.
  for (int guard = 0; guard < 64 && !cabinet.empty(); ++guard) {
    size_t first = log.entries.size();
    if (!processCabinet(e, cabinet.c_str(), "", 0, recordingNotify, nullptr, nullptr)) {
      r.ok = 0;
      break;
    }
    next.clear();
    for (size_t i = first; i < log.entries.size(); ++i)
      if (log.entries[i].kind == NoticeKind::CabinetOpened) {
        next = log.entries[i].text1;
        break;
      }
    cabinet = followSet ? next : "";
  }
  destroyEngine(e);
  // Outputs are keyed by handle, so outputs of the same name are concatenated in handle order.
  for (auto& [h, data] : m.outputs) {
    const std::string& n = m.handles[size_t(h - 3)].name;
    r.members[n] += data;
  }
  return r;
}

std::vector<Bytes> writeCabinets(const std::vector<Member>& members, CabinetWriterOptions options) {
  MemoryCabinetSink sink;
  CabinetWriter w(sink, options);
  bool first = true;
  for (const Member& mb : members) {
    // The first member always opens a folder. Any writer failure makes the whole call return an
    // empty vector.
    if (first || mb.newFolder) {
      if (!w.beginFolder(mb.method)) return {};
    }
    first = false;
    if (!w.beginFile(mb.name, mb.stamp)) return {};
    // Hand the data over in uneven pieces, as a stream would.
    size_t at = 0, step = 1000;
    while (at < mb.data.size()) {
      size_t n = std::min(step, mb.data.size() - at);
      if (!w.write(reinterpret_cast<const uint8_t*>(mb.data.data()) + at, n)) return {};
      at += n;
      // Piece sizes go 1000, 3001, 9004, 27013, then 81040 % 70001 + 1 = 11040.
      step = step * 3 % 70001 + 1;
    }
    if (!w.endFile()) return {};
  }
  if (!w.finish()) return {};
  return sink.cabinets;
}

Bytes randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size, '\0');
  for (char& c : b) c = char(rng());
  return b;
}

Bytes textBytes(size_t size, uint32_t seed) {
  static const char* words[] = {"cabinet", "folder", "block", "the ",  "data ",  "stream",
                                "\n",      "window", "match", "copy ", "length", ", "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) b += words[rng() % 12], b += ' ';
  b.resize(size);
  return b;
}

}  // namespace pel::cab::testing
