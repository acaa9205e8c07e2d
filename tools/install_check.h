// pwdrive --check: what is wrong with this install, without encoding. One line per check, in the
// order the bridge meets them, each saying what to do when it fails: the bridge, quillcore.dll
// beside it, the registry value, the plug-in folder, aac.dll, the ANSI code page. DLLs are read
// as files, never loaded (loading runs their code).
#pragma once

#include <string>

namespace pwdrive {

// Prints the checks; returns 0 when every one holds, 1 otherwise. `defaultBridge`: the bridge
// was not named with --bridge (then pwdrive lends it its own quillcore.dll when it has none).
int CheckInstall(const std::wstring& bridgePath, bool defaultBridge);

}  // namespace pwdrive
