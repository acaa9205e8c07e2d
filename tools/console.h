// What pwdrive says and how it words the user's text: reports on standard output, complaints on
// standard error, and text in the ANSI code page, which is what the bridge takes.
#pragma once

#include <windows.h>

#include <string>

namespace pwdrive {

// A line of the report on standard output (the format gives its line break), flushed at once.
void Say(const char* format, ...);
// "pwdrive: <text>" and a line break on standard error.
void Complain(const char* format, ...);

// For messages: the console shows the user's own text best in UTF-8 under Wine and in the OEM
// code page on Windows; the ANSI form is what the bridge gets and what pwdrive shows.
std::string Shown(const std::wstring& text);

}  // namespace pwdrive
