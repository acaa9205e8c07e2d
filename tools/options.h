// pwdrive's command line: the options and their checks, and the texts of --help and --version.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace pwdrive {

// A tag option and the key it has in the tag block.
struct TagOption {
  const wchar_t* option;
  const char* key;
  bool number;  // a whole number from 0 to 4294967295, not a text
};
inline constexpr TagOption kTagOptions[] = {
    {L"--title", "Title", false},
    {L"--artist", "Artist", false},
    {L"--album", "Album", false},
    {L"--year", "Year", false},
    {L"--genre", "Category", false},
    {L"--track", "Number", true},
    {L"--album-artist", "AlbumArtist", false},
    {L"--url", "URL", false},
    {L"--copyright", "Copyright", false},
    {L"--encoded-by", "EncodedBy", false},
    {L"--comment", "Comment", false},
};
constexpr std::size_t kTagCount = std::size(kTagOptions);

struct Options {
  bool help = false;
  bool version = false;
  bool raw = false;
  bool noTags = false;
  bool config = false;
  std::wstring input;
  std::wstring output;
  std::wstring bridge;
  DWORD timeoutMs = 30000;
  bool haveTag[kTagCount] = {};
  std::wstring tagValue[kTagCount];  // as given; the number of --track is checked already
};

// False with *error set on a mistake in the command line (argv as CommandLineToArgvW gives it).
bool ParseOptions(int argc, wchar_t** argv, Options* o, std::string* error);

// Decimal digits only, at most `limit`.
bool ParseNumber(const std::wstring& text, std::uint64_t limit, std::uint64_t* value);

// The text of --help, and the line of --version.
extern const char kUsage[];
std::string VersionLine();

}  // namespace pwdrive
