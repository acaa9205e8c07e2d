/*
 * Turns the bridge's plain integers and pointers into Win32 calls, and the answers back into
 * bools, counts and error codes. Nothing is remembered between calls, so a registry key that was
 * opened stays the caller's to close. Deletion runs through the retry loop of held_file.h, while
 * the message functions look user32 up at run time and cope with its absence. Error codes are read
 * through win32::LastError, so a reported failure never carries 0.
 */
#include "platform/system.h"

#include <windows.h>

#include "platform/win32/held_file.h"

namespace pw::sys {

namespace {
HANDLE AsHandle(std::uint32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}
}  // namespace

void KeepFromChildProcesses(std::uint32_t handle) {
  SetHandleInformation(AsHandle(handle), HANDLE_FLAG_INHERIT, 0);
}

bool ReadPipe(std::uint32_t handle, void* buffer, std::uint32_t count, std::uint32_t* moved) {
  DWORD done = 0;
  // Success may come with fewer bytes than asked for, even 0 after an empty write at the other
  // end, so the caller must look at *moved too.
  BOOL ok = ReadFile(AsHandle(handle), buffer, count, &done, nullptr);
  *moved = done;
  return ok != FALSE;
}

bool WritePipe(std::uint32_t handle, const void* buffer, std::uint32_t count,
               std::uint32_t* moved) {
  DWORD done = 0;
  BOOL ok = WriteFile(AsHandle(handle), buffer, count, &done, nullptr);
  *moved = done;
  return ok != FALSE;
}

// user32 is loaded only when a message is due: importing it costs every start of the bridge the
// set-up of the window system, which a run that never shows a message does not need.
template <typename Function>
Function User32(const char* name) {
  // Never freed, so the function pointer handed out stays valid for the life of the process.
  HMODULE user32 = LoadLibraryA("user32.dll");
  return user32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                : nullptr;
}

void ShowMessage(const char* text, const char* caption) {
  using MessageBoxFn = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
  if (auto* messageBox = User32<MessageBoxFn>("MessageBoxA")) {
    messageBox(nullptr, text, caption, MB_OK);
  }
}

bool MessagesCanBeSeen() {
  using StationFn = HWINSTA(WINAPI*)();
  using InformationFn = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);
  // The station handle is borrowed from the process and must not be closed.
  auto* station = User32<StationFn>("GetProcessWindowStation");
  auto* information = User32<InformationFn>("GetUserObjectInformationA");
  HWINSTA current = station != nullptr ? station() : nullptr;
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (current == nullptr || information == nullptr ||
      !information(current, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return true;  // cannot tell: as before, the box is shown
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

FileFacts LookAtFile(const char* path) {
  FileFacts facts;
  // No data access: no sharing mode of another program's handle stands in the way, and a folder
  // opens too (FILE_FLAG_BACKUP_SEMANTICS).
  HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = win32::LastError();
    facts.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                     ? FileFacts::Kind::kMissing
                     : FileFacts::Kind::kUnknown;
    // Set for kMissing as well: a nonzero error alone does not mean kUnknown.
    facts.error = error;
    return facts;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file, &info)) {
    facts.kind = FileFacts::Kind::kUnknown;
    facts.error = win32::LastError();
  } else {
    facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileFacts::Kind::kFolder
                                                                          : FileFacts::Kind::kFile;
    facts.volume = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32. A
    // size of 5 GiB arrives as high 1 and low 0x40000000 and becomes 0x140000000.
    facts.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.writeTime = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                      info.ftLastWriteTime.dwLowDateTime;
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  CloseHandle(file);
  return facts;
}

// While another program holds the file without sharing its deletion, the deletion is tried
// again for a moment (platform/retry.h).
bool RemoveFile(const char* path, std::uint32_t* error) {
  // The retry loop returns only a bool, so each try leaves its error here. A missing file is not a
  // held one and ends the loop at the first try.
  DWORD last = 0;
  const bool removed = win32::RetryWhileHeld("remove", path, [path, &last] {
    last = DeleteFileA(path) ? 0 : win32::LastError();
    return last;
  });
  if (!removed && error != nullptr) *error = last;
  return removed;
}

bool OpenMachineKey(const char* subkey, RegistryKey* key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return false;
  }
  *key = reinterpret_cast<RegistryKey>(opened);
  return true;
}

bool QueryValue(RegistryKey key, const char* name, void* buffer, std::uint32_t* size) {
  // In a buffer that is too small nothing useful is stored: the call fails with ERROR_MORE_DATA
  // and *size becomes the size needed. The value's type is not asked for, and a string may come
  // without its terminating zero.
  DWORD bytes = *size;
  LONG rc = RegQueryValueExA(reinterpret_cast<HKEY>(key), name, nullptr, nullptr,
                             static_cast<BYTE*>(buffer), &bytes);
  *size = bytes;
  return rc == ERROR_SUCCESS;
}

void CloseKey(RegistryKey key) {
  RegCloseKey(reinterpret_cast<HKEY>(key));
}

bool IsLeadByte(std::uint8_t byte) {
  return IsDBCSLeadByte(byte) != FALSE;
}

bool ChangeDirectory(const char* path) {
  return SetCurrentDirectoryA(path) != FALSE;
}

void* OpenLibrary(const char* path, std::uint32_t* error) {
  HMODULE module = LoadLibraryA(path);
  // Written on failure only, and without a null check, unlike RemoveFile's.
  if (module == nullptr) *error = win32::LastError();
  return reinterpret_cast<void*>(module);
}

void* FindExport(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace pw::sys
