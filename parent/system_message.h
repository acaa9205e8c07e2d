// The text of a Windows error code, as the parent side words its errors: "The system cannot find
// the file specified (error 2)". Win32.
#pragma once

#include <windows.h>

#include <string>

namespace pw::parent {

// The system's text for `code` without its trailing line break and full stop, followed by the
// number: "Access is denied (error 5)"; "error 1234 (error 1234)" when the system has no text.
std::string SystemMessage(DWORD code);

}  // namespace pw::parent
