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

#include "bench/floor_child.h"
#include "plugin/contract.h"
#include "plugin/plugin_locator.h"
#include "tags/quillcore.h"
#include "wire/wire.h"

// Referenced, never called: the import alone makes the loader bring the library in.
void* volatile g_tagSetLibrary = reinterpret_cast<void*>(&ID3Helper_Alloc);

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!pw::bench::HandlesFrom(commandLine, &read, &write)) return 2;

  char request[pw::kPathRecordSize + 1 + 4];  // the path record, the tags flag, length 0
  if (pw::bench::ReceiveExact(read, request, sizeof request) != sizeof request) return 1;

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

  pw::bench::SendByte(write, pw::kStatusReady);
  return 0;
}
