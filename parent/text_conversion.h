// Text between the 8-bit code pages in which the bridge takes its paths and tags (the system's
// ANSI code page unless another is named) and the wide characters of Windows' own calls and of
// LaunchOptions. Win32.
#pragma once

#include <windows.h>

#include <string>

namespace pw::parent {

// With `lossy` given, *lossy tells whether a character had no place in the code page (never for
// CP_UTF8).
std::wstring WideFromAnsi(const std::string& text, UINT codePage = CP_ACP);
std::string AnsiFromWide(const std::wstring& text, UINT codePage = CP_ACP, bool* lossy = nullptr);

}  // namespace pw::parent
