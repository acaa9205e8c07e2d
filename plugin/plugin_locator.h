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

  // Updates the plug-in directory from HKLM\Software\ahead\shared, value AudioPlugIn. The
  // directory starts as a single backslash (the root of the current drive) and ends in exactly
  // one backslash once this has run.
  static void FindPluginDirectory();

  // FindPluginDirectory, SetCurrentDirectory, LoadLibrary of "<directory>aac.dll", both exports.
  // False when the library does not load, an export is missing, or the library path would not
  // fit in 260 characters.
  static bool LoadPlugin(PluginExports* exports);

  // The process-wide directory text.
  static const char* PluginDirectory();
  // Puts the directory back to its initial single backslash (for tests of a fresh process).
  static void ResetForTesting();
};

}  // namespace pw
