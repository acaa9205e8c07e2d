// The parent link and the main sequence of pipewright.exe, played from the parent's side under
// Wine: the command line, the request records whole, in pieces and cut short, the status byte,
// the command loop, and every way a run ends (message, status, acknowledgement, exit code).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using pw::kConnectionFailed;
using pw::kReceiveFailed;
using pw::kSendFailed;
using pwtest::Bridge;
using pwtest::BridgeOptions;
using pwtest::Join;
using pwtest::kExitFailure;
using pwtest::kExitSuccess;
using pwtest::kNotLoaded;
using pwtest::kReady;
using pwtest::kReadyAndAck;
using pwtest::MessageBoxCall;
using pwtest::U32;

// The plug-in loads the bridge attempted (the system loads other libraries on its own).
size_t PluginLoads(const Bridge& bridge) {
  return pwtest::TracedWith(bridge, "kernel32.LoadLibraryA", "aac.dll\"").size();
}

// The arguments of a traced call, as numbers: "Call KERNEL32.ReadFile(00000038,...)".
std::vector<uint32_t> NumericArguments(const std::string& line) {
  std::vector<uint32_t> values;
  for (const pwtest::TraceArgument& arg : pwtest::TracedArguments(line))
    values.push_back(arg.value);
  return values;
}

// Exactly one message box, as the bridge passed it: no owner window, the text, "Fatal Error",
// MB_OK.
void ExpectFatalBox(const std::vector<MessageBoxCall>& boxes, const std::string& text) {
  ASSERT_EQ(boxes.size(), 1u) << "message boxes shown";
  EXPECT_EQ(boxes[0].owner, 0u);
  EXPECT_EQ(boxes[0].text, text);
  EXPECT_EQ(boxes[0].caption, pw::kFatalErrorCaption);
  EXPECT_EQ(boxes[0].type, static_cast<uint32_t>(MB_OK));
}

// A bridge that took its two handles and found no plug-in: status 1, exit -1, no message.
void ExpectLinkedWithoutPlugin(const pwtest::RunResult& run) {
  EXPECT_EQ(run.output, kNotLoaded);
  EXPECT_EQ(run.exitCode, kExitFailure);
  EXPECT_TRUE(run.boxes.empty());
}

// Up to the failure of the request, neither the registry nor the plug-in was touched.
void ExpectSetupUntouched(const Bridge& bridge) {
  EXPECT_TRUE(bridge.TracedCalls("advapi32.RegOpenKeyExA").empty());
  EXPECT_TRUE(bridge.TracedCalls("kernel32.SetCurrentDirectoryA").empty());
  EXPECT_EQ(PluginLoads(bridge), 0u);
}

// Every run here takes well under a second: a bridge still running after 20 s is stuck.
BridgeOptions Options() {
  BridgeOptions options;
  options.timeoutMs = 20000;
  return options;
}

std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "-" + info->name();
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = pwtest::MakeTempDir(TestName());
    // By default the registry names a directory without aac.dll: the plug-in does not load.
    noPluginDir_ = pwtest::MakeTempDir(TestName() + "-noplugin");
    pwtest::SetPluginDirectory(noPluginDir_);
    pwtest::Tags tags;
    tags.texts = {{"Title", "A song"}, {"Artist", "Someone"}, {"Album", "Somewhere"}};
    tags.number = 3;
    block_ = pwtest::TagBlock(tags);
    ASSERT_GT(block_.size(), 8u);
  }
  void TearDown() override { pwtest::DeletePluginKey(); }

  std::string OutputPath() const { return work_ + "\\out.m4a"; }
  std::string FullRequest() const { return pwtest::Request(OutputPath(), 1, block_); }

  std::string work_;
  std::string noPluginDir_;
  std::string block_;
};

// ---- the command line ---------------------------------------------------------------------

TEST_F(LinkTest, CommandLineWithoutTwoNumbersFailsTheConnectionAndReadsNothing) {
  struct Case {
    const char* name;
    const char* commandLine;
  } cases[] = {
      {"no number", " "},
      {"one number, the real read handle", "{read}"},
      {"garbage", "pipe handles"},
      {"garbage before the two handles", "x {read} {write}"},
      {"one number, then garbage", "{read} zz"},
  };
  const std::string request = FullRequest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeOptions options = Options();
    options.commandLine = c.commandLine;
    Bridge bridge;
    ASSERT_TRUE(bridge.Start(options));
    EXPECT_TRUE(bridge.Send(request));
    bridge.CloseInput();
    ASSERT_TRUE(bridge.Wait());
    EXPECT_EQ(bridge.ExitCode(), kExitFailure);
    EXPECT_EQ(bridge.ReceiveRest(), "") << "no status byte";
    ExpectFatalBox(bridge.MessageBoxes(), kConnectionFailed);
    EXPECT_EQ(bridge.UnreadInput(), request.size()) << "every byte sent is still in the pipe";
    EXPECT_TRUE(bridge.TracedCalls("kernel32.ReadFile").empty());
    ExpectSetupUntouched(bridge);
  }
}

TEST_F(LinkTest, CommandLineTakesHexInEitherCaseAndIgnoresWhatFollows) {
  struct Case {
    const char* name;
    const char* commandLine;
    const char* suffix;
  } cases[] = {
      {"lower case", "{read} {write}", ""},
      {"upper case", "{READ} {WRITE}", ""},
      {"tab between", "{read}\t{write}", ""},
      {"text after the second number", "", " 7 and more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeOptions options = Options();
    options.commandLine = c.commandLine;
    options.commandLineSuffix = c.suffix;
    pwtest::RunResult run = pwtest::RunOnce(FullRequest(), options);
    ASSERT_TRUE(run.finished);
    // The status byte arrives on the write handle: both numbers were taken, in their order.
    ExpectLinkedWithoutPlugin(run);
  }
}

TEST_F(LinkTest, ProgramPathWithSpacesIsNotPartOfTheCommandLine) {
  const std::string dir = pwtest::MakeTempDir(TestName() + " with spaces");
  ASSERT_TRUE(pwtest::CopyFileTo(pwtest::BridgePath(), dir + "\\pipewright.exe"));
  ASSERT_TRUE(pwtest::CopyFileTo(pwtest::BinDir() + "\\quillcore.dll", dir + "\\quillcore.dll"));
  BridgeOptions options = Options();
  options.exe = dir + "\\pipewright.exe";
  pwtest::RunResult run = pwtest::RunOnce(FullRequest(), options);
  ASSERT_TRUE(run.finished);
  ExpectLinkedWithoutPlugin(run);
}

// Two numbers are a link; that they name no pipe shows only when the first read gets nothing.
TEST_F(LinkTest, HandlesThatNameNoPipeFailTheTransfer) {
  BridgeOptions options = Options();
  options.commandLine = "fff0 fff4";
  const std::string request = FullRequest();
  pwtest::RunResult run = pwtest::RunOnce(request, options);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, kExitFailure);
  EXPECT_EQ(run.output, "");
  ExpectFatalBox(run.boxes, kReceiveFailed);
  EXPECT_EQ(run.unreadInput, request.size());
}

// ---- the request -------------------------------------------------------------------------

// The mode comes from the first seven bytes of the path record alone; a complete request goes on
// to the set-up (here the plug-in is missing: status 1). What the bridge leaves in the pipe shows
// how much of the request it read.
TEST_F(LinkTest, PathRecordDecidesTheModeAndTheRequestEndsWhereItShould) {
  const std::string commands = pwtest::PcmCommand(pwtest::Tone(0.01)) + pwtest::FinishCommand();
  const std::string rest =
      std::string("\x01", 1) + U32(static_cast<uint32_t>(block_.size())) + block_;
  std::string configAndJunk = pwtest::PathRecord("Config");
  configAndJunk.replace(7, 10, "junk bytes");
  struct Case {
    std::string name;
    std::string request;
    bool config;
  } cases[] = {
      {"\"Config\"", pwtest::ConfigRequest(), true},
      {"\"Config\", zero, other bytes", configAndJunk, true},
      {"\"config\" is a file name", pwtest::PathRecord("config") + rest, false},
      {"\"CONFIG\" is a file name", pwtest::PathRecord("CONFIG") + rest, false},
      {"\"Configx\" is a file name", pwtest::PathRecord("Configx") + rest, false},
      {"tags flag 0", pwtest::Request(OutputPath(), 0, block_), false},
      {"tags flag 2", pwtest::Request(OutputPath(), 2, block_), false},
      {"tag block length 0", pwtest::Request(OutputPath(), 1, ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // After a "Config" record the next bytes are commands the bridge never reads; a file name
    // makes it read the tags flag, the length and the block.
    const std::string input = c.request + commands;
    Bridge bridge;
    ASSERT_TRUE(bridge.Start(Options()));
    EXPECT_TRUE(bridge.Send(input));
    bridge.CloseInput();
    ASSERT_TRUE(bridge.Wait());
    EXPECT_EQ(bridge.ReceiveRest(), kNotLoaded);
    EXPECT_EQ(bridge.ExitCode(), kExitFailure);
    EXPECT_TRUE(bridge.MessageBoxes().empty());
    EXPECT_EQ(bridge.UnreadInput(), input.size() - c.request.size());
    std::vector<std::string> reads = bridge.TracedCalls("kernel32.ReadFile");
    size_t records = c.config ? 1 : (c.request.size() == 266 ? 3 : 4);
    EXPECT_EQ(reads.size(), records) << "one read per record";
  }
}

TEST_F(LinkTest, RequestThatArrivesShortOrUnusableFailsTheTransfer) {
  struct Case {
    std::string name;
    std::string input;
    uint32_t unread;  // bytes the bridge must leave in the pipe
  };
  const std::string full = FullRequest();
  const size_t b = block_.size();
  std::vector<Case> cases = {
      {"nothing at all", "", 0},
      {"path record, 1 of 261 bytes", full.substr(0, 1), 0},
      {"path record, 100 of 261 bytes", full.substr(0, 100), 0},
      {"path record, 260 of 261 bytes", full.substr(0, 260), 0},
      {"no tags flag", full.substr(0, 261), 0},
      {"tag block length, 0 of 4 bytes", full.substr(0, 262), 0},
      {"tag block length, 1 of 4 bytes", full.substr(0, 263), 0},
      {"tag block length, 3 of 4 bytes", full.substr(0, 265), 0},
      {"tag block, 0 bytes", full.substr(0, 266), 0},
      {"tag block, 1 byte", full.substr(0, 267), 0},
      {"tag block, 1 byte short", full.substr(0, 266 + b - 1), 0},
      {"\"Config\" and its zero, then the pipe closes", pwtest::ConfigRequest().substr(0, 7), 0},
      {"\"Config\" record, 260 of 261 bytes", pwtest::ConfigRequest().substr(0, 260), 0},
      // Nothing reads past a record with no zero byte: the tags flag is not read.
      {"path record without a zero byte",
       pwtest::PathRecord(std::string(261, 'a')) + "\x01" + U32(b) + block_,
       static_cast<uint32_t>(5 + b)},
      // No memory for 4 GiB in a 32-bit process: handled as a block that arrived short.
      {"tag block length 0xFFFFFFFF, 100 bytes follow",
       pwtest::PathRecord(OutputPath()) + "\x01" + U32(0xFFFFFFFFu) + std::string(100, 'b'), 100},
      {"tag block length 0xFFFFFFFF, nothing follows",
       pwtest::PathRecord(OutputPath()) + "\x01" + U32(0xFFFFFFFFu), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bridge bridge;
    ASSERT_TRUE(bridge.Start(Options()));
    EXPECT_TRUE(bridge.Send(c.input));
    bridge.CloseInput();
    ASSERT_TRUE(bridge.Wait());
    EXPECT_EQ(bridge.ExitCode(), kExitFailure) << "anything else is a crash";
    EXPECT_EQ(bridge.ReceiveRest(), "") << "no status byte";
    ExpectFatalBox(bridge.MessageBoxes(), kReceiveFailed);
    EXPECT_EQ(bridge.UnreadInput(), c.unread);
    ExpectSetupUntouched(bridge);
  }
}

TEST_F(LinkTest, RequestSentInPiecesIsJoined) {
  const std::string full = FullRequest();
  const size_t b = block_.size();
  std::vector<size_t> everyByte;
  for (size_t at = 1; at < full.size(); ++at) everyByte.push_back(at);
  struct Case {
    std::string name;
    std::string input;
    std::vector<size_t> cuts;  // each piece is sent once the bridge has read the one before
  } cases[] = {
      {"path record as 100 and 161 bytes", full, {100}},
      {"every record split", full, {130, 261, 262, 264, 266, 266 + b / 2}},
      {"one byte at a time", full, everyByte},
      {"\"Config\" record as 3 and 258 bytes", pwtest::ConfigRequest(), {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bridge bridge;
    ASSERT_TRUE(bridge.Start(Options()));
    size_t at = 0;
    for (size_t cut : c.cuts) {
      ASSERT_TRUE(bridge.Send(c.input.substr(at, cut - at)));
      ASSERT_TRUE(bridge.WaitUntilRead()) << "the bridge did not read the piece ending at " << cut;
      at = cut;
    }
    ASSERT_TRUE(bridge.Send(c.input.substr(at)));
    EXPECT_EQ(bridge.Receive(1), kNotLoaded);
    bridge.CloseInput();
    ASSERT_TRUE(bridge.Wait());
    EXPECT_EQ(bridge.ExitCode(), kExitFailure);
    EXPECT_TRUE(bridge.MessageBoxes().empty());

    // The reads as the bridge made them: the first asks for the whole record, and once 100
    // bytes have come, the next one asks for the other 161 right behind them.
    if (c.cuts.size() == 1 && c.cuts[0] == 100) {
      std::vector<std::string> reads = bridge.TracedCalls("kernel32.ReadFile");
      ASSERT_GE(reads.size(), 2u);
      std::vector<uint32_t> first = NumericArguments(reads[0]);
      std::vector<uint32_t> second = NumericArguments(reads[1]);
      ASSERT_EQ(first.size(), 5u);
      ASSERT_EQ(second.size(), 5u);
      EXPECT_EQ(first[2], 261u);
      EXPECT_EQ(second[0], first[0]) << "the same handle";
      EXPECT_EQ(second[1], first[1] + 100) << "the same buffer, after the bytes that came";
      EXPECT_EQ(second[2], 161u);
      EXPECT_EQ(first[4], 0u) << "no overlapped structure";
    }
  }
}

// ---- set-up and the status byte -----------------------------------------------------------

TEST_F(LinkTest, PluginThatDoesNotLoadGivesStatusOneAndNoMessage) {
  const std::string commands = pwtest::PcmCommand(pwtest::Tone(0.01)) + pwtest::FinishCommand();
  const std::string cwd = pwtest::MakeTempDir(TestName() + "-cwd");  // its root has no aac.dll
  struct Case {
    const char* name;
    bool config;
    void (*registry)();
    bool namesDirectory;  // the registry names noPluginDir_
  } cases[] = {
      {"encoding, no aac.dll in the directory", false, nullptr, true},
      {"configuration, no aac.dll in the directory", true, nullptr, true},
      {"encoding, no registry key", false, &pwtest::DeletePluginKey, false},
      {"configuration, no registry value", true, &pwtest::DeletePluginDirectoryValue, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pwtest::SetPluginDirectory(noPluginDir_);
    if (c.registry != nullptr) c.registry();
    BridgeOptions options = Options();
    options.workingDir = cwd;
    const std::string input = (c.config ? pwtest::ConfigRequest() : FullRequest()) + commands;
    Bridge bridge;
    ASSERT_TRUE(bridge.Start(options));
    EXPECT_TRUE(bridge.Send(input));
    bridge.CloseInput();
    ASSERT_TRUE(bridge.Wait());
    EXPECT_EQ(bridge.ReceiveRest(), kNotLoaded);
    EXPECT_EQ(bridge.ExitCode(), kExitFailure);
    EXPECT_TRUE(bridge.MessageBoxes().empty());
    EXPECT_EQ(bridge.UnreadInput(), commands.size()) << "no command word is read";
    if (c.namesDirectory) {
      EXPECT_EQ(
          pwtest::TracedNaming(bridge, "kernel32.LoadLibraryA", noPluginDir_ + "\\aac.dll").size(),
          1u);
    } else {
      // Where the registry names no directory, nothing is loaded from anywhere.
      EXPECT_EQ(PluginLoads(bridge), 0u);
      EXPECT_TRUE(bridge.TracedCalls("kernel32.SetCurrentDirectoryA").empty());
    }
  }
}

TEST_F(LinkTest, StatusByteThatCannotBeSentFailsTheTransferBack) {
  const std::string commands = pwtest::PcmCommand(pwtest::Tone(0.01)) + pwtest::FinishCommand();
  struct Case {
    const char* name;
    bool config;
    bool plugin;
  } cases[] = {
      {"encoding, status 1", false, false},
      {"configuration, status 1", true, false},
      {"encoding, status 0", false, true},
      {"configuration, status 0", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plugin) {
      ASSERT_FALSE(pwtest::PreparePluginDirectory(TestName() + "-plugin").empty());
    } else {
      pwtest::SetPluginDirectory(noPluginDir_);
    }
    const std::string input = (c.config ? pwtest::ConfigRequest() : FullRequest()) + commands;
    Bridge bridge;
    ASSERT_TRUE(bridge.Start(Options()));
    bridge.CloseOutput();  // the parent's read end: nothing can take the status byte
    EXPECT_TRUE(bridge.Send(input));
    bridge.CloseInput();
    ASSERT_TRUE(bridge.Wait());
    EXPECT_EQ(bridge.ExitCode(), kExitFailure);
    ExpectFatalBox(bridge.MessageBoxes(), kSendFailed);
    EXPECT_EQ(bridge.UnreadInput(), commands.size()) << "no command word is read";
    EXPECT_EQ(PluginLoads(bridge), 1u) << "the set-up ran first";
    // No parent takes the file the plug-in began: the encoder ends and the file goes.
    EXPECT_FALSE(pwtest::FileExists(OutputPath())) << "an unfinished file is left";
  }
}

// ---- the command loop, with the stand-in plug-in ------------------------------------------

TEST_F(LinkTest, ConfigurationModeWithThePluginEndsAfterStatusZero) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory(TestName() + "-plugin").empty());
  const std::string commands = pwtest::PcmCommand(pwtest::Tone(0.01)) + pwtest::FinishCommand();
  Bridge bridge;
  ASSERT_TRUE(bridge.Start(Options()));
  EXPECT_TRUE(bridge.Send(pwtest::ConfigRequest() + commands));
  bridge.CloseInput();
  ASSERT_TRUE(bridge.Wait());
  EXPECT_EQ(bridge.ReceiveRest(), kReady);
  EXPECT_EQ(bridge.ExitCode(), kExitSuccess);
  EXPECT_TRUE(bridge.MessageBoxes().empty());
  EXPECT_EQ(bridge.UnreadInput(), commands.size()) << "no command word is read";
}

TEST_F(LinkTest, CommandLoop) {
  const std::string a = pwtest::Tone(0.25, 1);
  const std::string b = pwtest::Tone(0.25, 2);
  const std::string big = pwtest::Tone(3.5, 3);  // 617,400 bytes: more than one chunk buffer
  ASSERT_GT(big.size(), 2u * 256000u);
  const std::string finish = pwtest::FinishCommand();
  const std::string cancel = pwtest::CancelCommand();
  const std::string after = pwtest::PcmCommand(b) + cancel;
  struct Case {
    std::string name;
    std::string commands;
    std::string output;  // status byte and acknowledgement byte
    uint32_t exitCode;
    bool fileStays;
    std::string audio;  // the PCM the output file holds, in order
    bool audioAtEnd;    // the encoder got exactly these bytes, and then Stop
    uint32_t unread;
  };
  // A pipe that closes before finish or cancel: the parent is gone, and the encoder ends (Stop,
  // then NERO_PLUGIN_ReadyToFinish) and its unfinished file is deleted, as for a cancel, but
  // without an acknowledgement. The plug-in's log tells which bytes reached it.
  std::vector<Case> cases = {
      {"finish", pwtest::PcmCommand(a) + pwtest::PcmCommand(b) + finish, kReadyAndAck, kExitSuccess,
       true, a + b, false, 0},
      {"cancel deletes the output file", pwtest::PcmCommand(a) + cancel, kReadyAndAck, kExitFailure,
       false, "", false, 0},
      {"unknown command words are skipped",
       pwtest::PcmCommand(a) + U32(3) + U32(5) + U32(0xFFFFFFFFu) + pwtest::PcmCommand(b) + finish,
       kReadyAndAck, kExitSuccess, true, a + b, false, 0},
      {"a chunk of 0 bytes",
       pwtest::PcmCommand(a) + pwtest::PcmCommand("") + pwtest::PcmCommand(b) + finish,
       kReadyAndAck, kExitSuccess, true, a + b, false, 0},
      {"a chunk above 256,000 bytes reaches the encoder whole", pwtest::PcmCommand(big) + finish,
       kReadyAndAck, kExitSuccess, true, big, false, 0},
      {"commands after finish are never read", pwtest::PcmCommand(a) + finish + after, kReadyAndAck,
       kExitSuccess, true, a, false, static_cast<uint32_t>(after.size())},
      {"commands after cancel are never read", pwtest::PcmCommand(a) + cancel + finish,
       kReadyAndAck, kExitFailure, false, "", false, 4},
      {"pipe closed between commands", pwtest::PcmCommand(a), kReady, kExitFailure, false, a, true,
       0},
      {"pipe closed inside a command word", pwtest::PcmCommand(a) + finish.substr(0, 2), kReady,
       kExitFailure, false, a, true, 0},
      {"pipe closed inside a chunk length", pwtest::PcmCommand(a) + U32(0) + U32(1000).substr(0, 3),
       kReady, kExitFailure, false, a, true, 0},
      // Only the bytes that arrived are handed on, never stale ones from the chunk before.
      {"pipe closed inside a chunk", pwtest::PcmCommand(a) + U32(0) + U32(1000) + b.substr(0, 400),
       kReady, kExitFailure, false, a + b.substr(0, 400), true, 0},
  };
  ASSERT_FALSE(pwtest::PreparePluginDirectory(TestName() + "-plugin").empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = OutputPath();
    DeleteFileA(out.c_str());
    const std::string log = work_ + "\\aac.log";
    DeleteFileA(log.c_str());
    BridgeOptions options = pwtest::WithPlugin(log);
    options.timeoutMs = Options().timeoutMs;
    Bridge bridge;
    ASSERT_TRUE(bridge.Start(options));
    // Tags flag 0: the file keeps the plug-in's layout, the PCM in one piece.
    EXPECT_TRUE(bridge.Send(pwtest::Request(out, 0, block_) + c.commands));
    bridge.CloseInput();
    std::string output = bridge.ReceiveRest(30000);
    ASSERT_TRUE(bridge.Wait());
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(bridge.ExitCode(), c.exitCode);
    EXPECT_TRUE(bridge.MessageBoxes().empty());
    EXPECT_EQ(bridge.UnreadInput(), c.unread);
    // Nothing is read past the chunk buffer: no read asks for more than 256,000 bytes.
    for (const std::string& read : bridge.TracedCalls("kernel32.ReadFile")) {
      std::vector<uint32_t> args = NumericArguments(read);
      ASSERT_EQ(args.size(), 5u) << read;
      EXPECT_LE(args[2], 256000u) << read;
    }
    EXPECT_EQ(pwtest::FileExists(out), c.fileStays);
    const pwtest::PluginLog plugin = pwtest::ReadPluginLog(log);
    if (c.audioAtEnd) {
      const std::vector<uint32_t> writes = plugin.Writes();
      uint64_t handed = 0;
      for (uint32_t n : writes) handed += n;
      EXPECT_EQ(handed, c.audio.size()) << "bytes handed to the encoder";
      const std::vector<std::string> calls = plugin.Calls();
      ASSERT_GE(calls.size(), 2u);
      EXPECT_EQ(calls[calls.size() - 2], "Stop") << Join(calls);
      EXPECT_EQ(calls.back(), "ReadyToFinish");
    }
    if (!c.fileStays) {
      EXPECT_EQ(pwtest::TracedNaming(bridge, "kernel32.DeleteFileA", out).size(), 1u);
    } else {
      EXPECT_TRUE(bridge.TracedCalls("kernel32.DeleteFileA").empty());
      EXPECT_NE(pwtest::ReadFileBytes(out).find(c.audio), std::string::npos)
          << "the file holds the PCM sent";
    }
  }
}

}  // namespace
