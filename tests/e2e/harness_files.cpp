/*
 * Gives the tests fresh folders, whole-file reads and writes, folder listings and text
 * conversions, on the ANSI Win32 file calls. A failed read, listing or size query comes back as an
 * empty or zero result, while MakeTempDir() records a test failure and still returns the path. For
 * the Linux-side checks a test calls FreshArtifactsDir() once, which removes the old manifest, and
 * then AddToManifest() for each line, which only appends.
 */
#include "tests/e2e/harness_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "parent/bridge_process.h"

namespace pwtest {

namespace {

// Works depth first, because RemoveDirectoryA refuses a folder that still has entries. The results
// of the inner deletions are not looked at: whatever stays behind makes the last call fail, and so
// the return value false.
bool RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // The listing includes the folder itself and its parent; following them would recurse
      // without end or delete outside the tree.
      if (name == "." || name == "..") continue;
      std::string path = dir + "\\" + name;
      // DeleteFileA fails on a read-only file, so the attribute is cleared first.
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    // An open search keeps the folder in use, so it has to be closed before RemoveDirectoryA
    // below.
    FindClose(search);
  }
  return RemoveDirectoryA(dir.c_str()) != FALSE;
}

}  // namespace

// ---- files ---------------------------------------------------------------------------------

std::string BinDir() {
  char path[MAX_PATH * 2] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string exe(path, length);
  size_t slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

std::string BridgePath() {
  // PW_BRIDGE_EXE names another bridge to test: the released one (tests/e2e/released.cmake).
  char named[MAX_PATH * 2] = {};
  DWORD length = GetEnvironmentVariableA("PW_BRIDGE_EXE", named, sizeof named);
  // When the buffer is too small the call returns the size it needs, not a length, so such a value
  // falls through to the default, as an unset or empty variable does.
  if (length > 0 && length < sizeof named) return std::string(named, length);
  return BinDir() + "\\pipewright.exe";
}

std::string MakeTempDir(const std::string& tag) {
  char temp[MAX_PATH + 1] = {};
  DWORD length = GetTempPathA(sizeof temp, temp);
  std::string base = std::string(temp, length);
  // The empty check comes first because back() on an empty string is undefined.
  if (base.empty() || base.back() != '\\') base += "\\";
  base += "pw-e2e";
  // The result is ignored: the folder is normally there from an earlier test, and a real failure
  // shows up when the folder below it is created.
  CreateDirectoryA(base.c_str(), nullptr);
  std::string dir = base + "\\" + tag;
  // The same tag means the same folder, and its old contents go, so two tests running at once need
  // different tags. If something in it cannot be removed, CreateDirectoryA then fails and the test
  // is told.
  if (GetFileAttributesA(dir.c_str()) != INVALID_FILE_ATTRIBUTES) RemoveTree(dir);
  if (!CreateDirectoryA(dir.c_str(), nullptr)) {
    ADD_FAILURE() << "cannot create " << dir << " (error " << GetLastError() << ")";
  }
  return dir;
}

std::string ReadFileBytes(const std::string& path) {
  // The wide sharing flags let a file be read while another process still has it open for writing,
  // as can happen with a log.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string bytes;
  char buffer[65536];
  // At the end of the file ReadFile succeeds with a count of 0, which ends the loop; a read error
  // ends it too and keeps the bytes read so far.
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = ReadFileBytes(path);
  // "a\nb" and "a\nb\n" both give "a" and "b", and an empty line in the middle is kept as an empty
  // string. A '\r' before the break stays part of the line.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

unsigned long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  // The cast comes before the shift because the high half has only 32 bits. High 1 and low 5 give
  // 4294967301.
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool CopyFileTo(const std::string& from, const std::string& to) {
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // One call writes everything. A size beyond 32 bits is cut by the cast, and the comparison with
  // the full size then returns false.
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

std::vector<std::string> FolderContents(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// ---- text helpers --------------------------------------------------------------------------

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes: 0xE9 gives 14 and
  // 9, so "e9".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string AnsiToUtf8(const std::string& ansi) {
  return pw::parent::AnsiFromWide(pw::parent::WideFromAnsi(ansi), CP_UTF8);
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

// ---- artifacts for the Linux-side checks ---------------------------------------------------

std::string ArtifactsDir(const char* variable) {
  char dir[MAX_PATH];
  DWORD n = GetEnvironmentVariableA(variable, dir, sizeof dir);
  return (n > 0 && n < sizeof dir) ? std::string(dir) : std::string();
}

std::string FreshArtifactsDir(const char* variable) {
  std::string dir = ArtifactsDir(variable);
  if (dir.empty()) return dir;
  // The search starts at 3 to step over the root "C:\". For "C:\a\b" the loop makes "C:\a" and the
  // call after it makes "C:\a\b"; folders that exist already just make a call fail, which does no
  // harm.
  for (size_t at = dir.find('\\', 3); at != std::string::npos; at = dir.find('\\', at + 1))
    CreateDirectoryA(dir.substr(0, at).c_str(), nullptr);
  CreateDirectoryA(dir.c_str(), nullptr);
  DeleteFileA((dir + "\\manifest.txt").c_str());
  return dir;
}

bool AddToManifest(const std::string& dir, const std::string& line) {
  // Binary mode keeps "\n" a single byte; text mode would write "\r\n".
  FILE* manifest = std::fopen((dir + "\\manifest.txt").c_str(), "ab");
  if (manifest == nullptr) return false;
  bool written = std::fputs((line + "\n").c_str(), manifest) >= 0;
  // fclose runs first so that the file is closed even after a failed write, and its result counts
  // because buffered data may only reach the disk here.
  return std::fclose(manifest) == 0 && written;
}

}  // namespace pwtest
