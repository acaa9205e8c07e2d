// The bridge and the stand-in encoder plug-in under Wine: what the plug-in was handed outlives
// every ending of a run, for a plug-in that calls its host from a thread of its own and from its
// DllMain while the process exits.
#include <algorithm>
#include <string>

#include "gtest/gtest.h"
#include "tests/e2e/plugin_support.h"

namespace plugintest {
namespace {

// A plug-in may call the host object, and write the cells it was handed, until the process has
// ended: from a thread it starts in Start and never stops, and from DllMain when the process's
// exit unloads it, after the bridge's WinMain has returned. However a run ends, the host object,
// the format record, the path copy and the cells are still there: the exit code is the run's
// own, never an exception code, and every late call is answered as during the run.
TEST_F(PluginTest, HostAndCellsOutliveEveryEndingOfARun) {
  const std::string tone = pwtest::Tone(0.2);
  Tags tags;
  tags.texts = {{"Title", "Late"}, {"Comment", "after the acknowledgement"}};
  struct Ending {
    const char* name;
    bool config;
    std::string commands;  // after the request; the pipe closes after them
    uint32_t exitCode;
    std::string output;
  } endings[] = {
      {"configuration mode", true, "", kExitSuccess, pwtest::kReady},
      {"finish with tags", false, pwtest::PcmCommand(tone) + pwtest::FinishCommand(), 0,
       pwtest::kReadyAndAck},
      {"cancel", false, pwtest::PcmCommand(tone) + pwtest::CancelCommand(), kExitFailure,
       pwtest::kReadyAndAck},
      {"broken pipe in the command loop", false, pwtest::PcmCommand(tone), kExitFailure,
       pwtest::kReady},
  };
  for (const char* knobs : {"late-detach", "late-thread", "late-thread,late-detach"}) {
    for (const Ending& e : endings) {
      SCOPED_TRACE(std::string(e.name) + ", PWAAC_OPTIONS=" + knobs);
      std::string dir = pwtest::PreparePluginDirectory("plugin-late");
      std::string log = pwtest::MakeTempDir("plugin-latelog") + "\\aac.log";
      std::string input =
          e.config ? pwtest::ConfigRequest()
                   : pwtest::Request(dir + "\\late.m4a", 1, pwtest::TagBlock(tags)) + e.commands;
      PluginRun run = RunWithPlugin(input, log, pwtest::WithPlugin(log, knobs));
      EXPECT_TRUE(run.result.finished);
      EXPECT_EQ(run.result.exitCode, e.exitCode);
      EXPECT_EQ(run.result.output, e.output);
      EXPECT_TRUE(run.result.boxes.empty());
      EXPECT_TRUE(run.log.Faults().empty()) << Join(run.log.Faults());
      if (std::string(knobs).find("late-detach") != std::string::npos) {
        EXPECT_TRUE(run.log.Has("hostcheck thread=detach ok")) << Join(run.log.lines);
        EXPECT_TRUE(run.log.Has("retained at=detach format=ok path=ok")) << Join(run.log.lines);
      }
      if (std::string(knobs).find("late-thread") != std::string::npos) {
        EXPECT_EQ(std::count_if(run.log.lines.begin(), run.log.lines.end(),
                                [](const std::string& line) {
                                  return line.rfind("hostcheck thread=late rounds=", 0) == 0 &&
                                         line.size() > 3 &&
                                         line.compare(line.size() - 3, 3, " ok") == 0;
                                }),
                  1)
            << Join(run.log.lines);
      }
    }
  }
}

}  // namespace
}  // namespace plugintest
