#include "plugin/plugin_locator.h"

#include <cstdio>
#include <cstring>

#include "platform/ansi_text.h"
#include "platform/system.h"

namespace pw {

namespace {

using Found = PluginPlace::Found;

constexpr std::uint32_t kMaxPathChars = PluginLocator::kPathBufferSize - 1;

// Without a directory from the registry nothing is loaded: the single backslash the directory
// starts as would be the root of the current drive, and a relative text would go through the
// system's DLL search order, places anyone may write to (a USB stick's root, a share, the current
// folder).
char g_directory[PluginLocator::kPathBufferSize] = "\\";

// Whether the text's last character is a backslash, the text walked by characters of the ANSI
// code page (a trail byte may be 0x5C).
bool EndsInBackslash(const char* text, std::size_t length) {
  std::size_t last = 0;
  ansi::ForEachCharacter(text, length, sys::IsLeadByte,
                         [&last](std::size_t at, std::size_t) { last = at; });
  return length > 0 && last == length - 1 && text[last] == '\\';
}

// A full path: a drive letter, a colon and a separator ("C:\"), or two separators and a server
// name ("\\server\share"). Anything else resolves against the current directory or drive.
bool IsFullPath(const char* text) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const bool letter = (text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z');
  if (letter && text[1] == ':' && separator(text[2])) return true;
  return separator(text[0]) && separator(text[1]) && text[2] != '\0' && !separator(text[2]);
}

// The registry's value: the directory it names, ending in exactly one backslash, or why it names
// none. `value` gets the value as read, when one was.
Found FindPluginDirectory(char (&value)[PluginLocator::kPathBufferSize]) {
  sys::RegistryKey key = 0;
  if (!sys::OpenMachineKey(PluginLocator::kRegistryKey, &key)) return Found::kKeyNotOpened;

  // Read into a scratch buffer: on failure the system may have scribbled on it, and the
  // directory keeps its previous text.
  char read[PluginLocator::kPathBufferSize];
  std::uint32_t size = sizeof read;
  const bool ok = sys::QueryValue(key, PluginLocator::kRegistryValue, read, &size);
  sys::CloseKey(key);

  // The text ends at its first zero byte. A value with no zero among the bytes read is
  // terminated after them; one that fills all 261 bytes without a zero does not fit.
  const void* zero = ok && size <= sizeof read ? std::memchr(read, 0, size) : nullptr;
  if (!ok || size > sizeof read || (zero == nullptr && size == sizeof read)) {
    return ok || size > sizeof read ? Found::kValueTooLong : Found::kValueUnreadable;
  }
  if (zero == nullptr) read[size] = '\0';
  std::memcpy(value, read, std::strlen(read) + 1);
  if (value[0] == '\0') return Found::kValueEmpty;
  if (!IsFullPath(value)) return Found::kNotAFullPath;

  std::memcpy(g_directory, value, std::strlen(value) + 1);
  std::size_t length = std::strlen(g_directory);
  if (!EndsInBackslash(g_directory, length)) {
    if (length + 1 > kMaxPathChars) return Found::kNoRoomForBackslash;
    g_directory[length] = '\\';
    g_directory[length + 1] = '\0';
  }
  return Found::kLibrary;
}

}  // namespace

PluginPlace PluginLocator::FindPlugin() {
  PluginPlace place;
  place.directory = g_directory;
  place.found = FindPluginDirectory(place.value);
  if (place.found != Found::kLibrary) return place;
  // Not acted on: loading goes on either way (the place says so).
  place.changeDirectoryFailed = !sys::ChangeDirectory(g_directory);
  const int length = std::snprintf(place.library, sizeof place.library, "%saac.dll", g_directory);
  if (length < 0 || static_cast<std::uint32_t>(length) > kMaxPathChars) {
    place.found = Found::kNoRoomForLibrary;
    place.library[0] = '\0';
  }
  return place;
}

PluginLoad PluginLocator::LoadPlugin(const PluginPlace& place, PluginExports* exports) {
  PluginLoad load;
  if (place.found != Found::kLibrary) return load;  // nothing to load: the place says why
  void* module = sys::OpenLibrary(place.library, &load.error);
  if (module == nullptr) {
    load.result = PluginLoad::Result::kNotLoaded;
    return load;
  }
  auto* getPrimary = reinterpret_cast<GetPrimaryAudioObjectFn>(
      sys::FindExport(module, kGetPrimaryAudioObjectName));
  auto* ready =
      getPrimary == nullptr
          ? nullptr
          : reinterpret_cast<ReadyToFinishFn>(sys::FindExport(module, kReadyToFinishName));
  if (getPrimary == nullptr || ready == nullptr) {
    load.result = PluginLoad::Result::kExportMissing;
    load.missingExport = getPrimary == nullptr ? kGetPrimaryAudioObjectName : kReadyToFinishName;
    return load;
  }
  exports->getPrimaryAudioObject = getPrimary;
  exports->readyToFinish = ready;
  load.result = PluginLoad::Result::kLoaded;
  return load;
}

const char* PluginLocator::PluginDirectory() {
  return g_directory;
}

void PluginLocator::ResetForTesting() {
  std::strcpy(g_directory, "\\");
}

}  // namespace pw
