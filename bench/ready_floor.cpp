// The floor of the time to the status byte: what any bridge must do before it can answer, and
// nothing else. It imports the tag-set library (so the loader maps quillcore.dll before it runs,
// as it does for the bridge), receives the request, reads the plug-in directory from the
// registry, makes it the current directory, loads aac.dll from it and resolves its two exports,
// then answers the status byte. Started as the bridge is: "<read hex> <write hex>"; the parent
// sends a request with an empty tag block.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "link/wire.h"
#include "plugin/contract.h"
#include "plugin/plugin_locator.h"
#include "tags/quillcore.h"

namespace {

DWORD ReceiveExact(HANDLE in, void* buffer, DWORD count) {
  DWORD total = 0;
  while (total < count) {
    DWORD moved = 0;
    if (!ReadFile(in, static_cast<char*>(buffer) + total, count - total, &moved, nullptr) ||
        moved == 0) {
      break;
    }
    total += moved;
  }
  return total;
}

}  // namespace

// Referenced, never called: the import alone makes the loader bring the library in.
void* volatile g_tagSetLibrary = reinterpret_cast<void*>(&ID3Helper_Alloc);

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  unsigned int in = 0;
  unsigned int out = 0;
  if (std::sscanf(commandLine, "%x %x", &in, &out) != 2) return 2;
  HANDLE read = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(in));
  HANDLE write = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(out));

  char request[pw::kPathRecordSize + 1 + 4];  // the path record, the tags flag, length 0
  if (ReceiveExact(read, request, sizeof request) != sizeof request) return 1;

  char directory[pw::kPathRecordSize + 8] = "\\";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pw::PluginLocator::kRegistryKey, 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    DWORD size = pw::kPathRecordSize;
    RegQueryValueExA(key, pw::PluginLocator::kRegistryValue, nullptr, nullptr,
                     reinterpret_cast<BYTE*>(directory), &size);
    RegCloseKey(key);
  }
  std::size_t length = strnlen(directory, pw::kPathRecordSize);
  if (length == 0 || directory[length - 1] != '\\') std::strcpy(directory + length, "\\");
  SetCurrentDirectoryA(directory);
  char library[sizeof directory + 8];
  std::snprintf(library, sizeof library, "%saac.dll", directory);
  HMODULE plugin = LoadLibraryA(library);
  if (plugin == nullptr || GetProcAddress(plugin, pw::kGetPrimaryAudioObjectName) == nullptr ||
      GetProcAddress(plugin, pw::kReadyToFinishName) == nullptr) {
    return 1;
  }

  const char status = pw::kStatusReady;
  DWORD moved = 0;
  WriteFile(write, &status, 1, &moved, nullptr);
  return 0;
}
