// Output paths near the limit of a Windows file call with an ANSI name (259 bytes: MAX_PATH less
// the terminating zero), under Wine: a full encode through the bridge and the stand-in plug-in
// with the five extra items, to outputs of 240 to 259 bytes at the end of nested folders. Here:
// the run ends cleanly, the output's folder holds the output alone, and no path the bridge (or
// the plug-in) passed to CreateFileA or MoveFileExA was longer than 259 bytes. That last check
// reads the relay trace, because Wine is more lenient than Windows: CreateFileA takes 260 bytes
// there (and refuses 261 and more), MoveFileExA takes a new name of any length.
//
// The files then go to paths_files.py (named in PW_PATHS_ARTIFACTS), which checks from the Linux
// side that each has the top-level boxes ftyp, moov, mdat and nothing else, the five items and
// the audio sent.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

constexpr size_t kLimit = 259;
constexpr char kArtifactsVariable[] = "PW_PATHS_ARTIFACTS";

// Each text argument of the traced call as its byte count; a text Wine cut short (it writes
// "..." after the closing quote) counts as longer than any path may be. Empty when the line
// cannot be read.
std::vector<size_t> TracedTextLengths(const std::string& line) {
  std::vector<size_t> lengths;
  for (const pwtest::TraceArgument& arg : pwtest::TracedArguments(line)) {
    if (arg.hasText) lengths.push_back(arg.cut ? static_cast<size_t>(-1) : arg.text.size());
  }
  return lengths;
}

// Folders of at most 60 bytes under `base`, made, to a folder path of exactly `length` bytes.
std::string NestedFolder(const std::string& base, size_t length) {
  std::string dir = base;
  for (char letter = 'a'; dir.size() < length; ++letter) {
    size_t left = length - dir.size();
    size_t folder = left - 1 < 60 ? left - 1 : 60;
    if (left - folder - 1 == 1) --folder;  // leaves room for one more folder name
    dir += "\\" + std::string(folder, letter);
    if (!CreateDirectoryA(dir.c_str(), nullptr)) {
      ADD_FAILURE() << "cannot create " << dir << " (error " << GetLastError() << ")";
      return "";
    }
  }
  return dir;
}

TEST(LongOutputPaths, AreTaggedAndOptimizedThroughNamesWithinTheLimit) {
  struct Case {
    const char* name;
    size_t length;      // of the output's path
    size_t nameLength;  // of its file name
  };
  // 252: the first length whose output name plus ".pw0.tmp" is too long for Windows, and the
  // one where Wine takes it all the same.
  const Case cases[] = {
      {"len240", 240, 12},
      {"len252", 252, 12},
      {"len255", 255, 12},
      {"len259", 259, 12},
      {"len259-one-byte-name", 259, 1},
  };
  const std::string artifacts = pwtest::FreshArtifactsDir(kArtifactsVariable);
  ASSERT_FALSE(artifacts.empty()) << kArtifactsVariable << " is not set";
  ASSERT_FALSE(pwtest::PreparePluginDirectory("paths-plugin").empty());
  pwtest::Tags tags;
  tags.texts = {{"Title", "Long paths"},
                {"AlbumArtist", "Album artist"},
                {"URL", "http://example.invalid/long"},
                {"Copyright", "(c) 2001"},
                {"EncodedBy", "pipewright"},
                {"Comment", "a comment"}};
  const std::string tagBlock = pwtest::TagBlock(tags);
  const std::string tone = pwtest::Tone(0.5);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = NestedFolder(pwtest::MakeTempDir(std::string("paths-") + c.name),
                                         c.length - c.nameLength - 1);
    ASSERT_FALSE(dir.empty());
    const std::string file = c.nameLength == 1 ? "a" : std::string(c.nameLength - 4, 's') + ".m4a";
    const std::string path = dir + "\\" + file;
    ASSERT_EQ(path.size(), c.length);

    pwtest::Bridge bridge;
    ASSERT_TRUE(bridge.Start());
    ASSERT_TRUE(bridge.Send(pwtest::Request(path, 1, tagBlock) + pwtest::PcmCommand(tone) +
                            pwtest::FinishCommand()));
    bridge.CloseInput();
    std::string output = bridge.ReceiveRest();
    ASSERT_TRUE(bridge.Wait());
    EXPECT_EQ(output, pwtest::kReadyAndAck);
    EXPECT_EQ(bridge.ExitCode(), pwtest::kExitSuccess);
    EXPECT_TRUE(bridge.MessageBoxes().empty());

    EXPECT_EQ(pwtest::FolderContents(dir), std::vector<std::string>{file})
        << "a new file was left behind";
    size_t calls = 0;
    std::vector<std::string> tooLong;
    for (const char* function : {"kernel32.CreateFileA", "kernel32.MoveFileExA"}) {
      for (const std::string& line : bridge.TracedCalls(function)) {
        ++calls;
        const std::vector<size_t> lengths = TracedTextLengths(line);
        EXPECT_FALSE(lengths.empty()) << "a call that passes no readable path: " << line;
        for (size_t length : lengths) {
          if (length > kLimit) {
            tooLong.push_back(line);
            break;
          }
        }
      }
    }
    EXPECT_GE(calls, 3u) << "the trace lacks the output's creation, the new file or the rename";
    EXPECT_TRUE(tooLong.empty()) << tooLong.size() << " of " << calls
                                 << " calls passed a path longer than Windows takes, as in\n"
                                 << (tooLong.empty() ? "" : tooLong.front());
    EXPECT_FALSE(pwtest::TracedNaming(bridge, "kernel32.MoveFileExA", path).empty())
        << "nothing took the output's place";

    const std::string name = c.name;
    ASSERT_TRUE(pwtest::CopyFileTo(path, artifacts + "\\" + name + ".m4a"));
    ASSERT_TRUE(pwtest::WriteFileBytes(artifacts + "\\" + name + ".pcm", tone));
    ASSERT_TRUE(pwtest::AddToManifest(artifacts, name + ".m4a " + name + ".pcm"));
  }
}

}  // namespace
