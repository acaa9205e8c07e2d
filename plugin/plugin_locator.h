// Finds the encoder plug-in's directory in the registry, makes it the current directory, loads
// aac.dll from it and resolves the two exports. Two steps, each of which says what it found: the
// place (the bridge's own work), then the load, where the plug-in's code first runs.
#pragma once

#include <cstdint>

#include "plugin/contract.h"

namespace pw {

// Where the plug-in is: what the registry named, the directory made current, and the library's
// path in it; or why nothing is to be loaded.
struct PluginPlace {
  static constexpr std::uint32_t kPathBufferSize = 261;  // 260 characters and the zero

  enum class Found : std::uint8_t {
    kLibrary,             // a full directory: `library` is what to load
    kKeyNotOpened,        // the key is missing or not readable
    kValueUnreadable,     // the value is missing or cannot be read
    kValueTooLong,        // the value is 261 bytes or longer, more than a directory can be
    kValueEmpty,          // the value is an empty text
    kNotAFullPath,        // neither a drive letter and a backslash nor \\server\share
    kNoRoomForBackslash,  // the directory lacks its last backslash and has no room for one
    kNoRoomForLibrary,    // the directory leaves no room for aac.dll in 260 bytes
  };
  Found found = Found::kKeyNotOpened;
  // The registry value as read, up to its first zero, once one was read (ValueRead()).
  char value[kPathBufferSize] = {};
  // The plug-in directory (the process-wide text), and whether making it the current directory
  // failed, once it was tried: loading goes on all the same.
  const char* directory = nullptr;
  bool changeDirectoryFailed = false;
  char library[kPathBufferSize] = {};  // "<directory>aac.dll", when found is kLibrary

  bool ValueRead() const {
    return found != Found::kKeyNotOpened && found != Found::kValueUnreadable &&
           found != Found::kValueTooLong;
  }
};

// What became of loading the library.
struct PluginLoad {
  enum class Result : std::uint8_t {
    kLoaded,         // with both exports
    kNothingToLoad,  // the place names no library (it says why)
    kNotLoaded,      // LoadLibraryA failed with `error`
    kExportMissing,  // the library has no export `missingExport`
  };
  Result result = Result::kNothingToLoad;
  std::uint32_t error = 0;
  const char* missingExport = nullptr;

  bool Loaded() const { return result == Result::kLoaded; }
};

class PluginLocator {
 public:
  static constexpr std::uint32_t kPathBufferSize = PluginPlace::kPathBufferSize;
  static constexpr const char kRegistryKey[] = "Software\\ahead\\shared";
  static constexpr const char kRegistryValue[] = "AudioPlugIn";

  // Updates the plug-in directory from HKLM\Software\ahead\shared, value AudioPlugIn: a full
  // path (a drive letter and a backslash, or \\server\share), which then ends in exactly one
  // backslash; SetCurrentDirectory to it, and the library path "<directory>aac.dll". A key or
  // value that is missing, unreadable, empty, 261 bytes or longer, or not a full path names no
  // directory, and the text stays as it was; nothing is made current then.
  static PluginPlace FindPlugin();

  // LoadLibrary of the place's library, then both exports. Loads nothing when the place names no
  // library (no directory, or a library path that would not fit in 260 characters).
  static PluginLoad LoadPlugin(const PluginPlace& place, PluginExports* exports);

  // The process-wide directory text.
  static const char* PluginDirectory();
  // Puts the directory back to its initial single backslash (for tests of a fresh process).
  static void ResetForTesting();
};

}  // namespace pw
