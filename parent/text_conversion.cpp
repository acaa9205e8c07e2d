/*
 * Converts in two calls, one to measure and one to fill; a failed measurement yields an empty
 * string, just as empty input does.
 */
#include "parent/text_conversion.h"

namespace pw::parent {

std::wstring WideFromAnsi(const std::string& text, UINT codePage) {
  // The Windows call rejects a length of 0, so empty text returns first.
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  int n = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), length, &out[0], n);
  return out;
}

std::string AnsiFromWide(const std::wstring& text, UINT codePage, bool* lossy) {
  if (lossy) *lossy = false;
  if (text.empty()) return std::string();
  // The UTF-8 code page takes no default character; nothing is lost there anyway.
  const bool strict = codePage != CP_UTF8 && lossy != nullptr;
  // Without this flag a character may turn into a lookalike and usedDefault stay FALSE; with it,
  // the default character replaces it and the loss is reported.
  const DWORD flags = strict ? WC_NO_BEST_FIT_CHARS : 0;
  const int length = static_cast<int>(text.size());
  BOOL usedDefault = FALSE;
  BOOL* used = strict ? &usedDefault : nullptr;
  int n = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, used);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(codePage, flags, text.data(), length, &out[0], n, nullptr, used);
  if (lossy) *lossy = usedDefault != FALSE;
  return out;
}

}  // namespace pw::parent
