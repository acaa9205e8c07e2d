// The bridge and the stand-in encoder plug-in under Wine: the audio that reaches the file and the
// tags through the plug-in. The files go to plugin_files.py (ffmpeg and mutagen), through the
// folder named by PW_PLUGIN_ARTIFACTS.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e/plugin_support.h"

namespace plugintest {
namespace {

// More than 30 seconds in chunks of mixed sizes: empty, odd, exactly one buffer, one byte over a
// buffer. Every byte reaches the plug-in in order (a chunk over one buffer may arrive in pieces
// of at most one buffer); plugin_files.py decodes the file with ffmpeg and compares.
TEST_F(PluginTest, LongToneInMixedChunksReachesThePlugin) {
  std::string dir = pwtest::PreparePluginDirectory("plugin-tone");
  std::string out = dir + "\\tone.m4a";
  const std::string tone = pwtest::Tone(31.0);
  ASSERT_EQ(tone.size() % 4, 0u);
  std::vector<size_t> sizes = {
      0, 1, 3, pw::kChunkBufferSize, 7, pw::kChunkBufferSize + 1, 4093, 0, pw::kChunkBufferSize - 1,
      2};
  size_t sent = 0;
  for (size_t s : sizes) sent += s;
  for (size_t piece = 100003; sent < tone.size(); sent += piece)
    sizes.push_back(std::min(piece, tone.size() - sent));
  std::vector<std::string> chunks;
  size_t at = 0;
  for (size_t s : sizes) {
    chunks.push_back(tone.substr(at, s));
    at += s;
  }
  ASSERT_EQ(at, tone.size());

  pwtest::Bridge bridge;
  BridgeOptions options = pwtest::WithPlugin(logPath_);
  options.timeoutMs = 120000;
  ASSERT_TRUE(bridge.Start(options));
  ASSERT_TRUE(bridge.SendInPieces(EncodeInput(out, chunks), 65521));
  bridge.CloseInput();
  std::string output = bridge.ReceiveRest(60000);
  ASSERT_TRUE(bridge.Wait(120000));
  EXPECT_EQ(output, pwtest::kReadyAndAck);
  EXPECT_EQ(bridge.ExitCode(), kExitSuccess);

  PluginLog log = pwtest::ReadPluginLog(logPath_);
  EXPECT_TRUE(log.Faults().empty()) << Join(log.Faults());
  // Each chunk up to one buffer arrives as one WritePcm of its length; a longer one as a run of
  // non-empty pieces of at most one buffer that add up to it.
  std::vector<uint32_t> writes = log.Writes();
  size_t w = 0;
  for (size_t s : sizes) {
    SCOPED_TRACE("chunk of " + std::to_string(s) + " bytes, write " + std::to_string(w));
    if (s <= pw::kChunkBufferSize) {
      ASSERT_LT(w, writes.size());
      EXPECT_EQ(writes[w++], s);
      continue;
    }
    size_t total = 0;
    while (total < s && w < writes.size()) {
      EXPECT_GT(writes[w], 0u);
      EXPECT_LE(writes[w], pw::kChunkBufferSize);
      total += writes[w++];
    }
    EXPECT_EQ(total, s);
  }
  EXPECT_EQ(w, writes.size());
  const std::string stored = "stored frames=" + std::to_string(tone.size() / 4) + " ";
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [&](const std::string& line) {
                            return line.rfind(stored, 0) == 0 && line.size() > 13 &&
                                   line.compare(line.size() - 13, 13, " dropped=0 ok") == 0;
                          }),
            1)
      << Join(log.lines);
  HandOverAudio("tone", out, tone);
}

// ---- tags through the plug-in ----

// Which calls reach ITextTags and ITrackNumber, between Start and the first chunk.
TEST_F(PluginTest, TagsReachThePlugin) {
  const std::string title = "Caf\xE9";  // é in the ANSI code page
  const std::string utf8Title = AnsiToUtf8(title);
  if (GetACP() == 1252) {
    ASSERT_EQ(utf8Title, "Caf\xC3\xA9");
  }
  Tags all;
  all.texts = {{"Title", title},
               {"Artist", "Art \xC4rger"},
               {"Album", "Album"},
               {"Year", "1999"},
               {"Category", "Jazz"}};
  all.number = 5;
  Tags emptyTitle = all;
  emptyTitle.texts[0].second = "";
  emptyTitle.number = 1;
  Tags noNumber = all;
  noNumber.number = 0;

  const std::vector<std::string> utf8Calls = {
      "SetTitle " + Hex(utf8Title), "SetArtist " + Hex(AnsiToUtf8("Art \xC4rger")),
      "SetAlbum " + Hex("Album"),   "SetYear " + Hex("1999"),
      "SetCategory " + Hex("Jazz"), "SetTrackNumber 4"};
  const std::vector<std::string> ansiCalls = {
      "SetTitle " + Hex(title), "SetArtist " + Hex("Art \xC4rger"), "SetAlbum " + Hex("Album"),
      "SetYear " + Hex("1999"), "SetCategory " + Hex("Jazz"),       "SetTrackNumber 4"};

  struct Case {
    const char* name;
    const char* file;
    uint8_t flag;
    Tags tags;
    std::vector<std::string> calls;
  } cases[] = {
      {"upper-case .M4A: UTF-8", "tags.M4A", 1, all, utf8Calls},
      {".mp4: the ANSI bytes", "tags.mp4", 1, all, ansiCalls},
      {"empty title, number 1",
       "tags.m4a",
       2,
       emptyTitle,
       {utf8Calls[1], utf8Calls[2], utf8Calls[3], utf8Calls[4], "SetTrackNumber 0"}},
      {"number 0", "tags.m4a", 1, noNumber,
       std::vector<std::string>(utf8Calls.begin(), utf8Calls.end() - 1)},
      {"tags flag 0", "tags.m4a", 0, all, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = pwtest::PreparePluginDirectory("plugin-tags");
    std::string log = pwtest::MakeTempDir("plugin-tagslog") + "\\aac.log";
    std::string out = dir + "\\" + c.file;
    PluginRun run = RunWithPlugin(EncodeInput(out, {pwtest::Tone(0.2)}, pwtest::FinishCommand(),
                                              c.flag, pwtest::TagBlock(c.tags)),
                                  log, pwtest::WithPlugin(log));
    ExpectFinished(run);
    EXPECT_EQ(run.log.Between("Start", {"WritePcm", "Stop"}), c.calls) << Join(run.log.Calls());
    // Nothing reaches the tag interfaces at any other time.
    size_t tagCalls = 0;
    for (const char* name :
         {"SetTitle", "SetArtist", "SetAlbum", "SetYear", "SetCategory", "SetTrackNumber"})
      tagCalls += run.log.Named(name).size();
    EXPECT_EQ(tagCalls, c.calls.size());
  }

  // mutagen reads the title and the track number of the first case back, and the audio still
  // decodes after the bridge has added its own items and moved the movie box (plugin_files.py).
  std::string dir = pwtest::PreparePluginDirectory("plugin-mutagen");
  std::string out = dir + "\\mutagen.M4A";
  const std::string tone = pwtest::Tone(0.5);
  PluginRun run =
      RunWithPlugin(EncodeInput(out, {tone}, pwtest::FinishCommand(), 1, pwtest::TagBlock(all)),
                    logPath_, pwtest::WithPlugin(logPath_));
  ExpectFinished(run);
  HandOverAudio("tags", out, tone);
  HandOver("tags", out, "tags " + Hex(utf8Title) + " 5");
}

// The artifacts of an earlier run must not pass for this run's: the manifest starts empty.
class ArtifactsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { pwtest::FreshArtifactsDir(kArtifactsVariable); }
};
::testing::Environment* const g_artifacts =
    ::testing::AddGlobalTestEnvironment(new ArtifactsEnvironment);

}  // namespace
}  // namespace plugintest
