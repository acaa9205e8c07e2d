// The name of the new file that Optimize writes beside the output before it takes the output's
// place: in the output's directory (so the final rename stays on one volume), never longer than
// a Windows file call with an ANSI name takes, and never the name of a file that exists.
#pragma once

#include <cstddef>
#include <string>

#include "platform/files.h"

namespace pw::mp4 {

class FirstFailure;

// The longest path an ANSI file call of Windows takes: MAX_PATH (260) less the terminating zero.
constexpr std::size_t kMaxFileCallPathBytes = 259;
// Names tried before Optimize gives up. Below 100, the base-36 form has at most two digits, so
// no name tried is a device name such as "CON" or "COM1".
constexpr int kTempNameTries = 100;

// How many bytes at the start of path name its directory: up to and including the last '\' or
// '/', or the colon of a drive ("C:name.m4a"); 0 for a bare file name, which lives in the
// current directory. The path is walked by characters (fs.IsLeadByte), so the second byte of a
// double-byte character, which can be 0x5C ('\'), is never taken for a separator.
std::size_t DirectoryLength(const std::string& path, files::FileApi& fs);

// Try number n (0 <= n < kTempNameTries), in the first of these forms that fits
// kMaxFileCallPathBytes:
//   <path>.pw<n>.tmp      the output's own name with a suffix;
//   <directory>~pw<n>.tmp a short name beside it;
//   <directory><n>        n in base 36 (0-9, a-z): no longer than the output's own name while
//                         n has no more digits than that name has bytes, so it fits whenever
//                         the output's path does.
// Empty when none fits.
std::string TempName(const std::string& path, std::size_t directoryLength, int n);

// Removes the files of the first two forms above, for every try, that nobody holds open
// (files::FileApi::RemoveUnheld): new files of a rewrite that was killed before their delete mark
// was set or after it was cleared. Never a file of the third form, whose short name another
// program may have chosen too. How many it removed.
int RemoveStaleTemporaryFiles(files::FileApi& fs, const std::string& path);

// Creates the first try whose name no file has (files::FileApi::CreateTemporary fails for a name
// that exists, so no file is ever opened that this call did not make) and stores its name in
// *tempPath; kNoFile, with `failure` saying why, when every try failed.
files::FileHandle CreateTempBeside(files::FileApi& fs, const std::string& path,
                                   std::string* tempPath, FirstFailure& failure);

}  // namespace pw::mp4
