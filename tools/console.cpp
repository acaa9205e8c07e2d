/*
 * Builds each message completely in memory, then asks at every write whether the stream is a
 * console, so that a redirected standard output and a standard error still on the screen each get
 * their own encoding. Conversions between UTF-8 and the ANSI code page go through wide text.
 */
#include "tools/console.h"

#include <cstdarg>
#include <cstdio>

#include "parent/system_message.h"
#include "parent/text_conversion.h"

namespace pwdrive {

namespace {

using pw::parent::AnsiFromWide;
using pw::parent::WideFromAnsi;

std::string Formatted(const char* format, va_list args) {
  // Measuring uses up an argument list, so it works on a copy and leaves args for the second pass.
  // For "ab" n is 2: the buffer holds 3 bytes for the terminator's sake and is cut back to 2.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// To the console as wide characters; to a file or a pipe through the C runtime (which also makes
// each line break CR LF), in the ANSI code page.
void Put(FILE* stream, DWORD which, const std::string& text) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    // Text still buffered by the C runtime has to go out first, or WriteConsoleW would overtake
    // it.
    std::fflush(stream);
    const std::wstring wide = WideFromAnsi(text, CP_UTF8);
    const wchar_t* at = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      const DWORD piece = left < 8192 ? static_cast<DWORD>(left) : 8192;
      // A write that fails or makes no progress drops the rest; without the test for 0 the loop
      // could run forever.
      if (!WriteConsoleW(handle, at, piece, &written, nullptr) || written == 0) break;
      at += written;
      left -= written;
    }
    return;
  }
  const std::string ansi = AnsiOf(text);
  std::fwrite(ansi.data(), 1, ansi.size(), stream);
  std::fflush(stream);
}

}  // namespace

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Formatted(format, args);
  va_end(args);
  Put(stdout, STD_OUTPUT_HANDLE, text);
}

void Complain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Formatted(format, args);
  va_end(args);
  Put(stderr, STD_ERROR_HANDLE, "pwdrive: " + text + "\n");
}

std::string Shown(const std::wstring& text) {
  // Despite its name the helper takes the target code page, here UTF-8.
  return AnsiFromWide(text, CP_UTF8);
}

std::string ShownAnsi(const std::string& ansi) {
  return Shown(WideFromAnsi(ansi));
}

std::string AnsiOf(const std::string& shown) {
  return AnsiFromWide(WideFromAnsi(shown, CP_UTF8));
}

std::string Counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string SystemWords(DWORD code) {
  // The text has to become UTF-8 here because Put decodes whatever it gets as UTF-8.
  return ShownAnsi(pw::parent::SystemMessage(code));
}

}  // namespace pwdrive
