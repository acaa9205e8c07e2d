#include "platform/log_file.h"

#include <windows.h>

namespace pw::sys {

bool ReadEnvironment(const char* name, char* buffer, std::uint32_t size) {
  const DWORD length = GetEnvironmentVariableA(name, buffer, size);
  return length > 0 && length < size;
}

// A read-only file is refused as Windows refuses it, also where the system would let the
// process write it anyway (Wine run as root).
AppendFile OpenForAppending(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return kNoAppendFile;
  }
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? kNoAppendFile : reinterpret_cast<AppendFile>(file);
}

// Windows puts each write on a handle that may only append at the end of the file, whole, also
// while other processes append; Wine 8 finds the end and then writes there, two steps another
// process can come between. So the writers also take turns by a lock on one byte far beyond any
// end (no reader of the file ever meets it). The lock is tried, not waited for: a writer that
// holds it for longer than a moment (a process stopped in a debugger, this process's own crashed
// thread) is not waited for past kLockWaitMs, and the line is written all the same, as it is
// on a file that takes no locks. The bound is in elapsed time: Sleep(1) lasts a scheduler tick,
// about 15.6 ms on Windows, so a count of tries would mean a different time on every system.
bool Append(AppendFile file, const void* bytes, std::uint32_t count) {
  constexpr ULONGLONG kLockWaitMs = 200;
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  OVERLAPPED lockAt = {};
  lockAt.OffsetHigh = 0x7FFFFFFF;
  bool locked = false;
  for (const ULONGLONG start = GetTickCount64();;) {
    locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                        &lockAt) != FALSE;
    if (locked || GetLastError() != ERROR_LOCK_VIOLATION) break;  // no lock on this file
    if (GetTickCount64() - start >= kLockWaitMs) break;
    Sleep(1);
  }
  DWORD written = 0;
  const bool whole =
      WriteFile(handle, bytes, count, &written, nullptr) != FALSE && written == count;
  if (locked) UnlockFileEx(handle, 0, 1, 0, &lockAt);
  return whole;
}

std::uint64_t ClockMicroseconds() {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::uint64_t ticks = static_cast<std::uint64_t>(now.QuadPart);
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

std::uint32_t CurrentProcessId() {
  return GetCurrentProcessId();
}

}  // namespace pw::sys
