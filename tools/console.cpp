#include "tools/console.h"

#include <cstdarg>
#include <cstdio>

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

std::string Narrow(const std::wstring& text, UINT codePage, bool* lossy) {
  if (text.empty()) {
    if (lossy) *lossy = false;
    return std::string();
  }
  BOOL usedDefault = FALSE;
  // The UTF-8 code page takes no default character; nothing is lost there anyway.
  bool strict = codePage != CP_UTF8 && lossy != nullptr;
  DWORD flags = strict ? WC_NO_BEST_FIT_CHARS : 0;
  int n = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr,
                              0, nullptr, strict ? &usedDefault : nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) {
    WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, strict ? &usedDefault : nullptr);
  }
  if (lossy) *lossy = usedDefault != FALSE;
  return out;
}

std::string Shown(const std::wstring& text) {
  return Narrow(text, CP_ACP, nullptr);
}

}  // namespace pwdrive
