/*
 * Asks the file system whether an output can be written, and takes a snapshot of what is at a
 * path. CheckOutputPlace goes from the name to the folder, then to an existing file, and last
 * makes a trial file, so the first obstacle gives the message. Identify and SameUnchangedFile work
 * as a pair: one snapshot before the run and one after it, then the comparison. Paths go to
 * Windows through Extended, which lets long ones through.
 */
#include "tools/output_file.h"

#include "tools/console.h"
#include "tools/paths.h"

namespace pwdrive {

namespace {

// A path that a wide file call takes beyond MAX_PATH.
std::wstring Extended(const std::wstring& path) {
  // MAX_PATH is 260 with the closing null, so 259 characters still go as they are and 260 get the
  // prefix. A path that already has the prefix is not given a second one.
  if (path.size() < MAX_PATH || path.compare(0, 4, L"\\\\?\\") == 0) return path;
  // "\\server\share\a" becomes "\\?\UNC\server\share\a". Windows does not normalize prefixed
  // paths, so the caller must give a full path with backslashes.
  if (path.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

}  // namespace

bool CheckOutputPlace(const std::wstring& path, std::string* problem) {
  const std::string shown = Shown(path);
  if (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) {
    *problem = "the output " + shown + " names a folder, not a file";
    return false;
  }
  const std::wstring folder = FolderOf(path);
  // Asked without its last separator (a file named with one is "not found"), but for a root.
  const std::wstring bare = folder.size() > 3 ? folder.substr(0, folder.size() - 1) : folder;
  const DWORD folderAttributes = GetFileAttributesW(Extended(bare).c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES) {
    // Read at once, before building the message makes other calls that could replace the error
    // code.
    const DWORD code = GetLastError();
    *problem =
        code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
            ? "the output's folder " + Shown(folder) + " does not exist"
            : "the output's folder " + Shown(folder) + " cannot be reached: " + SystemWords(code);
    return false;
  }
  if (!(folderAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *problem = "the output's folder " + Shown(folder) + " is a file, not a folder";
    return false;
  }
  // A failure here is normally just an output that does not exist yet, so it is no problem in
  // itself; the trial file below decides.
  const DWORD attributes = GetFileAttributesW(Extended(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      *problem = "the output " + shown + " is a folder; name a file in it";
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      *problem = "the output " + shown + " is read-only: the plug-in cannot write over it";
      return false;
    }
  }
  // A new file in the folder, as the plug-in makes one (and the bridge's rewrite another beside
  // it): hidden, and gone when it is closed.
  for (unsigned attempt = 0;; ++attempt) {
    const std::wstring probe = folder + L"~pwdrive" + std::to_wstring(GetCurrentProcessId()) +
                               L"-" + std::to_wstring(attempt) + L".tmp";
    // CREATE_NEW fails on an existing name, so delete-on-close can only ever remove a file made by
    // this call.
    HANDLE handle = CreateFileW(
        Extended(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return true;
    }
    const DWORD code = GetLastError();
    // Only a taken name is worth another number. Attempts 0 to 15 may go on and attempt 16
    // reports, so at most 17 names are tried; other errors report at once.
    if ((code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) && attempt < 16) continue;
    *problem = "the output's folder " + Shown(folder) +
               " does not take a new file (pwdrive tried to make one): " + SystemWords(code);
    return false;
  }
}

// Backup semantics are needed for CreateFileW to open a folder, which is then reported as one.
FileIdentity Identify(const std::wstring& path) {
  FileIdentity id;
  // No access asked for: this opens a file that others hold, and changes nothing in it.
  HANDLE handle =
      CreateFileW(Extended(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // "Nothing there" is a definite answer: known is true and exists stays false. Other errors,
    // such as denied access, leave known false.
    id.known = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return id;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info)) {
    id.known = true;
    id.exists = true;
    id.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    id.volume = info.dwVolumeSerialNumber;
    id.indexHigh = info.nFileIndexHigh;
    id.indexLow = info.nFileIndexLow;
    id.lastWrite = info.ftLastWriteTime;
    id.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  }
  CloseHandle(handle);
  return id;
}

// True means the run left the old file as it was. False is weaker: it also covers a missing file,
// a folder or a failed snapshot, so it does not prove a new result.
bool SameUnchangedFile(const FileIdentity& before, const FileIdentity& after) {
  return before.known && after.known && before.exists && after.exists && !before.folder &&
         !after.folder && before.volume == after.volume && before.indexHigh == after.indexHigh &&
         before.indexLow == after.indexLow &&
         CompareFileTime(&before.lastWrite, &after.lastWrite) == 0 && before.size == after.size;
}

}  // namespace pwdrive
