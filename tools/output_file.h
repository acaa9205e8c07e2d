// The output file as pwdrive finds it: the checks before the bridge starts (the folder exists, the
// output is not a folder, the folder takes a new file), and the file's identity before the run
// and after it, so that a file the run did not write is never reported as the result.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace pwdrive {

// False with *problem set when the plug-in could not write the output at `path` (a full path):
// its folder is missing or not a folder, the output is a folder or read-only, or the folder does
// not take a new file (pwdrive tries, with a hidden file of its own that goes when it is closed).
bool CheckOutputPlace(const std::wstring& path, std::string* problem);

// What tells one file from another, and a file from itself rewritten: the volume, the file's
// index on it, its last write and its size.
struct FileIdentity {
  bool known = false;   // false: it could not be told (then nothing is compared)
  bool exists = false;  // there is something at the path
  bool folder = false;
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  FILETIME lastWrite = {};
  std::uint64_t size = 0;
};

FileIdentity Identify(const std::wstring& path);
// Both known, both files, and nothing of the four differs.
bool SameUnchangedFile(const FileIdentity& before, const FileIdentity& after);

}  // namespace pwdrive
