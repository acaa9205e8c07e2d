/*
 * Gives the MP4 tests their disk files, locked files, scratch folders and shell runs, and turns
 * what outside tools print into values a test can compare. Every outside tool goes through Run,
 * with paths passed through Quote, and the callers then judge the exit status and parse the
 * output. Fixture folders are made on demand under the test root and shared between test
 * processes, so their making is guarded by a lock. The last functions wrap the editor's results
 * and the offset judge as gtest assertions.
 */
#include "tests/unit/mp4_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pw::mp4test {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  // The iterator gives names in no set order, hence the sort; it throws when the folder does not
  // exist.
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The lock belongs to this open of the file, so another open conflicts with it even within the
// same process. O_CLOEXEC keeps programs started by Run from inheriting the descriptor and holding
// the lock longer.
HeldFile::HeldFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  EXPECT_GE(fd_, 0) << path;
  EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Works only inside a running test, and each call empties the folder, so a second call in one test
// removes what the first one held. Slashes in parameterized names become underscores:
// "Share/Mp4WriterFiles" starts a flat name, one per parameter.
std::string ScratchFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  fs::path folder = fs::path(PW_MP4_TEST_ROOT) / "scratch" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

std::string Quote(const std::string& path) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and reopens: it's becomes 'it'\''s'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

RunResult Run(const std::string& command) {
  RunResult result;
  // The inner sh puts the whole command, pipes and lists included, under the time limit; a command
  // that ignores the first signal is killed five seconds later.
  std::string bounded = "timeout -k 5 120 sh -c " + Quote(command) + " </dev/null";
  FILE* pipe = ::popen(bounded.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

// The folder `name` of the test root, made by the script of tests/fixtures/mp4 on first use.
std::string MadeFolder(const std::string& name, const std::string& script) {
  std::string folder = std::string(PW_MP4_TEST_ROOT) + "/" + name;
  if (!FileExists(folder + "/ready")) {
    fs::create_directories(PW_MP4_TEST_ROOT);
    // "ready" is tested again under the lock, since another process may have made the folder while
    // this one waited. The lock file lies beside the folder, which may not exist yet. Each level
    // of sh needs its own Quote.
    RunResult made = Run("flock " + Quote(folder + ".lock") + " sh -c " +
                         Quote("test -f " + Quote(folder + "/ready") + " || bash " +
                               Quote(PW_MP4_FIXTURE_DIR "/" + script) + " " + Quote(folder)));
    EXPECT_EQ(made.status, 0) << folder << " could not be made";
  }
  return folder;
}

}  // namespace

std::string FixtureFolder() {
  return MadeFolder("fixtures", "make_fixtures.sh");
}

std::string WriterFolder() {
  return MadeFolder("writers", "make_writer_files.sh");
}

std::string CopyFixture(const std::string& name, const std::string& folder) {
  std::string target = folder + "/" + name;
  fs::copy_file(FixtureFolder() + "/" + name, target, fs::copy_options::overwrite_existing);
  return target;
}

std::string DecodedAudioHash(const std::string& path) {
  RunResult r = Run("ffmpeg -v error -nostdin -i " + Quote(path) + " -map 0:a -f md5 -");
  // The output must start with "MD5="; the 32 hex digits after it are kept, without the newline.
  if (r.status != 0 || r.out.rfind("MD5=", 0) != 0) return "";
  return r.out.substr(4, 32);
}

namespace {

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  // Two digits make one byte: "a9636d74" gives A9 63 6D 74. An odd last digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace

std::multimap<std::string, std::string> MutagenItems(const std::string& path, bool* ok) {
  std::multimap<std::string, std::string> items;
  RunResult r =
      Run("/usr/bin/python3 " + Quote(PW_MP4_FIXTURE_DIR "/read_tags.py") + " " + Quote(path));
  *ok = r.status == 0;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // Both halves of the line are hex, so a tab or newline within a value cannot break the
    // parsing.
    items.emplace(FromHex(line.substr(0, tab)), FromHex(line.substr(tab + 1)));
  }
  return items;
}

std::multimap<std::string, std::string> AtomicParsleyItems(const std::string& path, bool* ok) {
  std::multimap<std::string, std::string> items;
  RunResult r = Run("AtomicParsley " + Quote(path) + " -t");
  *ok = r.status == 0;
  std::istringstream lines(r.out);
  std::string line;
  const std::string prefix = "Atom \"";
  while (std::getline(lines, line)) {
    std::size_t at = line.find(prefix);
    if (at == std::string::npos) continue;
    std::size_t close = line.find("\" contains: ", at + prefix.size());
    if (close == std::string::npos) continue;
    // In the line Atom "©cmt" contains: Café, the code lies between the prefix and the closing
    // quote, and the value starts 12 bytes after that quote. Further lines of a value lack the
    // prefix and are skipped.
    items.emplace(line.substr(at + prefix.size(), close - at - prefix.size()),
                  line.substr(close + 12));
  }
  return items;
}

::testing::AssertionResult FailedFor(const mp4::Outcome& outcome, mp4::Reason reason,
                                     const std::string& box) {
  const std::string type(mp4::TextOf(outcome.box).chars, 4);
  const bool named =
      outcome.reason != mp4::Reason::kNone && outcome.reason != mp4::Reason::kUnnamed;
  // kAnyReason is kNone itself, so passing kNone asks for some named failure, not for success.
  const bool right = reason == kAnyReason ? named : outcome.reason == reason;
  if (!right || (!box.empty() && type != box)) {
    return ::testing::AssertionFailure()
           << "the editor said \"" << mp4::ReasonText(outcome.reason) << "\" of box \""
           << (outcome.box ? type : "") << "\"; expected \""
           << (reason == kAnyReason ? "any reason" : mp4::ReasonText(reason)) << "\" of box \""
           << box << "\"";
  }
  return ::testing::AssertionSuccess();
}

ExtraItems TagStep(const TagStore& tags, const std::string& path) {
  const ExtraItems edit = Mp4ExtraTagWriter(tags, path.c_str());
  if (edit.open.done) OptimizeTaggedFile(path.c_str());
  return edit;
}

::testing::AssertionResult SameBytesAtOffsets(const Bytes& before, const Bytes& after) {
  std::string differs = OffsetsDiffer(before, after);
  if (!differs.empty()) return ::testing::AssertionFailure() << differs;
  return ::testing::AssertionSuccess() << BytesAtOffsets(after).size() << " offsets";
}

}  // namespace pw::mp4test

namespace pw::mp4 {
// Must stay in the namespace of Reason, where gtest finds it by argument-dependent lookup.
void PrintTo(Reason reason, std::ostream* out) {
  *out << "\"" << ReasonText(reason) << "\"";
}
}  // namespace pw::mp4
