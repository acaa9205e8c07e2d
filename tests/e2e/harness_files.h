// The Windows-side tests' files and texts: where the programs are, a fresh folder for each test,
// whole files in and out, folder listings, the folders for the Linux-side checks, and the text
// helpers the tests print and compare with.
#pragma once

#include <string>
#include <vector>

namespace pwtest {

std::string BinDir();      // directory of the running test exe (= <build>/bin), no trailing '\'
std::string BridgePath();  // BinDir() + "\\pipewright.exe", or the bridge named in PW_BRIDGE_EXE
std::string MakeTempDir(const std::string& tag);  // a fresh, empty Windows directory for one test

std::string ReadFileBytes(const std::string& path);  // empty when it cannot be read
// The file's lines, split at '\n' (a last line without one counts too).
std::vector<std::string> ReadLines(const std::string& path);
bool FileExists(const std::string& path);
unsigned long long FileSize(const std::string& path);  // 0 when there is no such file
bool CopyFileTo(const std::string& from, const std::string& to);
bool WriteFileBytes(const std::string& path, const std::string& bytes);  // created or replaced
// The names in a folder, "." and ".." left out, in the order the system gives them.
std::vector<std::string> FolderContents(const std::string& dir);

// Text helpers
std::string Hex(const std::string& bytes);        // two lower-case hex digits a byte
std::string Lower(std::string text);              // ASCII letters to lower case
std::string AnsiToUtf8(const std::string& ansi);  // system code page to UTF-8, by Windows itself
// Each line indented by two spaces and ended, for a failure message.
std::string Join(const std::vector<std::string>& lines);

// The folder the ctest command names in the environment variable `variable`, where a test
// leaves files for a Linux-side check. Empty when the variable is not set.
std::string ArtifactsDir(const char* variable);
// The same folder, made (with its parents) and without an earlier run's manifest.txt, so an
// earlier run's files cannot pass for this one's. Empty when the variable is not set.
std::string FreshArtifactsDir(const char* variable);
// Adds one line (its line break added here) to manifest.txt in that folder; false when the
// manifest cannot be written.
bool AddToManifest(const std::string& dir, const std::string& line);

}  // namespace pwtest
