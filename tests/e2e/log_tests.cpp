// The run log under Wine: PIPEWRIGHT_LOG in the bridge's environment names the file. Every way a
// run ends leaves lines that name the cause: a finish, a cancel, a pipe broken in the command
// loop, each message box, a plug-in that did not load (missing, an export missing), a file the
// tag step refuses, a file another program holds. Without the variable the bridge opens no file
// at all, and with a file that cannot be opened it runs exactly as without one; several bridges
// may share one file, each line whole. (A crash's line: crash_tests.cpp, under a display.)
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/busy_support.h"
#include "tests/e2e/harness.h"

namespace {

using pwtest::Bridge;
using pwtest::BridgeOptions;
using pwtest::Join;
using pwtest::kExitFailure;
using pwtest::kExitSuccess;

constexpr char kVariable[] = "PIPEWRIGHT_LOG";

std::string TagBlock() {
  pwtest::Tags tags;
  tags.texts = {
      {"Title", "Logged title"}, {"AlbumArtist", "Logged artist"}, {"Comment", "Logged comment"}};
  tags.number = 4;
  return pwtest::TagBlock(tags);
}

// The lines of the log at `path` that process `pid` wrote, without their prefix
// "pipewright[<pid>] +<seconds>s ". Every line of the file must have that form (or pwdrive's),
// whoever wrote it.
std::vector<std::string> LinesOf(const std::string& path, uint32_t pid) {
  std::vector<std::string> lines;
  const std::string mine = "pipewright[" + std::to_string(pid) + "] +";
  for (const std::string& line : pwtest::ReadLines(path)) {
    if (line.empty()) continue;
    const size_t bracket = line.find("] +");
    const size_t time = line.find("s ", bracket);
    const bool formed = (line.rfind("pipewright[", 0) == 0 || line.rfind("pwdrive[", 0) == 0) &&
                        bracket != std::string::npos && time != std::string::npos &&
                        line.find_first_not_of("0123456789.", bracket + 3) == time;
    EXPECT_TRUE(formed) << "not a whole line of the log: " << line;
    if (formed && line.rfind(mine, 0) == 0) lines.push_back(line.substr(time + 2));
  }
  return lines;
}

// Each of `wanted` starts a line of `lines`, in this order; an empty string of the form
// "!text" says that no line holds text.
void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  size_t from = 0;
  for (const std::string& want : wanted) {
    if (!want.empty() && want[0] == '!') {
      for (const std::string& line : lines) {
        EXPECT_EQ(line.find(want.substr(1)), std::string::npos) << line;
      }
      continue;
    }
    size_t at = from;
    while (at < lines.size() && lines[at].rfind(want, 0) != 0) ++at;
    EXPECT_LT(at, lines.size()) << "no line starting \"" << want << "\" after line " << from
                                << " in:\n"
                                << Join(lines);
    if (at < lines.size()) from = at + 1;
  }
}

// One logged run: the bridge started with `options` and the log at logPath, `input` sent, the
// input closed; `before` runs after the start (to close the parent's read end, say).
struct LoggedRun {
  std::string received;
  uint32_t exitCode = 0;
  std::vector<std::string> lines;
};

LoggedRun RunLogged(const std::string& input, BridgeOptions options, const std::string& logPath,
                    const std::function<void(Bridge&)>& before = nullptr) {
  LoggedRun run;
  options.env.push_back({kVariable, logPath});
  Bridge bridge;
  if (!bridge.Start(options)) return run;
  if (before) before(bridge);
  bridge.Send(input);
  bridge.CloseInput();
  run.received = bridge.ReceiveRest(30000);
  EXPECT_TRUE(bridge.Wait(30000));
  run.exitCode = bridge.ExitCode();
  run.lines = LinesOf(logPath, bridge.ProcessId());
  return run;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = pwtest::MakeTempDir(
        "log-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    logPath_ = work_ + "\\run.log";
    output_ = work_ + "\\song.m4a";
  }
  std::string work_, logPath_, output_;
};

// Every way a run ends, with the lines that say so. The registry names a folder with the
// stand-in plug-in, with none, or with one that lacks an export.
TEST_F(LogTest, EveryWayARunEndsIsNamed) {
  const std::string plugin = pwtest::PreparePluginDirectory("log-plugin");
  ASSERT_FALSE(plugin.empty());
  const std::string empty = pwtest::MakeTempDir("log-noplugin");
  const std::string noReady = pwtest::PreparePluginDirectory("log-noready", "aac_noready.dll");
  ASSERT_FALSE(noReady.empty());
  const std::string request = pwtest::Request(output_, 1, TagBlock());
  const std::string tone = pwtest::PcmCommand(pwtest::Tone(0.5));
  const std::string quoted = "\"" + output_ + "\"";
  auto closeOutput = [](Bridge& bridge) { bridge.CloseOutput(); };

  struct Case {
    const char* name;
    std::string pluginDir;
    std::string input;
    std::string commandLine;
    std::function<void(Bridge&)> before;
    std::string received;
    uint32_t exitCode;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"finish",
       plugin,
       request + tone + tone + pwtest::FinishCommand(),
       "",
       nullptr,
       pwtest::kReadyAndAck,
       kExitSuccess,
       {"start: pipewright ", "link: read handle 0x", "request: path record " + quoted,
        "request: tags flag 1 (tags on), tag block ",
        "plug-in: registry HKLM\\Software\\ahead\\shared, value AudioPlugIn: \"" + plugin + "\"",
        "plug-in: loading \"" + plugin + "\\aac.dll\"", "plug-in: loaded, with both exports",
        "output: " + quoted + " is not there yet", "encoder: set up and started",
        "status byte 0 (ready) sent",
        "plug-in tags (UTF-8: the path ends in .m4a): Title 12 bytes, Artist none,",
        "audio: 2 chunks, 176400 bytes, largest 88200 bytes; in the plug-in's Write ",
        "finish: the encoder has ended", "acknowledgement byte sent", "tag step: opening " + quoted,
        "tag step: AlbumArtist set (13 bytes), URL skipped (not in the tag set), ",
        "tag step: the movie box is written back",
        "tag step: the file is rewritten with the movie box first", "end: exit code 0: finished",
        "!Logged"}},
      {"cancel",
       plugin,
       request + tone + pwtest::CancelCommand(),
       "",
       nullptr,
       pwtest::kReadyAndAck,
       kExitFailure,
       {"audio: 1 chunk, 88200 bytes", "cancel: the encoder has ended",
        "cancel: the output file " + quoted + " was deleted", "acknowledgement byte sent",
        "end: exit code -1 (0xFFFFFFFF): cancelled", "!tag step"}},
      {"the pipe broken in the command loop",
       plugin,
       request + tone + pwtest::U32(0) + pwtest::U32(1000) + std::string(10, 'x'),
       "",
       nullptr,
       pwtest::kReady,
       kExitFailure,
       {"status byte 0 (ready) sent",
        "audio: 2 chunks, 88210 bytes, largest 88200 bytes; in the plug-in's Write ",
        "parent gone: the encoder has ended (Stop, NERO_PLUGIN_ReadyToFinish)",
        "parent gone: the output file " + quoted + " was deleted",
        "end: exit code -1 (0xFFFFFFFF): the pipe broke before a command word", "!finish"}},
      {"a command line without two handles",
       plugin,
       request,
       "zz",
       nullptr,
       "",
       kExitFailure,
       {"start: pipewright ", "link: the command line does not name two handles",
        "message box \"Fatal Error\": \"Connection KEELxxx.DLL -> PIPEWRIGHT.EXE failed\"",
        "end: exit code -1 (0xFFFFFFFF): the message box was closed"}},
      {"a path record cut short",
       plugin,
       request.substr(0, 100),
       "",
       nullptr,
       "",
       kExitFailure,
       {"request: the path record arrived short: 100 of 261 bytes",
        "message box \"Fatal Error\": \"Data transfer KEELxxx.DLL -> PIPEWRIGHT.EXE failed\"",
        "end: exit code -1 (0xFFFFFFFF)", "!plug-in"}},
      {"a status byte nobody takes",
       plugin,
       request + pwtest::FinishCommand(),
       "",
       closeOutput,
       "",
       kExitFailure,
       {"encoder: set up and started",
        "status byte 0 (ready) could not be sent: the parent closed its pipe or went away",
        "status byte not sent: the encoder has ended (Stop, NERO_PLUGIN_ReadyToFinish)",
        "status byte not sent: the output file " + quoted + " was deleted",
        "message box \"Fatal Error\": \"Data transfer PIPEWRIGHT.EXE -> KEELxxx.DLL failed\"",
        "end: exit code -1 (0xFFFFFFFF)"}},
      {"no aac.dll",
       empty,
       request + pwtest::FinishCommand(),
       "",
       nullptr,
       pwtest::kNotLoaded,
       kExitFailure,
       {"plug-in: registry HKLM\\Software\\ahead\\shared, value AudioPlugIn: \"" + empty + "\"",
        "plug-in: \"" + empty +
            "\\aac.dll\" did not load: LoadLibraryA failed with error 126 (the module was not "
            "found, or a DLL it needs)",
        "status byte 1 (the plug-in did not load) sent",
        "end: exit code -1 (0xFFFFFFFF): the plug-in did not load", "!encoder"}},
      {"an export missing",
       noReady,
       request + pwtest::FinishCommand(),
       "",
       nullptr,
       pwtest::kNotLoaded,
       kExitFailure,
       {"plug-in: loading \"" + noReady + "\\aac.dll\"",
        "plug-in: the library has no export \"NERO_PLUGIN_ReadyToFinish\": not loaded",
        "status byte 1 (the plug-in did not load) sent"}},
      {"a relative directory in the registry",
       "log-plugin",
       request + pwtest::FinishCommand(),
       "",
       nullptr,
       pwtest::kNotLoaded,
       kExitFailure,
       {"plug-in: registry HKLM\\Software\\ahead\\shared, value AudioPlugIn: \"log-plugin\": not "
        "a full path (a drive letter and a backslash, or \\\\server\\share); nothing is loaded",
        "status byte 1 (the plug-in did not load) sent", "!plug-in: loading"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    pwtest::SetPluginDirectory(c.pluginDir);
    BridgeOptions options;
    options.commandLine = c.commandLine;
    const LoggedRun run = RunLogged(c.input, options, logPath_, c.before);
    EXPECT_EQ(pwtest::Hex(run.received), pwtest::Hex(c.received));
    EXPECT_EQ(run.exitCode, c.exitCode);
    ExpectLines(run.lines, c.lines);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().rfind("end: exit code ", 0), 0u) << "the last line";
  }
}

// Files the tag step refuses, put in the plug-in's file's place the moment it has closed it (as
// another program might): the log says why, in the MP4 editor's words, and the file stays byte
// for byte as it was. No file at all (a plug-in that was given no path) has no tag step: the run
// made nothing, and its exit code says so.
TEST_F(LogTest, AFileTheTagStepRefusesIsNamedWithTheReason) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory("log-plugin").empty());
  // A fragmented file: a movie box with movie extends, then a movie fragment.
  const std::string fragmented = std::string(
                                     "\0\0\0\x10"
                                     "ftypisom\0\0\0\0",
                                     16) +
                                 std::string("\0\0\0\x10moov", 8) +
                                 std::string("\0\0\0\x08mvex", 8) +
                                 std::string("\0\0\0\x08moof", 8);
  const std::string refused = "tag step: the file is refused and left as it was: ";
  struct Case {
    const char* name;
    std::string replacement;
    const char* pluginOptions;
    std::string reason;
  } cases[] = {
      {"not an MP4 file", "This is a text file, not a movie.\r\n", "",
       refused + "a box at the top level is too small for its header or runs past the end of the "
                 "file: it is not an MP4 file, or cut short (box \" is \" at offset 0)"},
      {"a fragmented MP4 file", fragmented, "",
       refused +
           "it holds a box whose offsets count from places a rewrite moves (box \"moof\" at "
           "offset 32; a movie fragment: tfhd, trun and saio inside it count from the fragment)"},
      // Given no path, the plug-in made no file: nothing to tag, and no result.
      {"no file: the plug-in was given no path", "", "no-outputfile",
       "finish: the plug-in made no output file at \"" + output_ +
           "\": there is no file; no tag step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string event = c.replacement.empty() ? "" : busytest::NewEventName();
    HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, (event + "-closed").c_str());
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, (event + "-closed-held").c_str());
    ASSERT_TRUE(closed != nullptr && held != nullptr);
    std::thread replacer([&] {
      if (!event.empty() && WaitForSingleObject(closed, 30000) == WAIT_OBJECT_0) {
        EXPECT_TRUE(pwtest::WriteFileBytes(output_, c.replacement));
      }
      SetEvent(held);
    });
    BridgeOptions options = busytest::Announcing(
        work_ + "\\aac.log", event.empty() ? "" : event + "-closed", c.pluginOptions);
    const LoggedRun run =
        RunLogged(pwtest::Request(output_, 1, TagBlock()) + pwtest::PcmCommand(pwtest::Tone(0.2)) +
                      pwtest::FinishCommand(),
                  options, logPath_);
    replacer.join();
    CloseHandle(closed);
    CloseHandle(held);
    EXPECT_EQ(run.received, pwtest::kReadyAndAck);
    if (c.replacement.empty()) {
      EXPECT_EQ(run.exitCode, kExitFailure);
      ExpectLines(run.lines, {"acknowledgement byte sent", c.reason,
                              "end: exit code -1 (0xFFFFFFFF): finished, but the plug-in made no "
                              "output file",
                              "!tag step:"});
    } else {
      EXPECT_EQ(run.exitCode, kExitSuccess) << "nothing after the acknowledgement changes it";
      ExpectLines(run.lines, {"acknowledgement byte sent", "tag step: opening \"" + output_ + "\"",
                              c.reason, "end: exit code 0: finished", "!tag step: the movie box"});
    }
    EXPECT_EQ(pwtest::ReadFileBytes(output_), c.replacement) << "the file was changed";
    EXPECT_EQ(pwtest::FileExists(output_), !c.replacement.empty());
  }
}

// Another program holds the output: every retry is a line with its error, and the step that
// gave up says what it left.
TEST_F(LogTest, EveryRetryOnAHeldFileIsALineWithItsError) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory("log-plugin").empty());
  struct Case {
    const char* name;
    std::string access, share;
    bool untilTheEnd;  // the holder keeps the file until the bridge has ended; else until the
                       // run log shows the bridge retrying
    std::vector<std::string> lines;
  } cases[] = {
      {"held from the open, past the bound",
       "r",
       "r",
       true,
       {"tag step: opening",
        "held: open \"%s\": error 32 (sharing violation: another program has the file open); "
        "try 2 in 1 ms",
        "held: open \"%s\": error 32 (sharing violation: another program has the file open); "
        "try 3 in 2 ms",
        "held: open \"%s\": error 32 (sharing violation: another program has the file open); "
        "gave up after ",
        "tag step: the file is refused and left as it was: it cannot be opened for reading and "
        "writing: it is missing, not a file on a disk, read-only or held by another program, "
        "error 32 (sharing violation: another program has the file open)",
        "end: exit code 0: finished"}},
      {"held from the rename for a moment",
       "r",
       "rw",
       false,
       {"tag step: the movie box is written back",
        "held: replace \"%s\": error 5 (access denied); try 2 in 1 ms",
        "tag step: the file is rewritten with the movie box first", "end: exit code 0: finished",
        "!gave up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string event = busytest::NewEventName();
    pwtest::Program holder;
    ASSERT_TRUE(
        holder.Start(busytest::HoldUntilReleasedCommand(output_, c.access, c.share, event)));
    LoggedRun run;
    {
      std::unique_ptr<busytest::ReleaseOnRetry> release;
      if (!c.untilTheEnd) release = std::make_unique<busytest::ReleaseOnRetry>(logPath_, event);
      run = RunLogged(pwtest::Request(output_, 1, TagBlock()) +
                          pwtest::PcmCommand(pwtest::Tone(0.2)) + pwtest::FinishCommand(),
                      busytest::Announcing(work_ + "\\aac.log", event), logPath_);
      busytest::ReleaseHolder(event);
    }
    EXPECT_TRUE(holder.Wait(15000));
    EXPECT_EQ(holder.ExitCode(), 0u) << "the holder was not let go, or could not take the file";
    EXPECT_EQ(run.exitCode, kExitSuccess);
    std::vector<std::string> wanted;
    for (std::string line : c.lines) {
      const size_t at = line.find("%s");
      if (at != std::string::npos) line.replace(at, 2, output_);
      wanted.push_back(line);
    }
    ExpectLines(run.lines, wanted);
  }
}

// A folder where the output should be: the plug-in cannot create the file, the cancel does not
// wait for a holder that is not there (access denied on a folder is final) and removes nothing,
// and a finish has no result; the folder stays.
TEST_F(LogTest, AFolderAtTheOutputIsNeitherWaitedForNorRemoved) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory("log-plugin").empty());
  const std::string quoted = "\"" + output_ + "\"";
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel" : "finish");
    SetUp();
    ASSERT_TRUE(CreateDirectoryA(output_.c_str(), nullptr));
    BridgeOptions options = pwtest::WithPlugin(work_ + "\\aac.log");
    options.env.push_back({kVariable, logPath_});
    Bridge bridge;
    ASSERT_TRUE(bridge.Start(options));
    bridge.Send(pwtest::Request(output_, 1, TagBlock()) + pwtest::PcmCommand(pwtest::Tone(0.1)) +
                (cancel ? pwtest::CancelCommand() : pwtest::FinishCommand()));
    bridge.CloseInput();
    EXPECT_EQ(bridge.ReceiveRest(30000), pwtest::kReadyAndAck);
    ASSERT_TRUE(bridge.Wait(30000));
    EXPECT_EQ(bridge.ExitCode(), kExitFailure);
    EXPECT_LE(pwtest::TracedNaming(bridge, "kernel32.DeleteFileA", output_).size(), 1u);
    const std::vector<std::string> lines = LinesOf(logPath_, bridge.ProcessId());
    ExpectLines(lines, {"output: " + quoted + " is a folder",
                        cancel ? "cancel: the output path " + quoted + " is left as it is: it is a "
                                 "folder"
                               : "finish: the plug-in made no output file at " + quoted +
                                     ": it is a folder; no tag step",
                        "!held:"});
    EXPECT_EQ(GetFileAttributesA(output_.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    RemoveDirectoryA(output_.c_str());
  }
}

// Without the variable the bridge creates no file but the plug-in's output and its rewrite; with
// it, exactly one more, the log. (Wine's relay trace lists every CreateFileA of the process.)
TEST_F(LogTest, WithoutTheVariableTheBridgeOpensNoFileOfItsOwn) {
  const std::string plugin = pwtest::PreparePluginDirectory("log-plugin");
  ASSERT_FALSE(plugin.empty());
  const std::string input = pwtest::Request(output_, 1, TagBlock()) +
                            pwtest::PcmCommand(pwtest::Tone(0.2)) + pwtest::FinishCommand();
  std::vector<std::string> created[2];
  for (int logged = 0; logged < 2; ++logged) {
    SetUp();
    Bridge bridge;
    BridgeOptions options;
    options.workingDir = work_;
    if (logged) options.env.push_back({kVariable, logPath_});
    ASSERT_TRUE(bridge.Start(options));
    bridge.Send(input);
    bridge.CloseInput();
    EXPECT_EQ(bridge.ReceiveRest(30000), pwtest::kReadyAndAck);
    ASSERT_TRUE(bridge.Wait(30000));
    EXPECT_EQ(bridge.ExitCode(), kExitSuccess);
    for (const std::string& call : bridge.TracedCalls("kernel32.CreateFileA")) {
      if (call.find("Call ") != std::string::npos) created[logged].push_back(call);
    }
    std::vector<std::string> expected = {"song.m4a"};
    if (logged) expected.insert(expected.begin(), "run.log");
    EXPECT_EQ(pwtest::FolderContents(work_), expected) << "the folder of the output and the log";
    const std::vector<std::string> pluginFolder = pwtest::FolderContents(plugin);
    EXPECT_EQ(pluginFolder, std::vector<std::string>{"aac.dll"});
  }
  ASSERT_FALSE(created[0].empty()) << "no CreateFileA traced";
  for (const std::string& call : created[0]) {
    EXPECT_NE(pwtest::Lower(call).find(pwtest::Lower(pwtest::TraceQuoted(output_))
                                           .substr(0, pwtest::TraceQuoted(output_).size() - 1)),
              std::string::npos)
        << "a file other than the output or its rewrite: " << call;
  }
  EXPECT_EQ(created[1].size(), created[0].size() + 1) << Join(created[1]);
  size_t logOpens = 0;
  for (const std::string& call : created[1]) {
    if (pwtest::Lower(call).find(pwtest::Lower(pwtest::TraceQuoted(logPath_))) !=
        std::string::npos) {
      ++logOpens;
    }
  }
  EXPECT_EQ(logOpens, 1u);
}

// A log that cannot be opened (a missing folder, a folder, a read-only file) changes nothing:
// the same answers, exit code and output file as a run without the variable.
TEST_F(LogTest, ALogThatCannotBeOpenedChangesNothing) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory("log-plugin").empty());
  const std::string input = pwtest::Request(output_, 1, TagBlock()) +
                            pwtest::PcmCommand(pwtest::Tone(0.3)) + pwtest::FinishCommand();
  const std::string readOnly = pwtest::MakeTempDir("log-readonly") + "\\run.log";
  ASSERT_TRUE(pwtest::WriteFileBytes(readOnly, "kept\n"));
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string folder = pwtest::MakeTempDir("log-a-folder");
  struct Case {
    const char* name;
    std::string logPath;  // empty: no variable
  } cases[] = {
      {"no variable", ""},
      {"a missing folder", pwtest::MakeTempDir("log-missing") + "\\no such folder\\run.log"},
      {"a folder", folder},
      {"a read-only file", readOnly},
  };
  std::string answers, file;
  uint32_t exitCode = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    pwtest::RunResult run;
    BridgeOptions options;
    if (!c.logPath.empty()) options.env.push_back({kVariable, c.logPath});
    run = pwtest::RunOnce(input, options);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.boxes.empty());
    if (c.logPath.empty()) {
      answers = run.output;
      exitCode = run.exitCode;
      file = pwtest::ReadFileBytes(output_);
      ASSERT_FALSE(file.empty());
      continue;
    }
    EXPECT_EQ(run.output, answers);
    EXPECT_EQ(run.exitCode, exitCode);
    const std::string made = pwtest::ReadFileBytes(output_);
    EXPECT_EQ(made.size(), file.size());
    EXPECT_TRUE(made == file) << "the output differs from the run without a log";
  }
  EXPECT_EQ(pwtest::ReadFileBytes(readOnly), "kept\n");
  EXPECT_TRUE(pwtest::FolderContents(folder).empty());
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Bridges running at once share one file: every line arrives whole, and each bridge's lines are
// all there, from its start to its end.
TEST_F(LogTest, BridgesAtOnceShareOneFileLineByLine) {
  ASSERT_FALSE(pwtest::PreparePluginDirectory("log-plugin").empty());
  constexpr int kBridges = 6;
  std::vector<std::unique_ptr<Bridge>> bridges;
  std::vector<std::thread> feeders;
  for (int i = 0; i < kBridges; ++i) {
    bridges.push_back(std::make_unique<Bridge>());
    BridgeOptions options;
    options.traceCalls = false;
    options.env.push_back({kVariable, logPath_});
    ASSERT_TRUE(bridges.back()->Start(options));
  }
  for (int i = 0; i < kBridges; ++i) {
    feeders.emplace_back([&, i] {
      Bridge& bridge = *bridges[i];
      const std::string path = work_ + "\\song" + std::to_string(i) + ".m4a";
      std::string input = pwtest::Request(path, 1, TagBlock());
      for (int n = 0; n < 20; ++n) input += pwtest::PcmCommand(pwtest::Tone(0.05, n + 1));
      bridge.Send(input + pwtest::FinishCommand());
      bridge.CloseInput();
      bridge.ReceiveRest(30000);
      bridge.Wait(30000);
    });
  }
  for (std::thread& feeder : feeders) feeder.join();
  size_t expected = 0;
  for (int i = 0; i < kBridges; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bridges[i]->ExitCode(), kExitSuccess);
    const std::vector<std::string> lines = LinesOf(logPath_, bridges[i]->ProcessId());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("start: pipewright ", 0), 0u);
    EXPECT_EQ(lines.back(), "end: exit code 0: finished");
    ExpectLines(lines, {"audio: 20 chunks, 176400 bytes, largest 8820 bytes"});
    if (i == 0) expected = lines.size();
    EXPECT_EQ(lines.size(), expected) << "lines lost or doubled";
  }
  EXPECT_EQ(pwtest::ReadLines(logPath_).size(), expected * kBridges);
}

}  // namespace
