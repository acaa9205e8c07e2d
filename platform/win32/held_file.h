// Which failures of a Win32 file call mean that another program holds the file for a moment, and
// the retry loop of platform/retry.h over them, for the Win32 layer's own use.
#pragma once

#include <windows.h>

#include "platform/retry.h"

namespace pw::win32 {

// A sharing or lock violation, or access denied on a file that exists and is neither read-only
// nor a folder: the answers Windows gives while another program has the file open (a rename
// onto a file that is open in any mode is refused with access denied). Access denied on a
// read-only file is final.
inline bool HeldByAnotherProgram(DWORD error, const char* path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = ::GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// The last error of a call that failed, never 0.
inline DWORD LastError() {
  const DWORD error = ::GetLastError();
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

// attempt() returns 0 or the error of its try; `path` is the file whose holder is waited for.
template <typename Attempt>
bool RetryWhileHeld(const char* operation, const char* path, Attempt attempt) {
  return files::RetryWhileHeld(
      operation, path, attempt,
      [path](std::uint32_t error) { return HeldByAnotherProgram(error, path); },
      [](std::uint32_t ms) { ::Sleep(ms); }, [] { return ::GetTickCount64(); });
}

}  // namespace pw::win32
