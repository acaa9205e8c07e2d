// The bridge and the stand-in encoder plug-in under Wine: the call order of an encoder run and of
// configuration mode, the host object as the plug-in's own checks see it, cancel, results and
// cells the bridge ignores, and interfaces the plug-in leaves out.
#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e/plugin_support.h"

namespace plugintest {
namespace {

// Open in its order, then the chunks, Stop and NERO_PLUGIN_ReadyToFinish; the host object passes
// every check of the plug-in on the bridge's thread and on the plug-in's own.
TEST_F(PluginTest, EncodingCallOrderAndHostChecks) {
  std::string dir = pwtest::PreparePluginDirectory("plugin-order");
  std::string out = dir + "\\order.m4a";
  std::string tone = pwtest::Tone(0.3);
  PluginRun run = RunWithPlugin(EncodeInput(out, {tone.substr(0, 1000), "", tone.substr(1000)}),
                                logPath_, pwtest::WithPlugin(logPath_));
  ExpectFinished(run);
  std::vector<std::string> expected =
      Concat(SetupCalls(dir, out),
             {"WritePcm 1000", "WritePcm 0", "WritePcm " + std::to_string(tone.size() - 1000),
              "Stop", "ReadyToFinish"});
  EXPECT_EQ(ComparableCalls(run.log), expected) << Join(run.log.Calls());
  EXPECT_TRUE(run.log.Has("hostcheck thread=main ok"));
  EXPECT_TRUE(run.log.Has("hostcheck thread=worker ok"));
  EXPECT_TRUE(run.log.Has("retained format=ok path=ok"));
}

// Configuration mode: the whole setup with "Config" as the path, then Configure and EndSettings,
// never Stop or NERO_PLUGIN_ReadyToFinish; status 0, nothing more on the pipe, exit 0.
TEST_F(PluginTest, ConfigurationCallOrder) {
  std::string dir = pwtest::PreparePluginDirectory("plugin-config");
  PluginRun run = RunWithPlugin(pwtest::ConfigRequest(), logPath_, pwtest::WithPlugin(logPath_));
  EXPECT_TRUE(run.result.finished);
  EXPECT_EQ(run.result.output, pwtest::kReady);
  EXPECT_EQ(run.result.exitCode, kExitSuccess);
  EXPECT_TRUE(run.result.boxes.empty());
  EXPECT_TRUE(run.log.Faults().empty()) << Join(run.log.Faults());
  EXPECT_EQ(ComparableCalls(run.log),
            Concat(SetupCalls(dir, "Config"), {"Configure", "EndSettings"}))
      << Join(run.log.Calls());
  EXPECT_TRUE(run.log.Has("hostcheck thread=main ok"));
  EXPECT_TRUE(run.log.Has("hostcheck thread=worker ok"));
}

// Finish with no chunk at all still stops the encoder and calls NERO_PLUGIN_ReadyToFinish.
TEST_F(PluginTest, FinishWithoutChunks) {
  std::string dir = pwtest::PreparePluginDirectory("plugin-nochunk");
  std::string out = dir + "\\empty.m4a";
  PluginRun run = RunWithPlugin(EncodeInput(out, {}), logPath_, pwtest::WithPlugin(logPath_));
  ExpectFinished(run);
  EXPECT_EQ(ComparableCalls(run.log), Concat(SetupCalls(dir, out), {"Stop", "ReadyToFinish"}))
      << Join(run.log.Calls());
}

// Cancel: Stop and NERO_PLUGIN_ReadyToFinish, then the file is deleted (the plug-in keeps it
// open, without delete sharing, until NERO_PLUGIN_ReadyToFinish, so an earlier deletion fails
// and leaves the file), then the acknowledgement byte: the file is gone by the time the byte
// arrives. That last check can only catch a bridge that acknowledges well before it deletes;
// the exact order is the native run_bridge tests' business. Exit -1.
TEST_F(PluginTest, CancelEndsEncoderBeforeDeletingAndDeletesBeforeAcknowledging) {
  std::string dir = pwtest::PreparePluginDirectory("plugin-cancel");
  std::string out = dir + "\\cancelled.m4a";
  std::string tone = pwtest::Tone(1.0);
  pwtest::Bridge bridge;
  ASSERT_TRUE(bridge.Start(pwtest::WithPlugin(logPath_)));
  ASSERT_TRUE(bridge.Send(
      EncodeInput(out, {tone.substr(0, 4000), tone.substr(4000)}, pwtest::CancelCommand())));
  EXPECT_EQ(bridge.Receive(1), pwtest::kReady);
  EXPECT_EQ(bridge.Receive(1), pwtest::kAcknowledged);
  EXPECT_FALSE(pwtest::FileExists(out)) << "the output file is still there at the acknowledgement";
  bridge.CloseInput();
  ASSERT_TRUE(bridge.Wait());
  EXPECT_EQ(bridge.ExitCode(), kExitFailure);
  EXPECT_TRUE(bridge.MessageBoxes().empty());
  EXPECT_FALSE(pwtest::FileExists(out));

  PluginLog log = pwtest::ReadPluginLog(logPath_);
  EXPECT_TRUE(log.Faults().empty()) << Join(log.Faults());
  std::vector<std::string> calls = log.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"Stop", "ReadyToFinish"}));
  std::vector<std::string> deletes = pwtest::TracedWith(bridge, "DeleteFileA", "cancelled.m4a");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_TRUE(PassesString(deletes[0], out)) << deletes[0];
}

// Whatever the plug-in returns and writes into the status and write cells, the bridge makes the
// same calls: a run with every method failing looks like a clean one.
TEST_F(PluginTest, PluginResultsAndCellsAreIgnored) {
  std::string tone = pwtest::Tone(0.2);
  std::vector<std::vector<std::string>> runs;
  for (const char* options : {"", "fail"}) {
    SCOPED_TRACE(std::string("PWAAC_OPTIONS=") + options);
    pwtest::PreparePluginDirectory("plugin-fail");
    std::string log = pwtest::MakeTempDir("plugin-faillog") + "\\aac.log";
    Tags tags;
    tags.texts = {{"Title", "T"}, {"Year", "2001"}};
    tags.number = 2;
    PluginRun run = RunWithPlugin(EncodeInput("same.m4a", {tone.substr(0, 402), tone.substr(402)},
                                              pwtest::FinishCommand(), 1, pwtest::TagBlock(tags)),
                                  log, pwtest::WithPlugin(log, options));
    ExpectFinished(run);
    std::vector<std::string> calls = run.log.Calls();
    calls.erase(calls.begin());  // GetPrimaryAudioObject names the directory, which differs
    runs.push_back(calls);
  }
  EXPECT_EQ(runs[1], runs[0]) << "clean run:\n"
                              << Join(runs[0]) << "failing run:\n"
                              << Join(runs[1]);
}

// A plug-in that leaves an interface out: only the calls through it are skipped. Without
// IEncodeControl the path and every chunk still arrive and NERO_PLUGIN_ReadyToFinish is called.
TEST_F(PluginTest, MissingInterfaceSkipsOnlyItsCalls) {
  struct Case {
    const char* option;
    const char* iid;
    std::vector<std::string> skipped;
  } cases[] = {
      {"no-control", kControlIid, {"Start", "Stop"}},
      {"no-outputfile", kOutputFileIid, {"SetOutputPath"}},
      {"no-input", kInputIid, {"WritePcm"}},
      {"no-texttags", kTextTagsIid, {"SetTitle", "SetArtist"}},
      {"no-tracknumber", kTrackNumberIid, {"SetTrackNumber"}},
  };
  std::string tone = pwtest::Tone(1.0);
  Tags tags;
  tags.texts = {{"Title", "Name"}, {"Artist", "Someone"}};
  tags.number = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::string dir = pwtest::PreparePluginDirectory("plugin-missing");
    std::string log = pwtest::MakeTempDir("plugin-missinglog") + "\\aac.log";
    std::string out = dir + "\\missing.m4a";
    std::vector<std::string> chunks = {tone.substr(0, 1001), tone.substr(1001, 99999),
                                       tone.substr(101000)};
    PluginRun run =
        RunWithPlugin(EncodeInput(out, chunks, pwtest::FinishCommand(), 1, pwtest::TagBlock(tags)),
                      log, pwtest::WithPlugin(log, c.option));
    if (std::string(c.option) == "no-outputfile") {
      // Given no path, the plug-in made no file: the finish is acknowledged, but the run made
      // nothing, and ends with -1.
      EXPECT_EQ(run.result.output, pwtest::kReadyAndAck);
      EXPECT_EQ(run.result.exitCode, kExitFailure);
      EXPECT_FALSE(pwtest::FileExists(out));
    } else {
      ExpectFinished(run);
    }

    std::vector<std::string> expected = SetupCalls(dir, out);
    expected.insert(expected.end(),
                    {"SetTitle " + Hex("Name"), "SetArtist " + Hex("Someone"), "SetTrackNumber 2"});
    for (const std::string& chunk : chunks)
      expected.push_back("WritePcm " + std::to_string(chunk.size()));
    expected.insert(expected.end(), {"Stop", "ReadyToFinish"});
    for (std::string& call : expected)
      if (call == std::string("QueryInterface instance ") + c.iid + " ok")
        call = std::string("QueryInterface instance ") + c.iid + " none";
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [&](const std::string& call) {
                                    std::string name = call.substr(0, call.find(' '));
                                    return std::find(c.skipped.begin(), c.skipped.end(), name) !=
                                           c.skipped.end();
                                  }),
                   expected.end());
    EXPECT_EQ(ComparableCalls(run.log), expected) << Join(run.log.Calls());

    if (std::string(c.option) == "no-control") HandOverAudio("nocontrol", out, tone);
  }
}

}  // namespace
}  // namespace plugintest
