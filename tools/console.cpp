#include "tools/console.h"

#include <cstdarg>
#include <cstdio>

#include "parent/bridge_process.h"

namespace pwdrive {

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

void Complain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("pwdrive: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

std::string Shown(const std::wstring& text) {
  return pw::parent::AnsiFromWide(text);
}

}  // namespace pwdrive
