// The bridge in a double-byte ANSI code page, where the second byte of many characters is 0x5C,
// the backslash: 表 is 95 5C in code page 932 (Japanese), 許 is B3 5C in code page 950
// (Traditional Chinese). The test program runs under the Unix locale that selects the code page
// (LANG in the ctest command, see codepage.cmake), and the bridges it starts inherit it.
//
// The plug-in directory named in the registry ends in such a character, in such a character
// followed by a backslash, or in a character without a 0x5C byte: the bridge loads
// "<directory>\aac.dll" from inside that directory each time (the relay trace shows the library
// path). One encode with double-byte text in its output path and tags hands its file to
// codepage_files.py, where mutagen reads the tags back.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "wire/item_codes.h"

namespace {

using pwtest::BridgeOptions;
using pwtest::Hex;
using pwtest::Join;
using pwtest::Lower;
using pwtest::Tags;
using pwtest::TraceQuoted;

// One double-byte code page: characters as its ANSI bytes, with their UTF-8 form.
struct Text {
  std::string ansi;
  std::string utf8;
};
struct CodePage {
  unsigned acp;
  Text endsIn5C;       // second byte 0x5C
  Text endsIn5COther;  // another one, for names and tags
  Text plain;          // no byte 0x5C
};

const CodePage kCodePages[] = {
    {932,
     {"\x95\x5C", "\xE8\xA1\xA8"},   // 表
     {"\x83\x5C", "\xE3\x82\xBD"},   // ソ
     {"\x8A\xBF", "\xE6\xBC\xA2"}},  // 漢
    {950,
     {"\xB3\x5C", "\xE8\xA8\xB1"},   // 許
     {"\xA5\x5C", "\xE5\x8A\x9F"},   // 功
     {"\xA4\xA4", "\xE4\xB8\xAD"}},  // 中
};

// The code page the ctest command asked for (PW_EXPECT_ACP), or null.
const CodePage* Asked() {
  const char* asked = std::getenv("PW_EXPECT_ACP");
  for (const CodePage& page : kCodePages) {
    if (asked != nullptr && std::strtoul(asked, nullptr, 10) == page.acp) return &page;
  }
  return nullptr;
}

class CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = Asked();
    ASSERT_NE(page_, nullptr) << "PW_EXPECT_ACP names no code page of this test";
    // A missing Unix locale silently gives code page 1252: then nothing here tests anything.
    ASSERT_EQ(GetACP(), page_->acp) << "Wine did not take the code page from LANG; is the "
                                       "locale installed (scripts/install-deps.sh)?";
    // Names in one code page may not survive in another: each has a folder of its own.
    scratch_ = pwtest::MakeTempDir("codepage" + std::to_string(page_->acp));
  }
  void TearDown() override { pwtest::DeletePluginKey(); }

  // A new directory holding the stand-in plug-in as aac.dll.
  std::string PluginDirectoryNamed(const std::string& name) {
    std::string dir = scratch_ + "\\" + name;
    EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << Hex(dir);
    EXPECT_TRUE(pwtest::CopyFileTo(pwtest::BinDir() + "\\aac.dll", dir + "\\aac.dll")) << Hex(dir);
    return dir;
  }

  const CodePage* page_ = nullptr;
  std::string scratch_;
};

TEST_F(CodePageTest, PluginDirectoryEndingInATrailByteBackslashLoads) {
  struct Case {
    const char* name;
    std::string directory;
    std::string registryValue;
  } cases[] = {
      {"ends in a character whose second byte is 0x5C", page_->endsIn5C.ansi, ""},
      {"the same character and a backslash", page_->endsIn5C.ansi + "2", "\\"},
      {"ends in a character without a 0x5C byte", page_->plain.ansi, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = PluginDirectoryNamed("d" + c.directory);
    pwtest::SetPluginDirectory(dir + c.registryValue);
    std::string log = scratch_ + "\\aac" + std::to_string(&c - cases) + ".log";
    BridgeOptions options;
    options.env.push_back({"PWAAC_LOG", log});

    pwtest::Bridge bridge;
    ASSERT_TRUE(bridge.Start(options));
    ASSERT_TRUE(bridge.Send(pwtest::ConfigRequest()));
    bridge.CloseInput();
    std::string output = bridge.ReceiveRest();
    ASSERT_TRUE(bridge.Wait());
    EXPECT_EQ(output, pwtest::kReady) << "status 1: the plug-in did not load";
    EXPECT_EQ(bridge.ExitCode(), pwtest::kExitSuccess);

    // The library path is the directory, exactly one backslash, then aac.dll.
    std::vector<std::string> loads = pwtest::TracedWith(bridge, "LoadLibraryA", "aac.dll");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_NE(loads[0].find(TraceQuoted(dir + "\\aac.dll")), std::string::npos)
        << loads[0] << "\nwanted " << TraceQuoted(dir + "\\aac.dll");
    // The plug-in found that directory current, and the bridge ran in the same code page.
    std::vector<std::string> lines = pwtest::ReadLines(log);
    ASSERT_GE(lines.size(), 2u) << Join(lines);
    EXPECT_EQ(Lower(lines[1]), Lower("GetPrimaryAudioObject cwd=" + dir)) << Join(lines);
  }
}

// A file name ending in `name` in a folder below dir (folders of ASCII letters, made here),
// together `total` bytes long. The parts are kept apart: a byte 0x5C in a double-byte character
// is no separator, so the path cannot be split at its last backslash byte.
struct FolderAndFile {
  std::string folder, file;
  std::string Path() const { return folder + "\\" + file; }
};
FolderAndFile PathOfLength(const std::string& dir, const std::string& name, size_t total) {
  FolderAndFile at{dir, ""};
  while (total - at.folder.size() > name.size() + 70) {
    at.folder += "\\" + std::string(60, 'f');
    EXPECT_TRUE(CreateDirectoryA(at.folder.c_str(), nullptr)) << at.folder.size();
  }
  at.file = std::string(total - at.folder.size() - 1 - name.size(), 'n') + name;
  return at;
}

// Double-byte text in the output path, the plug-in's tags and the extra items, once in a short
// path and once in a path of 259 bytes (the longest a Windows file call with an ANSI name
// takes), where the rewrite's temporary file must still fit beside the output: the file lands
// at that path, alone in its folder, and mutagen reads every text back as the characters sent
// and finds the movie box first (codepage_files.py).
TEST_F(CodePageTest, EncodeWithDoubleByteTextInPathAndTags) {
  const Text& a = page_->endsIn5C;
  const Text& b = page_->endsIn5COther;
  const Text& c = page_->plain;
  std::string dir = PluginDirectoryNamed(a.ansi);
  pwtest::SetPluginDirectory(dir);
  const std::string name = a.ansi + b.ansi + c.ansi + ".m4a";

  Tags tags;
  tags.texts = {{"Title", a.ansi + b.ansi},
                {"Artist", c.ansi + a.ansi},
                {"Album", b.ansi},
                {"AlbumArtist", b.ansi + c.ansi},
                {"Comment", a.ansi + " " + c.ansi}};
  tags.number = 7;
  const std::string deep = dir + "\\" + b.ansi;
  ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));
  const FolderAndFile longOut = PathOfLength(deep, name, 259);
  struct Case {
    const char* copy;
    std::string out;
    std::string folder;
    std::vector<std::string> contents;  // what the output's folder holds afterwards
  } cases[] = {
      {"dbcs.m4a", dir + "\\" + name, dir, {"aac.dll", b.ansi, name}},
      {"dbcs_259.m4a", longOut.Path(), longOut.folder, {longOut.file}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.copy);
    std::string log = scratch_ + "\\" + k.copy + ".log";
    BridgeOptions options;
    options.env.push_back({"PWAAC_LOG", log});
    pwtest::RunResult run =
        pwtest::RunOnce(pwtest::Request(k.out, 1, pwtest::TagBlock(tags)) +
                            pwtest::PcmCommand(pwtest::Tone(0.3)) + pwtest::FinishCommand(),
                        options);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.output, pwtest::kReadyAndAck);
    EXPECT_EQ(run.exitCode, pwtest::kExitSuccess);
    if (k.copy == cases[1].copy) {
      ASSERT_EQ(k.out.size(), 259u);
    }
    ASSERT_TRUE(pwtest::FileExists(k.out)) << Hex(k.out);
    std::vector<std::string> contents = pwtest::FolderContents(k.folder);
    std::sort(contents.begin(), contents.end());
    std::vector<std::string> expected = k.contents;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contents, expected) << "a temporary file left beside the output?";

    std::vector<std::string> lines = pwtest::ReadLines(log);
    bool pathArrived = false;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("FAIL"), std::string::npos) << line;
      pathArrived = pathArrived || line == "SetOutputPath " + Hex(k.out);
    }
    EXPECT_TRUE(pathArrived) << Join(lines);

    std::string artifacts = pwtest::ArtifactsDir("PW_CODEPAGE_ARTIFACTS");
    if (artifacts.empty()) continue;
    ASSERT_TRUE(pwtest::CopyFileTo(k.out, artifacts + "\\" + k.copy));
    // One line a file: its name, then item=text pairs, each side in hex (items in Latin-1,
    // texts in UTF-8); the track number in decimal.
    using namespace pw::item;
    const std::pair<std::string, std::string> items[] = {{kTitle, a.utf8 + b.utf8},
                                                         {kArtist, c.utf8 + a.utf8},
                                                         {kAlbum, b.utf8},
                                                         {kAlbumArtist, b.utf8 + c.utf8},
                                                         {kComment, a.utf8 + " " + c.utf8}};
    std::string line = k.copy;
    for (const auto& item : items) line += " " + Hex(item.first) + "=" + Hex(item.second);
    line += " " + Hex(kTrack) + "=7";
    ASSERT_TRUE(pwtest::AddToManifest(artifacts, line));
  }
}

class ArtifactsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { pwtest::FreshArtifactsDir("PW_CODEPAGE_ARTIFACTS"); }
};
::testing::Environment* const g_artifacts =
    ::testing::AddGlobalTestEnvironment(new ArtifactsEnvironment);

}  // namespace
