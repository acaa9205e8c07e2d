// Where pwdrive finds the bridge and the quillcore.dll it starts with.
#pragma once

#include <string>

namespace pwdrive {

// The folder pwdrive.exe lives in, with its separator.
std::wstring OwnFolder();

// pipewright.exe beside pwdrive.exe, else in the folder above it: a release archive unpacks
// pwdrive.exe into kit\ and the bridge beside that folder.
std::wstring DefaultBridge();

// The folder whose quillcore.dll the default bridge is lent when it has none beside it (the
// release archive's, with the stand-in in kit\): pwdrive's own, when that has one; empty when
// the bridge needs none lent or pwdrive has none to lend.
std::wstring LenderFolder(const std::wstring& bridgePath);
// Puts that folder first on the PATH the bridge inherits (Windows looks beside the program
// first, so a bridge installed beside the host's library keeps it), and says so.
void LendQuillcore(const std::wstring& bridgePath);

}  // namespace pwdrive
