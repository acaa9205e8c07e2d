// The operating-system calls of the bridge. The Win32 build passes each straight to the system;
// the native unit tests link a recording fake in its place. Nothing else includes windows.h.
#pragma once

#include <cstdint>

namespace pw::sys {

// SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0): a process that the plug-in starts with
// handle inheritance does not get the handle. It stays open.
void KeepFromChildProcesses(std::uint32_t handle);

// One synchronous ReadFile / WriteFile on a pipe handle value. *moved is set to 0 before the
// call and holds the count the system reported afterwards.
bool ReadPipe(std::uint32_t handle, void* buffer, std::uint32_t count, std::uint32_t* moved);
bool WritePipe(std::uint32_t handle, const void* buffer, std::uint32_t count, std::uint32_t* moved);

// MessageBoxA with no owner window and MB_OK; returns when the box is closed.
void ShowMessage(const char* text, const char* caption);
// Whether a message box could be seen, and so closed, by anyone: false on a window station that
// is not visible (a service's, in session 0), where MessageBoxA never returns. The flags of
// GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS); true when the system cannot
// tell.
bool MessagesCanBeSeen();

// DeleteFileA; tried again for a moment while another program holds the file (platform/retry.h).
// On failure *error (when given) is the system's error code of the last try.
bool RemoveFile(const char* path, std::uint32_t* error = nullptr);

// What is at a path, without opening it for reading or writing and without getting in anyone's
// way (CreateFileA for FILE_READ_ATTRIBUTES, sharing read, write and delete, then
// GetFileInformationByHandle): nothing, a folder, or a file with what tells it from any other
// file and from its own earlier state.
struct FileFacts {
  enum class Kind : std::uint8_t {
    kMissing,  // the path names nothing (or a folder on it is missing)
    kFile,
    kFolder,
    kUnknown,  // something the system would not tell about; `error` says why
  };
  Kind kind = Kind::kMissing;
  std::uint32_t volume = 0;     // the volume's serial number
  std::uint64_t index = 0;      // the file's index on that volume
  std::uint64_t writeTime = 0;  // the last write, in the system's units
  std::uint64_t size = 0;
  std::uint32_t error = 0;
};
FileFacts LookAtFile(const char* path);

// Read-only registry access below HKEY_LOCAL_MACHINE.
using RegistryKey = std::uintptr_t;
// RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, ...).
bool OpenMachineKey(const char* subkey, RegistryKey* key);
// RegQueryValueExA(key, name, nullptr, nullptr, buffer, size): *size is the buffer's size in,
// the count of bytes stored out.
bool QueryValue(RegistryKey key, const char* name, void* buffer, std::uint32_t* size);
void CloseKey(RegistryKey key);

// IsDBCSLeadByte: whether the byte begins a two-byte character in the system's ANSI code page.
bool IsLeadByte(std::uint8_t byte);

// SetCurrentDirectoryA.
bool ChangeDirectory(const char* path);

// LoadLibraryA and GetProcAddress. The module is never unloaded. When the library does not load,
// *error is the system's error code (GetLastError).
void* OpenLibrary(const char* path, std::uint32_t* error);
void* FindExport(void* module, const char* name);

}  // namespace pw::sys
