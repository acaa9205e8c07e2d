// What the run log needs of the operating system (runlog/run_log.h), and nothing else does: the
// variable that names its file, a file that is only ever appended to, a clock and the process's
// id. Kept apart from system.h, the bridge's own calls, so that only the run log includes it; the
// Win32 build passes each to the system, the native tests link the recording fake of system.h,
// which has these too.
#pragma once

#include <cstdint>

namespace pw::sys {

// GetEnvironmentVariableA: the value, zero-terminated, in buffer; false when the variable is
// unset, empty, or does not fit in size bytes with its zero.
bool ReadEnvironment(const char* name, char* buffer, std::uint32_t size);
// CreateFileA(path, FILE_APPEND_DATA, sharing read, write and delete, OPEN_ALWAYS), not
// inheritable: every write lands whole at the end of the file, also while other processes append
// to it. kNoAppendFile when it cannot be opened (a missing folder, a folder, a read-only file).
using AppendFile = std::intptr_t;
constexpr AppendFile kNoAppendFile = -1;
AppendFile OpenForAppending(const char* path);
// One WriteFile of the count bytes, whole at the end of the file (the writers of other processes
// take turns); the file is never closed (the process's end closes it).
bool Append(AppendFile file, const void* bytes, std::uint32_t count);
// A clock that only moves forward (QueryPerformanceCounter), in microseconds from an arbitrary
// start; and GetCurrentProcessId.
std::uint64_t ClockMicroseconds();
std::uint32_t CurrentProcessId();

}  // namespace pw::sys
