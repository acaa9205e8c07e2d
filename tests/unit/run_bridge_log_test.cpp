// RunBridge with the run log on and off, every part real over the fakes of tests/fakes: what a
// run writes into the log, that nothing per chunk reaches it, that it holds no audio and no tag
// text, and that a run without it, or with a file that cannot be opened, does exactly what it
// did before: the same calls, answers, exit code and file, and no clock read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_bridge.h"
#include "parent/records.h"
#include "plugin/plugin_locator.h"
#include "runlog/run_log.h"
#include "tags/tag_keys.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_plugin.h"
#include "tests/fakes/fake_quillcore.h"
#include "tests/fakes/fake_system.h"
#include "tests/unit/mp4_support.h"

namespace pw {
namespace {

using ::testing::HasSubstr;
using namespace pw::parent;

constexpr char kLogPath[] = "C:\\logs\\pipewright.log";
const std::string kLibrary = "\\aac.dll";

class RunBridgeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runlog::CloseForTesting();
    fake::ResetLog();
    fake::ResetSystem();
    fake::ResetQuillcore();
    fake::ResetPlugin();
    PluginLocator::ResetForTesting();
    fake::InstallPlugin(kLibrary);
    fake::Plugin().writeMp4AtStop = true;
    fake::Quillcore().texts = {{tagkey::kTitle, "Secret Title"},
                               {tagkey::kAlbumArtist, "Secret Artist"},
                               {tagkey::kComment, "Secret comment"}};
    fake::Quillcore().numbers = {{tagkey::kNumber, 7}};
    path_ = mp4test::ScratchFolder() + "/song.m4a";
  }
  void TearDown() override { runlog::CloseForTesting(); }

  std::int32_t Run(const std::string& input, bool log = true) {
    if (log) fake::System().environment[runlog::kVariable] = kLogPath;
    fake::System().input = input;
    return RunBridge("1a4 1b0");
  }

  // The log's lines without their prefix ("pipewright[4242] +0.012s ").
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    const std::string& text = fake::System().appended[kLogPath];
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      EXPECT_EQ(line.rfind("pipewright[4242] +", 0), 0u) << line;
      lines.push_back(line.substr(line.find("s ") + 2));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
  // The first line that starts with `prefix`; "" when none does.
  static std::string Starting(const std::string& prefix) {
    for (const std::string& line : Lines()) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }

  std::string path_;
};

TEST_F(RunBridgeLogTest, AGoodRunSaysEveryStepOnceAndNothingOfTheAudioOrTheTags) {
  const std::string pcm(1000, 'Q');
  ASSERT_EQ(
      Run(Request(path_, 1, "tag-block") + PcmCommand(pcm) + PcmCommand(pcm) + FinishCommand()), 0);
  const std::vector<std::string> starts = {
      "start: pipewright ",
      "link: read handle 0x1A4, write handle 0x1B0",
      "request: path record \"" + path_ + "\" (",
      "request: tags flag 1 (tags on), tag block 9 bytes",
      "plug-in: registry HKLM\\Software\\ahead\\shared, value AudioPlugIn: the value is missing",
      "plug-in: loading \"\\aac.dll\"",
      "plug-in: loaded, with both exports",
      "encoder: set up and started",
      "status byte 0 (ready) sent",
      "plug-in tags (UTF-8: the path ends in .m4a): Title 12 bytes, Artist none,",
      "audio: 2 chunks, 2000 bytes, largest 1000 bytes; in the plug-in's Write ",
      "finish: the encoder has ended",
      "acknowledgement byte sent",
      "tag step: opening \"" + path_ + "\"",
      "tag step: AlbumArtist set (13 bytes), URL skipped (not in the tag set), Copyright skipped",
      "tag step: the movie box is written back",
      "tag step: the file is rewritten with the movie box first",
      "end: exit code 0: finished",
  };
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), starts.size()) << testing::PrintToString(lines);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
  }
  const std::string& text = fake::System().appended[kLogPath];
  EXPECT_EQ(text.find("Secret"), std::string::npos) << "tag text in the log";
  EXPECT_EQ(text.find("QQQQ"), std::string::npos) << "audio in the log";
}

// The audio is counted in memory: a run of many chunks writes as many lines, in as many writes,
// as a run of one.
TEST_F(RunBridgeLogTest, NothingPerChunkReachesTheLog) {
  std::uint32_t appends[2] = {};
  std::size_t lines[2] = {};
  const int chunks[2] = {1, 500};
  for (int run = 0; run < 2; ++run) {
    SetUp();
    std::string input = Request(path_, 0, "");
    for (int i = 0; i < chunks[run]; ++i) input += PcmCommand(std::string(64, 'x'));
    ASSERT_EQ(Run(input + FinishCommand()), 0);
    appends[run] = fake::System().appendCalls;
    lines[run] = Lines().size();
  }
  EXPECT_EQ(appends[0], appends[1]);
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_THAT(Starting("audio: "), HasSubstr("audio: 500 chunks, 32000 bytes, largest 64 bytes"));
}

// Without the variable, and with a file that cannot be opened, the bridge makes the same calls in
// the same order, gives the same answers and exit code and leaves the same file as before the log
// existed; it reads no clock. With the log on, only the log's own calls come in addition.
TEST_F(RunBridgeLogTest, OffOrUnopenableTheRunIsExactlyAsWithoutTheLog) {
  struct Outcome {
    std::int32_t code;
    std::string answers;
    std::vector<std::string> calls;
    std::vector<std::uint32_t> writes;
    std::string file;
    std::uint64_t clockMoved;
  };
  auto run = [this](int how) {
    SetUp();
    if (how == 1) fake::System().unopenable.push_back(kLogPath);
    const std::uint64_t clock = fake::System().clockUs;
    Outcome o;
    o.code = Run(Request(path_, 1, "block") + PcmCommand("abcd") + U32(9) + PcmCommand("ef") +
                     FinishCommand(),
                 how != 0);
    o.answers = fake::System().output;
    for (const std::string& e : fake::Events()) {
      if (e.rfind("OpenForAppending ", 0) != 0) o.calls.push_back(e);
    }
    o.writes = fake::Plugin().writeLengths;
    o.file = mp4test::ReadFile(path_);
    o.clockMoved = fake::System().clockUs - clock;
    return o;
  };
  const Outcome unset = run(0), refused = run(1), on = run(2);
  EXPECT_EQ(unset.clockMoved, 0u) << "the clock was read without the log";
  EXPECT_EQ(refused.clockMoved, 0u);
  EXPECT_GT(on.clockMoved, 0u);
  for (const Outcome* o : {&refused, &on}) {
    EXPECT_EQ(o->code, unset.code);
    EXPECT_EQ(o->answers, unset.answers);
    EXPECT_EQ(o->calls, unset.calls);
    EXPECT_EQ(o->writes, unset.writes);
    EXPECT_EQ(o->file, unset.file);
  }
  EXPECT_EQ(unset.code, 0);
  EXPECT_TRUE(fake::System().appended.count(kLogPath) == 1);
}

TEST_F(RunBridgeLogTest, TheLinesNameWhyARunEnded) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // each the start of a line the log must hold
  };
  const std::string request = Request(path_, 1, "tag-block");
  const Case cases[] = {
      {"the tag block cut short",
       request.substr(0, request.size() - 3),
       {"request: the tag block arrived short: 6 of 9 bytes",
        "message box \"Fatal Error\": \"Data transfer KEELxxx.DLL -> PIPEWRIGHT.EXE failed\"",
        "end: exit code -1 (0xFFFFFFFF): the message box was closed"}},
      {"a path record without its zero",
       std::string(261, 'a'),
       {"request: the path record holds no terminating zero"}},
      {"the pipe broken inside a chunk",
       request + U32(0) + U32(100) + std::string(40, 'z'),
       {"audio: 1 chunk, 40 bytes, largest 40 bytes; ",
        "end: exit code -1 (0xFFFFFFFF): the pipe broke before a command word"}},
      {"cancel",
       request + CancelCommand(),
       {"cancel: the encoder has ended", "cancel: the output file \"" + path_ + "\" was deleted",
        "acknowledgement byte sent", "end: exit code -1 (0xFFFFFFFF): cancelled"}},
  };
  for (const Case& c : cases) {
    SetUp();
    SCOPED_TRACE(c.name);
    Run(c.input);
    for (const std::string& want : c.lines) {
      EXPECT_NE(Starting(want), "") << want << "\n" << testing::PrintToString(Lines());
    }
  }
  SetUp();
  fake::System().removeError = 5;
  Run(request + CancelCommand());
  EXPECT_THAT(Starting("cancel: the output file"),
              HasSubstr("could not be deleted: error 5 (access denied)"));
  SetUp();
  fake::System().libraries.clear();
  EXPECT_EQ(Run(request + FinishCommand()), -1);
  EXPECT_EQ(Starting("plug-in: \"\\aac.dll\""),
            "plug-in: \"\\aac.dll\" did not load: LoadLibraryA failed with error 126 (the module "
            "was not found, or a DLL it needs)");
  EXPECT_EQ(Starting("status byte"), "status byte 1 (the plug-in did not load) sent");
}

}  // namespace
}  // namespace pw
