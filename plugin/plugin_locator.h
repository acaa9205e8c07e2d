// Finds the encoder plug-in's directory in the registry, makes it the current directory, loads
// aac.dll from it and resolves the two exports.
#pragma once

#include <cstdint>

#include "plugin/contract.h"

namespace pw {

class PluginLocator {
 public:
  static constexpr std::uint32_t kPathBufferSize = 261;  // 260 characters and the zero
  static constexpr const char kRegistryKey[] = "Software\\ahead\\shared";
  static constexpr const char kRegistryValue[] = "AudioPlugIn";

  // Updates the plug-in directory from HKLM\Software\ahead\shared, value AudioPlugIn: a full
  // path (a drive letter and a backslash, or \\server\share), which then ends in exactly one
  // backslash. A key or value that is missing, unreadable, empty, 261 bytes or longer, or not a
  // full path names no directory (DirectoryNamed() false), and the text stays as it was.
  static void FindPluginDirectory();
  static bool DirectoryNamed();

  // FindPluginDirectory, SetCurrentDirectory, LoadLibrary of "<directory>aac.dll", both exports.
  // False, loading nothing, when the registry names no directory or the library path would not
  // fit in 260 characters; false when the library does not load or an export is missing.
  static bool LoadPlugin(PluginExports* exports);

  // The process-wide directory text.
  static const char* PluginDirectory();
  // Puts the directory back to its initial single backslash (for tests of a fresh process).
  static void ResetForTesting();
};

}  // namespace pw
