/*
 * Builds candidate names for a temporary file next to a given path, creates the first one the file
 * system accepts, and removes leftovers of earlier runs. Creation and removal both split off the
 * directory first and then walk the same try numbers, so removal arrives at the names creation
 * would have used. OwnTempName() is separate from TempName() so that removal never sees the bare
 * base-36 names.
 */
#include "mp4/temp_name.h"

#include <utility>

#include "mp4/failure.h"
#include "platform/ansi_text.h"

namespace pw::mp4 {

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Needs n >= 0. The loop body runs before the test, so 0 gives "0"; 99 gives 'r' (27) and then '2'
// in front, "2r".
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
  ansi::ForEachCharacter(
      path.data(), path.size(), [&fs](std::uint8_t byte) { return fs.IsLeadByte(byte); },
      [&](std::size_t at, std::size_t size) {
        const char c = path[at];  // a two-byte character is never a separator, whatever its end
        // A colon counts only straight after a leading drive letter. A later separator overrides
        // it: "C:a\b" gives first 2, then 4.
        if (size == 1 && (IsSeparator(c) || (c == ':' && at == 1 && IsAsciiLetter(path[0])))) {
          length = at + 1;
        }
      });
  return length;
}

namespace {

// The first two forms of try n, or "".
std::string OwnTempName(const std::string& path, std::size_t directoryLength, int n) {
  const std::string number = std::to_string(n);
  std::string name = path + ".pw" + number + ".tmp";
  // The fit depends on the digits of n: a path of 251 bytes takes ".pw7.tmp" (259), but with
  // ".pw12.tmp" it would be 260 and falls to the short form.
  if (name.size() <= kMaxFileCallPathBytes) return name;
  name = path.substr(0, directoryLength) + "~pw" + number + ".tmp";
  if (name.size() <= kMaxFileCallPathBytes) return name;
  return "";
}

}  // namespace

std::string TempName(const std::string& path, std::size_t directoryLength, int n) {
  std::string name = OwnTempName(path, directoryLength, n);
  if (!name.empty()) return name;
  name = path.substr(0, directoryLength) + Base36(n);
  // With a directory of 258 bytes, "z" (35) still fits, while "10" (36) does not.
  if (name.size() <= kMaxFileCallPathBytes) return name;
  return "";
}

int RemoveStaleTemporaryFiles(files::FileApi& fs, const std::string& path) {
  const std::size_t directoryLength = DirectoryLength(path, fs);
  int removed = 0;
  for (int n = 0; n < kTempNameTries; ++n) {
    const std::string name = OwnTempName(path, directoryLength, n);
    if (!name.empty() && fs.RemoveUnheld(name.c_str())) ++removed;
  }
  return removed;
}

files::FileHandle CreateTempBeside(files::FileApi& fs, const std::string& path,
                                   std::string* tempPath, FirstFailure& failure) {
  const std::size_t directoryLength = DirectoryLength(path, fs);
  bool tried = false;
  files::Status last = files::Status::Failed(0);
  for (int n = 0; n < kTempNameTries; ++n) {
    std::string name = TempName(path, directoryLength, n);
    if (name.empty()) continue;
    tried = true;
    files::FileHandle file = files::kNoFile;
    last = fs.CreateTemporary(name.c_str(), &file);
    // Any failure moves on to the next number, not just a name already taken. *tempPath is written
    // only on success.
    if (last) {
      *tempPath = std::move(name);
      return file;
    }
  }
  if (!tried) {
    failure.Fail(Reason::kNoTempName);
  } else {
    // Only the status of the last attempt is reported; earlier ones are overwritten.
    failure.FailFile(Reason::kTempNotCreated, last);
  }
  return files::kNoFile;
}

}  // namespace pw::mp4
