#include "plugin/plugin_locator.h"

#include <cstdio>
#include <cstring>

#include "platform/ansi_text.h"
#include "platform/system.h"
#include "runlog/run_log.h"

namespace pw {

namespace {

constexpr std::uint32_t kMaxPathChars = PluginLocator::kPathBufferSize - 1;

char g_directory[PluginLocator::kPathBufferSize] = "\\";
// Set when the registry value leaves no room for the trailing backslash: nothing can be loaded
// from a directory that cannot be named, and the text is never cut short.
bool g_directoryUnusable = false;

// Whether the text's last character is a backslash, the text walked by characters of the ANSI
// code page (a trail byte may be 0x5C).
bool EndsInBackslash(const char* text, std::size_t length) {
  std::size_t last = 0;
  ansi::ForEachCharacter(text, length, sys::IsLeadByte,
                         [&last](std::size_t at, std::size_t) { last = at; });
  return length > 0 && last == length - 1 && text[last] == '\\';
}

// The run log's lines of the search (runlog/run_log.h): the registry value, the library path
// tried and why nothing loaded.
void NoteRegistry(const char* failure) {
  if (!runlog::On()) return;
  runlog::LogLine line = runlog::NewLine();
  line.Text("plug-in: registry HKLM\\").Text(PluginLocator::kRegistryKey).Text(", value ");
  line.Text(PluginLocator::kRegistryValue).Text(": ");
  if (failure == nullptr) {
    line.Quoted(g_directory);
  } else {
    line.Text(failure).Text("; the directory stays ").Quoted(g_directory);
  }
  runlog::Write(line);
}

// "plug-in: <what><"text"><after>"; no quoted text when it is null.
void Note(const char* what, const char* text, const char* after) {
  if (!runlog::On()) return;
  runlog::LogLine line = runlog::NewLine();
  line.Text("plug-in: ").Text(what);
  if (text != nullptr) line.Quoted(text);
  runlog::Write(line.Text(after));
}

void NoteLoadError(const char* libraryPath, std::uint32_t error) {
  if (!runlog::On()) return;
  runlog::Write(runlog::NewLine()
                    .Text("plug-in: ")
                    .Quoted(libraryPath)
                    .Text(" did not load: LoadLibraryA failed with ")
                    .Error(error));
}

}  // namespace

void PluginLocator::FindPluginDirectory() {
  sys::RegistryKey key = 0;
  if (!sys::OpenMachineKey(kRegistryKey, &key)) {
    NoteRegistry("the key cannot be opened");
    return;
  }

  // Read into a scratch buffer: on failure the system may have scribbled on it, and the
  // directory keeps its previous text.
  char value[kPathBufferSize];
  std::uint32_t size = sizeof value;
  bool read = sys::QueryValue(key, kRegistryValue, value, &size);
  sys::CloseKey(key);

  bool taken = false;
  if (read && size <= sizeof value) {
    // The text ends at its first zero byte. A value with no zero among the bytes read is
    // terminated after them; one that fills all 261 bytes without a zero does not fit.
    const void* zero = std::memchr(value, 0, size);
    if (zero != nullptr || size < sizeof value) {
      if (zero == nullptr) value[size] = '\0';
      std::memcpy(g_directory, value, std::strlen(value) + 1);
      taken = true;
    }
  }
  NoteRegistry(taken  ? nullptr
               : read ? "the value does not fit in 260 bytes"
                      : "the value is missing, too long or cannot be read");

  std::size_t length = std::strlen(g_directory);
  if (!EndsInBackslash(g_directory, length)) {
    if (length + 1 > kMaxPathChars) {
      g_directoryUnusable = true;
      return;
    }
    g_directory[length] = '\\';
    g_directory[length + 1] = '\0';
  }
  g_directoryUnusable = false;
}

bool PluginLocator::LoadPlugin(PluginExports* exports) {
  FindPluginDirectory();
  if (g_directoryUnusable) {
    Note("the directory ", g_directory, " leaves no room for a backslash");
    return false;
  }
  // Outcome not examined: loading goes on either way (the log says so).
  if (!sys::ChangeDirectory(g_directory)) {
    Note("the directory ", g_directory, " cannot be made the current directory; loading goes on");
  }

  char libraryPath[kPathBufferSize];
  int length = std::snprintf(libraryPath, sizeof libraryPath, "%saac.dll", g_directory);
  if (length < 0 || static_cast<std::uint32_t>(length) > kMaxPathChars) {
    Note("the directory ", g_directory, " leaves no room for aac.dll in 260 bytes");
    return false;
  }

  Note("loading ", libraryPath, "");
  std::uint32_t error = 0;
  void* module = sys::OpenLibrary(libraryPath, &error);
  if (module == nullptr) {
    NoteLoadError(libraryPath, error);
    return false;
  }
  auto* getPrimary = reinterpret_cast<GetPrimaryAudioObjectFn>(
      sys::FindExport(module, kGetPrimaryAudioObjectName));
  if (getPrimary == nullptr) {
    Note("the library has no export ", kGetPrimaryAudioObjectName, ": not loaded");
    return false;
  }
  auto* ready = reinterpret_cast<ReadyToFinishFn>(sys::FindExport(module, kReadyToFinishName));
  if (ready == nullptr) {
    Note("the library has no export ", kReadyToFinishName, ": not loaded");
    return false;
  }

  Note("loaded, with both exports", nullptr, "");
  exports->getPrimaryAudioObject = getPrimary;
  exports->readyToFinish = ready;
  return true;
}

const char* PluginLocator::PluginDirectory() {
  return g_directory;
}

void PluginLocator::ResetForTesting() {
  std::strcpy(g_directory, "\\");
  g_directoryUnusable = false;
}

}  // namespace pw
