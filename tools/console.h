// What pwdrive says and how it words the user's text: reports on standard output, complaints on
// standard error. Inside pwdrive a message is UTF-8; a console gets it as wide characters
// (WriteConsoleW), so that it shows every character of a path whatever the console's code page,
// and a file or a pipe gets it in the ANSI code page, which is also the one of the run log and of
// everything the bridge takes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace pwdrive {

// A line of the report on standard output (the format gives its line break), flushed at once.
void Say(const char* format, ...);
// "pwdrive: <text>" and a line break on standard error.
void Complain(const char* format, ...);

// Text for a message (UTF-8): the user's own text, or text in the ANSI code page, such as the
// path the bridge gets or a message of the parent-side library.
std::string Shown(const std::wstring& text);
std::string ShownAnsi(const std::string& ansi);
// A message's text in the ANSI code page, for the run log.
std::string AnsiOf(const std::string& shown);
// The system's text for an error code (the parent-side library's SystemMessage), for a message.
std::string SystemWords(DWORD code);

// "1 chunk", "3 chunks".
std::string Counted(std::uint64_t count, const char* one, const char* many);

}  // namespace pwdrive
