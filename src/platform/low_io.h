// Low-level file and memory calls with the shapes the cabinet engine's
// callbacks take (see cab/callbacks.h; the types are repeated here because the
// platform layer sits below the engine).
//
// Handles are file descriptors. lowOpen takes the open-flag and permission
// values of the Windows runtime and translates them: 0x0001 write-only, 0x0002
// read-write, 0x0008 append, 0x0100 create, 0x0200 truncate, 0x0400 exclusive;
// 0x8000 (binary) and 0x0020 (sequential) mean nothing here; permission 0x0100
// read, 0x0080 write (the process's umask applies). An open that may create or
// write never follows a symbolic link standing at the path: the link is
// removed and a plain file made in its place. An open that only reads
// accepts regular files alone and never waits (a FIFO is refused). The name "*" asks for a spill
// file: an unlinked temporary read-write file "PEL..." in $TMPDIR or /tmp.
#pragma once

#include <cstdint>
#include <string>

namespace pel::platform {

void* lowAlloc(uint32_t size);
void lowFree(void* p);
int lowOpen(const char* path, int flags, int mode);
int32_t lowRead(int handle, void* buffer, uint32_t count);
int32_t lowWrite(int handle, const void* buffer, uint32_t count);
int lowClose(int handle);
int32_t lowSeek(int handle, int32_t offset, int origin);

// An unlinked temporary read-write file "PEL..." in $TMPDIR or /tmp; -1 on failure.
int lowOpenTemp();
// Rewinds a handle to its start; false on failure (any size of file).
bool lowRewind(int handle);

// Sets the last-access and last-write times of `path` from an MS-DOS date and
// time taken as local time; false when they cannot be set.
bool setDosFileTime(const std::string& path, uint16_t date, uint16_t time);

}  // namespace pel::platform
