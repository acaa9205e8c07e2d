// What pwdrive asks of a path: its folder, and whether a file or a folder is there.
#pragma once

#include <string>

namespace pwdrive {

// The folder of a path, with its last separator; empty for a bare name.
std::wstring FolderOf(const std::wstring& path);

// Whether the file at `path` exists and is not a folder; whether `path` is a folder.
bool IsFilePath(const std::wstring& path);
bool IsFolderPath(const std::wstring& path);

}  // namespace pwdrive
