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

// DeleteFileA; tried again for a moment while another program holds the file (platform/retry.h).
bool RemoveFile(const char* path);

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

// LoadLibraryA and GetProcAddress. The module is never unloaded.
void* OpenLibrary(const char* path);
void* FindExport(void* module, const char* name);

}  // namespace pw::sys
