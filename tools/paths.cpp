/*
 * Splits off a path's folder as text alone, and asks Windows for attributes to tell files from
 * folders; a failed query counts as neither.
 */
#include "tools/paths.h"

#include <windows.h>

namespace pwdrive {

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  // Keeping the separator lets callers append a name directly.
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool IsFilePath(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolderPath(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace pwdrive
