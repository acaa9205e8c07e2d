// The name of the new file Optimize writes beside the output: the forms it takes by the length and
// shape of the output's path, the directory part found by characters of a double-byte code page,
// and Optimize itself on real paths up to the 259 bytes of a Windows ANSI file call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "mp4/editor.h"
#include "mp4/temp_name.h"
#include "platform/files.h"
#include "tests/fakes/fake_files.h"
#include "tests/unit/mp4_support.h"

namespace pw::mp4test {
namespace {

using ::testing::ElementsAre;

constexpr std::size_t kLimit = 259;

// The real files, recording the names passed to CreateTemporary and Replace; with cp932, the lead
// bytes are those of code page 932 (81-9F and E0-FC), as IsDBCSLeadByte gives them on a
// Japanese Windows.
fake::Files RecordingFiles(bool cp932 = false) {
  fake::Files files(fake::Files::Store::kDisk);
  if (cp932) files.UseCodePage932();
  return files;
}

// `root` and folders of at most 60 bytes, each followed by `separator`, to exactly `length`
// bytes.
std::string Directory(const std::string& root, std::size_t length, char separator = '\\') {
  std::string dir = root;
  for (char letter = 'a'; dir.size() < length; ++letter) {
    std::size_t left = length - dir.size();
    std::size_t folder = std::min<std::size_t>(60, left - 1);
    if (left - folder - 1 == 1) --folder;  // no room would be left for a folder of one byte
    dir += std::string(folder, letter) + separator;
  }
  return dir;
}

// ---------------------------------------------------------------------------------------------
// The forms of the name

TEST(Mp4TempName, FitsTheLimitInTheOutputsDirectory) {
  struct Try {
    int n;
    std::string name;  // "" when no name of that try fits
  };
  struct Case {
    const char* shape;
    std::string path;
    std::size_t directory;  // bytes of the path that name its directory
    std::vector<Try> tries;
  };
  const std::string d240 = Directory("C:\\", 240);
  const std::string d251 = Directory("C:\\", 251);
  const std::string d258 = Directory("C:\\", 258);
  const std::string d259 = Directory("C:\\", 259);
  const std::string slashes = Directory("/srv/", 250, '/');
  const std::vector<Case> cases = {
      {"fits as today", "C:\\Music\\song.m4a", 9, {{0, "C:\\Music\\song.m4a.pw0.tmp"}}},
      {"251 bytes: today's form just fits, until n has two digits",
       d240 + "song-01.m4a",
       240,
       {{0, d240 + "song-01.m4a.pw0.tmp"},
        {9, d240 + "song-01.m4a.pw9.tmp"},
        {10, d240 + "~pw10.tmp"}}},
      {"252 bytes: too long for today's form",
       d240 + "song-012.m4a",
       240,
       {{0, d240 + "~pw0.tmp"}, {99, d240 + "~pw99.tmp"}}},
      {"259 bytes, 8-byte name",
       d251 + "song.m4a",
       251,
       {{0, d251 + "~pw0.tmp"}, {9, d251 + "~pw9.tmp"}, {10, d251 + "a"}, {99, d251 + "2r"}}},
      {"259 bytes, 1-byte name: 36 one-digit names",
       d258 + "a",
       258,
       {{0, d258 + "0"}, {35, d258 + "z"}, {36, ""}}},
      {"relative, short", "song.m4a", 0, {{0, "song.m4a.pw0.tmp"}}},
      {"relative, 255 bytes", std::string(251, 's') + ".m4a", 0, {{0, "~pw0.tmp"}}},
      {"drive-relative", "C:" + std::string(253, 's') + ".m4a", 2, {{0, "C:~pw0.tmp"}}},
      {"forward slashes", slashes + "song.m4a", 250, {{0, slashes + "~pw0.tmp"}}},
      {"UNC",
       "\\\\server\\share\\" + std::string(240, 's') + ".m4a",
       15,
       {{0, "\\\\server\\share\\~pw0.tmp"}}},
      {"260 bytes: longer than a Windows call takes", d259 + "a", 259, {{0, ""}, {99, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    ASSERT_EQ(mp4::DirectoryLength(c.path, files::System()), c.directory);
    for (const Try& t : c.tries) {
      EXPECT_EQ(mp4::TempName(c.path, c.directory, t.n), t.name) << "try " << t.n;
    }
    // Every try: within the limit, in the output's directory, none twice. (A try may name the
    // output itself, "a" here: CreateTemporary refuses every name that exists.)
    std::set<std::string> seen;
    for (int n = 0; n < mp4::kTempNameTries; ++n) {
      std::string name = mp4::TempName(c.path, c.directory, n);
      if (name.empty()) continue;
      EXPECT_LE(name.size(), kLimit) << name;
      EXPECT_EQ(name.substr(0, c.directory), c.path.substr(0, c.directory));
      EXPECT_EQ(name.find_first_of("\\/", c.directory), std::string::npos) << name;
      EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    }
    if (c.path.size() <= kLimit) {
      EXPECT_FALSE(seen.empty()) << "the path fits, no name does";
    }
  }
}

// In code page 932 many characters end in the byte 0x5C ("\"): a path is split into directory
// and name by characters, never at such a trail byte.
TEST(Mp4TempName, TheDirectoryEndsAtASeparatorNotAtATrailByte) {
  struct Case {
    const char* shape;
    std::string path;
    std::size_t in932;   // directory bytes in code page 932
    std::size_t byByte;  // where the last byte 0x5C is, for a code page without lead bytes
  };
  const std::string hyo = "\x95\x5C";  // 表 in code page 932
  const std::vector<Case> cases = {
      {"file name ending in a trail byte 0x5C", "C:\\Music\\" + hyo, 9, 11},
      {"file name with one inside", "C:\\Music\\" + hyo + ".m4a", 9, 11},
      {"folder name ending in one", "C:\\" + hyo + "\\a.m4a", 6, 6},
      {"two such characters", "C:\\" + hyo + hyo, 3, 7},
      {"bare name", "\x83\x5C.m4a", 0, 2},  // ソ.m4a
      {"lead byte at the very end", "C:\\a\x81", 3, 3},
  };
  fake::Files cp932 = RecordingFiles(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    EXPECT_EQ(mp4::DirectoryLength(c.path, cp932), c.in932);
    EXPECT_EQ(mp4::DirectoryLength(c.path, files::System()), c.byByte);
  }
}

// ---------------------------------------------------------------------------------------------
// Optimize on real paths

// Optimize on a file at the end of nested folders, the whole path `length` bytes: the file
// ends up optimized, through a new file of the expected name that no other file had, and
// nothing else is left in its folder.
TEST(Mp4TempNameFiles, OptimizeNearTheLimitOfAWindowsPath) {
  struct Case {
    const char* shape;
    std::size_t length;
    std::string name;                // the output's file name
    bool cp932;                      // lead bytes of code page 932
    std::vector<std::string> taken;  // names of files already in the folder
    std::string temp;                // the new file's name
  };
  const std::vector<Case> cases = {
      {"240 bytes", 240, "song.m4a", false, {}, "song.m4a.pw0.tmp"},
      {"255 bytes", 255, "song.m4a", false, {}, "~pw0.tmp"},
      {"259 bytes", 259, "song.m4a", false, {"~pw0.tmp"}, "~pw1.tmp"},
      {"259 bytes, 1-byte name, which is the first try's", 259, "0", false, {"1"}, "2"},
      {"259 bytes, a name of one character ending in 0x5C", 259, "\x95\x5C", true, {}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    std::string scratch = ScratchFolder();
    ASSERT_LT(scratch.size(), 180u) << "the build folder is too deep for these paths";
    std::string dir = Directory(scratch + "/", c.length - c.name.size(), '/');
    std::filesystem::create_directories(dir);
    std::string path = dir + c.name;
    ASSERT_EQ(path.size(), c.length);
    WriteFile(path, BuildFile(HandBuilt{}));
    const Bytes before = ReadFile(path);
    std::vector<std::unique_ptr<HeldFile>> holders;
    for (const std::string& taken : c.taken) {
      WriteFile(dir + taken, "someone's " + taken);
      holders.push_back(std::make_unique<HeldFile>(dir + taken));
    }

    fake::Files fs = RecordingFiles(c.cp932);
    ASSERT_TRUE(mp4::Optimize(path.c_str(), fs));

    EXPECT_EQ(fs.created, dir + c.temp);
    for (const std::string& name : fs.names) {
      EXPECT_LE(name.size(), kLimit) << name;
      EXPECT_EQ(name.rfind(dir, 0), 0u) << name << " is not in the output's folder";
    }
    Bytes after = ReadFile(path);
    EXPECT_THAT(TopLevelTypes(after), ElementsAre("ftyp", "moov", "mdat"));
    EXPECT_TRUE(SameBytesAtOffsets(before, after));
    std::vector<std::string> left = c.taken;
    left.push_back(c.name);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(ListFolder(dir), left);
    for (const std::string& taken : c.taken) EXPECT_EQ(ReadFile(dir + taken), "someone's " + taken);
  }
}

// A bare file name: the new file is made in the current directory.
TEST(Mp4TempNameFiles, OptimizeARelativePath) {
  std::string dir = ScratchFolder();
  const std::string name = std::string(251, 's') + ".m4a";
  WriteFile(dir + "/" + name, BuildFile(HandBuilt{}));
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  fake::Files fs = RecordingFiles();
  bool optimized = mp4::Optimize(name.c_str(), fs);
  EXPECT_EQ(::chdir(cwd), 0);
  std::free(cwd);
  ASSERT_TRUE(optimized);
  EXPECT_EQ(fs.created, "~pw0.tmp");
  EXPECT_THAT(TopLevelTypes(ReadFile(dir + "/" + name)), ElementsAre("ftyp", "moov", "mdat"));
  EXPECT_EQ(ListFolder(dir), std::vector<std::string>{name});
}

}  // namespace
}  // namespace pw::mp4test
