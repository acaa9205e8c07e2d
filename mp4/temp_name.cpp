#include "mp4/temp_name.h"

#include <utility>

namespace pw::mp4 {

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string Base36(int n) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[n % 36]);
    n /= 36;
  } while (n > 0);
  return digits;
}

}  // namespace

std::size_t DirectoryLength(const std::string& path, files::FileApi& fs) {
  std::size_t length = 0;
  std::size_t at = 0;
  while (at < path.size()) {
    const char c = path[at];
    if (fs.IsLeadByte(static_cast<std::uint8_t>(c)) && at + 1 < path.size()) {
      at += 2;  // the lead byte and its trail byte, whatever that is
      continue;
    }
    ++at;
    if (IsSeparator(c) || (c == ':' && at == 2 && IsAsciiLetter(path[0]))) length = at;
  }
  return length;
}

std::string TempName(const std::string& path, std::size_t directoryLength, int n) {
  const std::string number = std::to_string(n);
  std::string name = path + ".pw" + number + ".tmp";
  if (name.size() <= kMaxPathBytes) return name;
  const std::string directory = path.substr(0, directoryLength);
  name = directory + "~pw" + number + ".tmp";
  if (name.size() <= kMaxPathBytes) return name;
  name = directory + Base36(n);
  if (name.size() <= kMaxPathBytes) return name;
  return "";
}

files::FileHandle CreateTempBeside(files::FileApi& fs, const std::string& path,
                                   std::string* tempPath) {
  const std::size_t directoryLength = DirectoryLength(path, fs);
  for (int n = 0; n < kTempNameTries; ++n) {
    std::string name = TempName(path, directoryLength, n);
    if (name.empty()) continue;
    files::FileHandle file = fs.CreateTemporary(name.c_str());
    if (file != files::kNoFile) {
      *tempPath = std::move(name);
      return file;
    }
  }
  return files::kNoFile;
}

}  // namespace pw::mp4
