// Fuzzes the cabinet engine with in-memory callbacks.
//
// An input is one cabinet, or up to three joined by the separator below; they
// are served as "cab1.cab" ... so that sets, spanning files and divided blocks
// are reachable. Every file is accepted and written to a counting sink; the
// first request for a next cabinet is answered, a second one refused. A block
// filter is installed for inputs whose first byte is odd.
//
// Seeds: with PEL_CAB_SEED_DIR set, the target writes a seed corpus made by
// the cabinet writer into that folder and exits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cab/engine.h"
#include "cabwriter/cab_writer.h"

using namespace pel::cab;

namespace {

constexpr char kSeparator[] =
    "\xFF\xFE"
    "CAB-NEXT";
constexpr size_t kSeparatorSize = sizeof(kSeparator) - 1;

std::map<std::string, std::string> gFiles;
struct OpenFile {
  const std::string* data;
  size_t position;
  bool output;
};
std::vector<OpenFile> gHandles;
int gRequests = 0;
uint64_t gWritten = 0;
int64_t gLive = 0;

void* fuzzAlloc(uint32_t size) {
  ++gLive;
  return std::malloc(size ? size : 1);
}
void fuzzFree(void* p) {
  if (p) --gLive;
  std::free(p);
}
int fuzzOpen(const char* path, int, int) {
  auto it = gFiles.find(path);
  if (it == gFiles.end()) return -1;
  gHandles.push_back({&it->second, 0, false});
  return int(gHandles.size()) + 2;
}
OpenFile* handleOf(int h) {
  if (h < 3 || size_t(h - 3) >= gHandles.size()) return nullptr;
  return &gHandles[size_t(h - 3)];
}
int32_t fuzzRead(int h, void* buffer, uint32_t count) {
  OpenFile* f = handleOf(h);
  if (!f || f->output) return -1;
  size_t size = f->data->size();
  size_t n = f->position >= size ? 0 : std::min<size_t>(count, size - f->position);
  std::memcpy(buffer, f->data->data() + f->position, n);
  f->position += n;
  return int32_t(n);
}
int32_t fuzzWrite(int h, const void*, uint32_t count) {
  OpenFile* f = handleOf(h);
  if (!f || !f->output) return -1;
  gWritten += count;
  return int32_t(count);
}
int fuzzClose(int h) {
  return handleOf(h) ? 0 : -1;
}
int32_t fuzzSeek(int h, int32_t offset, int origin) {
  OpenFile* f = handleOf(h);
  if (!f || f->output) return -1;
  int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(f->position) : int64_t(f->data->size());
  int64_t to = base + offset;
  if (to < 0 || to > INT32_MAX) return -1;
  f->position = size_t(to);
  return int32_t(to);
}

int fuzzNotify(NoticeKind kind, CabNotice& n) {
  switch (kind) {
    case NoticeKind::FileStart:
      gHandles.push_back({nullptr, 0, true});
      return int(gHandles.size()) + 2;
    case NoticeKind::FileComplete:
      return 1;
    case NoticeKind::CabinetRequest:
      return ++gRequests > 1 ? -1 : 0;
    case NoticeKind::CabinetOpened:
      if (std::strlen(n.text1) > 255 || std::strlen(n.text3) > 256) std::abort();
      return 0;
    default:
      return 0;
  }
}

int fuzzFilter(BlockFilterRecord& r) {
  // Touch what the record addresses so that a bad pointer shows.
  volatile uint8_t sink = 0;
  for (uint16_t i = 0; i < r.reserveSize; ++i) sink = sink ^ r.reserve[i];
  if (r.kind == FilterKind::Block)
    for (uint16_t i = 0; i < r.dataSize; ++i) sink = sink ^ r.data[i];
  return 0;
}

void writeSeeds(const char* dir) {
  struct Seed {
    const char* name;
    WriterMethod method;
    uint32_t maxSize;
    uint8_t dataReserve;
    std::vector<size_t> sizes;
  };
  const Seed seeds[] = {
      {"stored-small", WriterMethod::Stored, 0, 0, {10, 0, 300}},
      {"mszip-small", WriterMethod::Mszip, 0, 0, {2000, 1, 5000}},
      {"mszip-two-blocks", WriterMethod::Mszip, 0, 0, {40000}},
      {"reserve", WriterMethod::Mszip, 0, 5, {700, 900}},
      {"set-stored", WriterMethod::Stored, 3000, 0, {2500, 2500}},
      {"set-mszip", WriterMethod::Mszip, 1500, 2, {6000}},
  };
  for (const Seed& s : seeds) {
    MemoryCabinetSink sink;
    CabinetWriterOptions o;
    o.maxCabinetSize = s.maxSize;
    o.dataReserve = s.dataReserve;
    o.headerReserve = s.dataReserve ? 3 : 0;
    CabinetWriter w(sink, o);
    w.beginFolder(s.method);
    uint32_t x = 12345;
    int i = 0;
    for (size_t size : s.sizes) {
      w.beginFile("file" + std::to_string(i++) + ".txt");
      std::string data(size, '\0');
      for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = (x >> 16) % 3 ? "abcdefgh "[(x >> 20) % 9] : char(x >> 24);
      }
      w.write(data);
      w.endFile();
    }
    if (!w.finish()) continue;
    std::string joined;
    for (size_t k = 0; k < sink.cabinets.size() && k < 3; ++k) {
      if (k) joined.append(kSeparator, kSeparatorSize);
      joined += sink.cabinets[k];
    }
    std::string path = std::string(dir) + "/" + s.name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(joined.data(), 1, joined.size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("PEL_CAB_SEED_DIR")) {
    writeSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gFiles.clear();
  gHandles.clear();
  gRequests = 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int k = 1; k <= 3; ++k) {
    size_t end = input.find(kSeparator, start, kSeparatorSize);
    if (k == 3 || end == std::string::npos) end = input.size();
    gFiles["cab" + std::to_string(k) + ".cab"] = input.substr(start, end - start);
    if (end == input.size()) break;
    start = end + kSeparatorSize;
  }
  CabError error;
  CabEngine* e =
      createEngine(fuzzAlloc, fuzzFree, fuzzOpen, fuzzRead, fuzzWrite, fuzzClose, fuzzSeek, &error);
  if (!e) return 0;
  BlockFilterFn filter = (size > 0 && (data[0] & 1)) ? fuzzFilter : nullptr;
  int ok = processCabinet(e, "cab1.cab", "", 0, fuzzNotify, filter, nullptr);
  if (!ok && (error.present != 1 || error.code <= CabErrorCode::None ||
              error.code > CabErrorCode::Aborted))
    std::abort();
  // A second walk on the same engine, as a caller of a set would do.
  if (gFiles.count("cab2.cab")) {
    gRequests = 0;
    processCabinet(e, "cab2.cab", "", 0, fuzzNotify, filter, nullptr);
  }
  destroyEngine(e);
  if (gLive != 0) std::abort();
  return 0;
}
