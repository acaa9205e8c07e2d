// pwdrive's command line: the options and their checks, and the texts of --help and --version.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "wire/tag_keys.h"

namespace pwdrive {

// A tag option and the key it has in the tag block (wire/tag_keys.h: the kind, the item).
struct TagOption {
  const wchar_t* option;
  const char* key;
};
inline constexpr TagOption kTagOptions[] = {
    {L"--title", pw::tagkey::kTitle},
    {L"--artist", pw::tagkey::kArtist},
    {L"--album", pw::tagkey::kAlbum},
    {L"--year", pw::tagkey::kYear},
    {L"--genre", pw::tagkey::kCategory},
    {L"--track", pw::tagkey::kNumber},  // a whole number from 0 to 4294967295
    {L"--album-artist", pw::tagkey::kAlbumArtist},
    {L"--url", pw::tagkey::kUrl},
    {L"--copyright", pw::tagkey::kCopyright},
    {L"--encoded-by", pw::tagkey::kEncodedBy},
    {L"--comment", pw::tagkey::kComment},
};
constexpr std::size_t kTagCount = std::size(kTagOptions);

struct Options {
  bool help = false;
  bool version = false;
  bool raw = false;
  bool noTags = false;
  bool config = false;
  bool check = false;      // --check: what is wrong with the install, without encoding
  double toneSeconds = 0;  // --tone: a sine of 440 Hz this long instead of INPUT; 0: none
  std::wstring input;
  std::wstring output;
  std::wstring bridge;
  std::wstring log;  // --log FILE: the run log, pwdrive's lines and the bridge's
  DWORD timeoutMs = 30000;
  bool haveTag[kTagCount] = {};
  std::wstring tagValue[kTagCount];  // as given; the number of --track is checked already
};

// False with *error set on a mistake in the command line (argv as CommandLineToArgvW gives it).
bool ParseOptions(int argc, wchar_t** argv, Options* o, std::string* error);

// Whether the option takes a number.
inline bool IsNumber(const TagOption& tag) {
  return pw::FindTagKey(tag.key)->kind == pw::TagKind::Number;
}

// Decimal digits only, at most `limit`.
bool ParseNumber(const std::wstring& text, std::uint64_t limit, std::uint64_t* value);

// The text of --help (at most 79 columns a line, for a console of 80), and the text of
// --version: the version and where the build came from.
extern const char kUsage[];
std::string VersionText();

}  // namespace pwdrive
