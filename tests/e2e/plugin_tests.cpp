// The bridge and the stand-in encoder plug-in together under Wine: locating and loading the
// plug-in through the registry, the call order of an encoder run, the host object as the
// plug-in's own checks see it, the tags through the plug-in, and the audio that reaches the file.
//
// The plug-in (standins/aac) logs every call it receives; these tests read that log. The files
// it writes are checked from the Linux side by plugin_files.py (ffmpeg and mutagen): the tests
// here copy them, with what they expect of them, into the folder named by PW_PLUGIN_ARTIFACTS.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e/harness.h"

namespace {

using pwtest::AnsiToUtf8;
using pwtest::BridgeOptions;
using pwtest::Hex;
using pwtest::Join;
using pwtest::kExitFailure;
using pwtest::kExitSuccess;
using pwtest::Lower;
using pwtest::Tags;

constexpr char kArtifactsVariable[] = "PW_PLUGIN_ARTIFACTS";

// Identifiers as the plug-in's interface table gives them.
const char kFactoryIid[] = "{FC2E77B1-6278-452B-9756-7AC24E807778}";
const char kNegotiatorIid[] = "{BB980E93-637F-4373-8F7D-A8AA103CA732}";
const char kConfigIid[] = "{F50907A0-C032-4935-A3E0-832003E44F06}";
const char kInputIid[] = "{B011FB4D-3A88-4A32-BCD6-DBF0DDBFCFC0}";
const char kTextTagsIid[] = "{FB863BAF-AB38-4851-8B61-1402B27D2FA4}";
const char kTrackNumberIid[] = "{B6062833-ECE6-4716-A6EC-F96A085AAC14}";
const char kOutputFileIid[] = "{FA6A3CF1-E837-42C2-ADDC-8B5044D6848E}";
const char kControlIid[] = "{B388F5E3-94B2-40FF-BCE9-0AC8DBF551CB}";

std::string WithoutTrailingBackslash(std::string dir) {
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  return dir;
}

// Whether a trace line passes `text` as a whole string argument, written as the trace writes it
// (C-escaped) or already decoded.
bool PassesString(const std::string& line, const std::string& text) {
  std::string lower = Lower(line);
  return lower.find(Lower(pwtest::TraceQuoted(text))) != std::string::npos ||
         lower.find(Lower("\"" + text + "\"")) != std::string::npos;
}

// ---- the plug-in's log ----

struct PluginLog {
  std::vector<std::string> lines;

  // Calls start with the method name, capitalized; notes start in lower case; faults say FAIL.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const std::string& line : lines) {
      if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0])) &&
          line.find("FAIL") == std::string::npos)
        calls.push_back(line);
    }
    return calls;
  }
  std::vector<std::string> Faults() const {
    std::vector<std::string> faults;
    for (const std::string& line : lines)
      if (line.find("FAIL") != std::string::npos) faults.push_back(line);
    return faults;
  }
  std::vector<std::string> Named(const std::string& name) const {
    std::vector<std::string> found;
    for (const std::string& call : Calls())
      if (call == name || call.rfind(name + " ", 0) == 0) found.push_back(call);
    return found;
  }
  bool Has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // WritePcm byte counts, in order.
  std::vector<uint32_t> Writes() const {
    std::vector<uint32_t> counts;
    for (const std::string& call : Named("WritePcm"))
      counts.push_back(static_cast<uint32_t>(std::strtoul(call.c_str() + 9, nullptr, 10)));
    return counts;
  }
  // The calls after the first line equal to `from`, up to (not including) the first call named
  // in `until`.
  std::vector<std::string> Between(const std::string& from,
                                   const std::vector<std::string>& until) const {
    std::vector<std::string> calls = Calls(), out;
    auto it = std::find(calls.begin(), calls.end(), from);
    if (it == calls.end()) return {"<no " + from + ">"};
    for (++it; it != calls.end(); ++it) {
      std::string name = it->substr(0, it->find(' '));
      if (std::find(until.begin(), until.end(), name) != until.end()) break;
      out.push_back(*it);
    }
    return out;
  }
};

PluginLog ReadLog(const std::string& path) {
  return PluginLog{pwtest::ReadLines(path)};
}

// The setup calls of Open, in their order, with every interface offered.
std::vector<std::string> SetupCalls(const std::string& cwd, const std::string& outputPath) {
  return {
      "GetPrimaryAudioObject cwd=" + Lower(WithoutTrailingBackslash(cwd)),
      std::string("QueryInterface primary ") + kFactoryIid + " ok",
      "CreateEncoder 1",
      std::string("QueryInterface encoder ") + kNegotiatorIid + " ok",
      std::string("QueryInterface encoder ") + kConfigIid + " ok",
      "SetHost",
      "OpenInstance 44100 16 2",
      std::string("QueryInterface instance ") + kInputIid + " ok",
      std::string("QueryInterface instance ") + kTextTagsIid + " ok",
      std::string("QueryInterface instance ") + kTrackNumberIid + " ok",
      std::string("QueryInterface instance ") + kOutputFileIid + " ok",
      "SetOutputPath " + Hex(outputPath),
      std::string("QueryInterface instance ") + kControlIid + " ok",
      "Start",
  };
}

// Calls with the directory of GetPrimaryAudioObject in lower case, for comparing with
// SetupCalls (Windows paths are compared without regard to case).
std::vector<std::string> ComparableCalls(const PluginLog& log) {
  std::vector<std::string> calls = log.Calls();
  for (std::string& call : calls)
    if (call.rfind("GetPrimaryAudioObject cwd=", 0) == 0)
      call = Lower(call).replace(0, 21, "GetPrimaryAudioObject");
  return calls;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- files for the Linux-side checks ----

// Copies an output file and, for audio, the bytes sent, and records the check to make.
void HandOver(const std::string& name, const std::string& m4aPath, const std::string& check) {
  std::string dir = pwtest::ArtifactsDir(kArtifactsVariable);
  if (dir.empty()) return;
  ASSERT_TRUE(pwtest::CopyFileTo(m4aPath, dir + "\\" + name + ".m4a")) << m4aPath;
  ASSERT_TRUE(pwtest::AddToManifest(dir, check.substr(0, check.find(' ')) + " " + name + ".m4a " +
                                             check.substr(check.find(' ') + 1)));
}

void HandOverAudio(const std::string& name, const std::string& m4aPath, const std::string& pcm) {
  std::string dir = pwtest::ArtifactsDir(kArtifactsVariable);
  if (dir.empty()) return;
  ASSERT_TRUE(pwtest::WriteFileBytes(dir + "\\" + name + ".pcm", pcm));
  HandOver(name, m4aPath, "pcm " + name + ".pcm");
}

// ---- running the bridge with the plug-in ----

struct PluginRun {
  pwtest::RunResult result;
  PluginLog log;
};

BridgeOptions WithPlugin(const std::string& logPath, const std::string& pluginOptions = "") {
  BridgeOptions options;
  options.env.push_back({"PWAAC_LOG", logPath});
  if (!pluginOptions.empty()) options.env.push_back({"PWAAC_OPTIONS", pluginOptions});
  return options;
}

PluginRun RunWithPlugin(const std::string& input, const std::string& logPath,
                        BridgeOptions options) {
  PluginRun run;
  run.result = pwtest::RunOnce(input, options);
  run.log = ReadLog(logPath);
  return run;
}

std::string EncodeInput(const std::string& path, const std::vector<std::string>& chunks,
                        const std::string& end = pwtest::FinishCommand(), uint8_t tagsFlag = 0,
                        const std::string& tagBlock = "") {
  std::string input = pwtest::Request(path, tagsFlag, tagBlock);
  for (const std::string& chunk : chunks) input += pwtest::PcmCommand(chunk);
  return input + end;
}

// What every finished encoding run gives the parent, and a log free of faults with the host
// checks passed on both threads.
void ExpectFinished(const PluginRun& run) {
  EXPECT_TRUE(run.result.finished);
  EXPECT_EQ(run.result.output, pwtest::kReadyAndAck);
  EXPECT_EQ(run.result.exitCode, kExitSuccess);
  EXPECT_TRUE(run.result.boxes.empty());
  EXPECT_TRUE(run.log.Faults().empty()) << Join(run.log.Faults());
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = pwtest::MakeTempDir("plugin-scratch");
    logPath_ = scratch_ + "\\aac.log";
  }
  std::string scratch_;
  std::string logPath_;
};

// ---- locating and loading ----

// One encode of a tone to the relative name `output`: it finishes, the plug-in found `dir`
// current (where the file lands), and the bridge loaded the plug-in once, passing `library`.
void ExpectEncodeFrom(const BridgeOptions& options, const std::string& logPath,
                      const std::string& output, double seconds, const std::string& dir,
                      const std::string& library) {
  pwtest::Bridge bridge;
  ASSERT_TRUE(bridge.Start(options));
  ASSERT_TRUE(bridge.Send(EncodeInput(output, {pwtest::Tone(seconds)})));
  bridge.CloseInput();
  std::string received = bridge.ReceiveRest();
  ASSERT_TRUE(bridge.Wait());
  EXPECT_EQ(received, pwtest::kReadyAndAck);
  EXPECT_EQ(bridge.ExitCode(), kExitSuccess);

  PluginLog log = ReadLog(logPath);
  EXPECT_EQ(ComparableCalls(log).at(0), "GetPrimaryAudioObject cwd=" + Lower(dir));
  EXPECT_TRUE(pwtest::FileExists(dir.back() == '\\' ? dir + output : dir + "\\" + output));
  std::vector<std::string> loads = pwtest::TracedWith(bridge, "LoadLibraryA", "aac.dll");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_TRUE(PassesString(loads[0], library)) << loads[0];
}

// The registry value names the plug-in directory with or without its trailing backslash; the
// library is loaded from exactly one backslash and "aac.dll" after it, and the directory is the
// current directory from then on, so a relative output path lands in it.
TEST_F(PluginTest, RegistryValueWithAndWithoutTrailingBackslash) {
  for (bool trailing : {true, false}) {
    SCOPED_TRACE(trailing ? "value ends in a backslash" : "value without a backslash");
    std::string dir = WithoutTrailingBackslash(pwtest::PreparePluginDirectory("plugin-reg"));
    pwtest::SetPluginDirectory(trailing ? dir + "\\" : dir);
    std::string log = pwtest::MakeTempDir("plugin-reglog") + "\\aac.log";
    ExpectEncodeFrom(WithPlugin(log), log, "relative.m4a", 0.5, dir, dir + "\\aac.dll");
  }
}

// Removes a file at the end of the scope, whatever the test did.
struct RemoveOnExit {
  std::vector<std::string> paths;
  ~RemoveOnExit() {
    for (const std::string& path : paths) DeleteFileA(path.c_str());
  }
};

// An empty value, a missing value and a missing key all mean the root of the current drive:
// "\aac.dll" is loaded and the root becomes the current directory.
TEST_F(PluginTest, NoUsableRegistryValueMeansRootOfCurrentDrive) {
  struct Case {
    const char* name;
    void (*prepare)();
  } cases[] = {
      {"empty value", [] { pwtest::SetPluginDirectory(""); }},
      {"missing value",
       [] {
         pwtest::SetPluginDirectory("C:\\");
         pwtest::DeletePluginDirectoryValue();
       }},
      {"missing key", [] { pwtest::DeletePluginKey(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeOptions options = WithPlugin(logPath_);
    options.workingDir = pwtest::MakeTempDir("plugin-rootcwd");
    const std::string root = options.workingDir.substr(0, 3);  // "X:\"
    ASSERT_EQ(root.substr(1), ":\\");
    // The plug-in sits at the root only for this case.
    RemoveOnExit cleanup;
    cleanup.paths = {root + "aac.dll", root + "pw-rootcase.m4a", logPath_};
    ASSERT_TRUE(pwtest::CopyFileTo(pwtest::BinDir() + "\\aac.dll", root + "aac.dll"));
    c.prepare();
    ExpectEncodeFrom(options, logPath_, "pw-rootcase.m4a", 0.2, root, "\\aac.dll");
  }
}

// aac.dll missing, or lacking either export: status 1, exit -1, no message, and none of the
// commands that follow is read (no acknowledgement), in both modes. The bridge never calls
// through the export that is there.
TEST_F(PluginTest, LoadFailureGivesStatusOneInBothModes) {
  struct Case {
    const char* name;
    const char* dll;  // nullptr: no aac.dll in the directory
    const char* loadedLine;
  } cases[] = {
      {"aac.dll missing", nullptr, nullptr},
      {"no NERO_PLUGIN_GetPrimaryAudioObject", "aac_noprimary.dll", "loaded variant=aac_noprimary"},
      {"no NERO_PLUGIN_ReadyToFinish", "aac_noready.dll", "loaded variant=aac_noready"},
  };
  // Small enough to wait in the pipe when the bridge reads none of it.
  const std::string commands = pwtest::PcmCommand(pwtest::Tone(0.01)) + pwtest::FinishCommand();
  for (const Case& c : cases) {
    for (bool config : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (config ? ", configuration mode" : ", encoding mode"));
      std::string dir;
      if (c.dll != nullptr) {
        dir = pwtest::PreparePluginDirectory("plugin-loadfail", c.dll);
      } else {
        dir = pwtest::MakeTempDir("plugin-empty");
        pwtest::SetPluginDirectory(dir);
      }
      std::string log = pwtest::MakeTempDir("plugin-loadlog") + "\\aac.log";
      std::string input = config ? pwtest::ConfigRequest() + commands
                                 : pwtest::Request(dir + "\\out.m4a", 1, "") + commands;
      PluginRun run = RunWithPlugin(input, log, WithPlugin(log));
      EXPECT_TRUE(run.result.finished);
      EXPECT_EQ(run.result.output, pwtest::kNotLoaded);
      EXPECT_EQ(run.result.unreadInput, commands.size());
      EXPECT_EQ(run.result.exitCode, kExitFailure);
      EXPECT_TRUE(run.result.boxes.empty());
      std::vector<std::string> expected;
      if (c.loadedLine != nullptr) expected.push_back(c.loadedLine);
      EXPECT_EQ(run.log.lines, expected) << Join(run.log.lines);
      EXPECT_FALSE(pwtest::FileExists(dir + "\\out.m4a"));
    }
  }
}

// ---- the encoder run ----

// Open in its order, then the chunks, Stop and NERO_PLUGIN_ReadyToFinish; the host object passes
// every check of the plug-in on the bridge's thread and on the plug-in's own.
TEST_F(PluginTest, EncodingCallOrderAndHostChecks) {
  std::string dir = pwtest::PreparePluginDirectory("plugin-order");
  std::string out = dir + "\\order.m4a";
  std::string tone = pwtest::Tone(0.3);
  PluginRun run = RunWithPlugin(EncodeInput(out, {tone.substr(0, 1000), "", tone.substr(1000)}),
                                logPath_, WithPlugin(logPath_));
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
  PluginRun run = RunWithPlugin(pwtest::ConfigRequest(), logPath_, WithPlugin(logPath_));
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
  PluginRun run = RunWithPlugin(EncodeInput(out, {}), logPath_, WithPlugin(logPath_));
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
  ASSERT_TRUE(bridge.Start(WithPlugin(logPath_)));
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

  PluginLog log = ReadLog(logPath_);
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
                                  log, WithPlugin(log, options));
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
                      log, WithPlugin(log, c.option));
    ExpectFinished(run);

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

// ---- what the plug-in holds after the run ----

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
      PluginRun run = RunWithPlugin(input, log, WithPlugin(log, knobs));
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

// ---- the audio ----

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
  BridgeOptions options = WithPlugin(logPath_);
  options.timeoutMs = 120000;
  ASSERT_TRUE(bridge.Start(options));
  ASSERT_TRUE(bridge.SendInPieces(EncodeInput(out, chunks), 65521));
  bridge.CloseInput();
  std::string output = bridge.ReceiveRest(60000);
  ASSERT_TRUE(bridge.Wait(120000));
  EXPECT_EQ(output, pwtest::kReadyAndAck);
  EXPECT_EQ(bridge.ExitCode(), kExitSuccess);

  PluginLog log = ReadLog(logPath_);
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
                                  log, WithPlugin(log));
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
                    logPath_, WithPlugin(logPath_));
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
