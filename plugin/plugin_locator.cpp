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
// Why the registry names no directory to load from, or null when it names one. Without one
// nothing is loaded: the single backslash the directory starts as would be the root of the
// current drive, and a relative text would go through the system's DLL search order, places
// anyone may write to (a USB stick's root, a share, the current folder).
const char* g_noDirectory = "the directory has not been looked up";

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

// The run log's lines of the search (runlog/run_log.h): the registry value, the library path
// tried and why nothing loaded.
void NoteRegistry(const char* value) {
  if (!runlog::On()) return;
  runlog::LogLine line = runlog::NewLine();
  line.Text("plug-in: registry HKLM\\").Text(PluginLocator::kRegistryKey).Text(", value ");
  line.Text(PluginLocator::kRegistryValue).Text(": ");
  if (value != nullptr) line.Quoted(value);
  if (g_noDirectory != nullptr) {
    line.Text(value != nullptr ? ": " : "").Text(g_noDirectory).Text("; nothing is loaded");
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
    g_noDirectory = "the key cannot be opened (missing or not readable)";
    NoteRegistry(nullptr);
    return;
  }

  // Read into a scratch buffer: on failure the system may have scribbled on it, and the
  // directory keeps its previous text.
  char value[kPathBufferSize];
  std::uint32_t size = sizeof value;
  const bool read = sys::QueryValue(key, kRegistryValue, value, &size);
  sys::CloseKey(key);

  // The text ends at its first zero byte. A value with no zero among the bytes read is
  // terminated after them; one that fills all 261 bytes without a zero does not fit.
  const void* zero = read && size <= sizeof value ? std::memchr(value, 0, size) : nullptr;
  if (!read || size > sizeof value || (zero == nullptr && size == sizeof value)) {
    g_noDirectory = read || size > sizeof value
                        ? "the value is 261 bytes or longer, more than a directory can be"
                        : "the value is missing or cannot be read";
    NoteRegistry(nullptr);
    return;
  }
  if (zero == nullptr) value[size] = '\0';
  if (value[0] == '\0') {
    g_noDirectory = "the value is empty";
    NoteRegistry(value);
    return;
  }
  if (!IsFullPath(value)) {
    g_noDirectory = "not a full path (a drive letter and a backslash, or \\\\server\\share)";
    NoteRegistry(value);
    return;
  }
  std::memcpy(g_directory, value, std::strlen(value) + 1);
  g_noDirectory = nullptr;
  NoteRegistry(g_directory);

  std::size_t length = std::strlen(g_directory);
  if (!EndsInBackslash(g_directory, length)) {
    if (length + 1 > kMaxPathChars) {
      g_noDirectory = "the directory leaves no room for a backslash";
      Note("the directory ", g_directory, " leaves no room for a backslash");
      return;
    }
    g_directory[length] = '\\';
    g_directory[length + 1] = '\0';
  }
}

bool PluginLocator::LoadPlugin(PluginExports* exports) {
  FindPluginDirectory();
  if (g_noDirectory != nullptr) return false;  // the log has said why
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

bool PluginLocator::DirectoryNamed() {
  return g_noDirectory == nullptr;
}

void PluginLocator::ResetForTesting() {
  std::strcpy(g_directory, "\\");
  g_noDirectory = "the directory has not been looked up";
}

}  // namespace pw
