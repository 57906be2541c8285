// The memory and file callbacks that a cabinet engine is created with.
//
// The engine owns no files and chooses no memory of its own: everything goes
// through these plain functions, with the semantics of the POSIX-style
// low-level file calls and handles as int. Open flags keep the values of the
// Windows runtime (see OpenFlags); a caller on another system translates them.
#pragma once

#include <cstdint>

namespace pel::cab {

using AllocFn = void* (*)(uint32_t size);
using FreeFn = void (*)(void* p);
using OpenFn = int (*)(const char* path, int flags, int mode);
// read and write return the byte count, or -1.
using ReadFn = int32_t (*)(int handle, void* buffer, uint32_t count);
using WriteFn = int32_t (*)(int handle, const void* buffer, uint32_t count);
using CloseFn = int (*)(int handle);  // 0 on success
// origin: 0 from start, 1 from the current position, 2 from the end.
using SeekFn = int32_t (*)(int handle, int32_t offset, int origin);

struct EngineCallbacks {
  AllocFn alloc = nullptr;
  FreeFn free = nullptr;
  OpenFn open = nullptr;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  CloseFn close = nullptr;
  SeekFn seek = nullptr;
};

// Open-flag and permission values as the engine passes them.
namespace OpenFlags {
inline constexpr int kReadOnly = 0x0000;
inline constexpr int kWriteOnly = 0x0001;
inline constexpr int kReadWrite = 0x0002;
inline constexpr int kAppend = 0x0008;
inline constexpr int kSequential = 0x0020;  // a hint; no effect on POSIX
inline constexpr int kCreate = 0x0100;
inline constexpr int kTruncate = 0x0200;
inline constexpr int kExclusive = 0x0400;
inline constexpr int kBinary = 0x8000;
inline constexpr int kPermRead = 0x0100;
inline constexpr int kPermWrite = 0x0080;
}  // namespace OpenFlags

// The name under which the Quantum decoder asks openFn for a spill file; the
// window size follows the terminator as a little-endian u32.
inline constexpr char kSpillFileName[] = "*";

}  // namespace pel::cab
