// A parent that stops anywhere: for one full encoding request (a small tag block, a short command
// stream), the parent sends the first n bytes and closes its pipe, for every n through the
// request and at and inside every record of the command stream. Every run must end the way the
// README's protocol section gives for where it stopped: exit code, message box, status and
// acknowledgement bytes, and what became of the output file; within a bounded time, and never
// with a crash (the exit code is 0 or 0xFFFFFFFF, never an exception code).
//
// The bridges run with the stand-in plug-in, many at once, so the few hundred runs take seconds.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using pwtest::Bridge;
using pwtest::BridgeOptions;
using pwtest::kExitFailure;
using pwtest::kExitSuccess;
using pwtest::kReady;
using pwtest::kReadyAndAck;
using pwtest::U32;

constexpr size_t kAtOnce = 12;  // bridges running at the same time

// The ways a run can end that a cut can reach.
enum class Ending {
  kRequestShort,  // the request arrived short: message, nothing sent, -1
  kCommandShort,  // a command word arrived short: status 0, no acknowledgement, no message, -1,
                  // the encoder ended and its unfinished file deleted
  kFinished,      // finish: status 0, acknowledgement, 0
  kCancelled,     // cancel: status 0, acknowledgement, -1, file deleted
  kSettingsDone,  // configuration mode, settings done: status 0, 0
};

struct Cut {
  std::string what;  // for the failure message
  std::string input;
  std::string outputPath;
  Ending ending;
};

struct Expected {
  uint32_t exitCode;
  std::string output;
  bool box;
  bool fileExists;
};

Expected ExpectedFor(Ending ending) {
  switch (ending) {
    case Ending::kRequestShort:
      return {kExitFailure, "", true, false};
    case Ending::kCommandShort:
      return {kExitFailure, kReady, false, false};
    case Ending::kFinished:
      return {kExitSuccess, kReadyAndAck, false, true};
    case Ending::kCancelled:
      return {kExitFailure, kReadyAndAck, false, false};
    case Ending::kSettingsDone:
      return {kExitSuccess, kReady, false, false};
  }
  return {};
}

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pwtest::PreparePluginDirectory("faults-plugin").empty());
    work_ = pwtest::MakeTempDir("faults-prefix");
    pwtest::Tags tags;
    tags.texts = {{"Title", "Cut short"},
                  {"Artist", "Parent"},
                  {"AlbumArtist", "Various"},
                  {"Comment", "stops anywhere"}};
    tags.number = 2;
    block_ = pwtest::TagBlock(tags);
  }
  void TearDown() override { pwtest::DeletePluginKey(); }

  std::string Path(const std::string& name) const { return work_ + "\\" + name + ".m4a"; }

  // Runs the cuts kAtOnce at a time and checks each against the ending it must reach.
  void RunAll(const std::vector<Cut>& cuts) {
    for (size_t first = 0; first < cuts.size(); first += kAtOnce) {
      const size_t end = std::min(cuts.size(), first + kAtOnce);
      std::vector<std::unique_ptr<Bridge>> bridges;
      for (size_t i = first; i < end; ++i) {
        BridgeOptions options;
        options.timeoutMs = 30000;
        bridges.push_back(std::make_unique<Bridge>());
        ASSERT_TRUE(bridges.back()->Start(options)) << cuts[i].what;
        // Small enough for the pipe's buffer: no send waits for the bridge.
        EXPECT_TRUE(bridges.back()->Send(cuts[i].input)) << cuts[i].what;
        bridges.back()->CloseInput();
      }
      for (size_t i = first; i < end; ++i) Check(cuts[i], *bridges[i - first]);
    }
  }

  static void Check(const Cut& cut, Bridge& bridge) {
    SCOPED_TRACE(cut.what);
    ASSERT_TRUE(bridge.Wait(30000)) << "the bridge did not end in time";
    ASSERT_FALSE(bridge.Killed());
    const uint32_t code = bridge.ExitCode();
    ASSERT_TRUE(code == kExitSuccess || code == kExitFailure)
        << "crashed: exit code 0x" << std::hex << code;
    const Expected want = ExpectedFor(cut.ending);
    EXPECT_EQ(code, want.exitCode);
    EXPECT_EQ(bridge.ReceiveRest(), want.output) << "status and acknowledgement bytes";
    const auto boxes = bridge.MessageBoxes();
    if (want.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].owner, 0u);
      EXPECT_EQ(boxes[0].text, pw::kReceiveFailed);
      EXPECT_EQ(boxes[0].caption, pw::kFatalErrorCaption);
      EXPECT_EQ(boxes[0].type, static_cast<uint32_t>(MB_OK));
    } else {
      EXPECT_TRUE(boxes.empty()) << boxes.size() << " message boxes, the first: " << boxes[0].text;
    }
    if (!cut.outputPath.empty()) {
      EXPECT_EQ(pwtest::FileExists(cut.outputPath), want.fileExists) << cut.outputPath;
    }
  }

  std::string work_;
  std::string block_;
};

TEST_F(FaultsTest, EncodingRequestCutAnywhereEndsAsTheProtocolSays) {
  // The command stream: a chunk, a command word the bridge skips, an odd-sized chunk, finish.
  const std::string tone = pwtest::Tone(0.05);
  struct Record {
    const char* name;
    std::string bytes;
  };
  const std::vector<Record> records = {
      {"command word 0", U32(0)},
      {"chunk length", U32(400)},
      {"chunk of 400", tone.substr(0, 400)},
      {"command word 9", U32(9)},
      {"command word 0", U32(0)},
      {"chunk length", U32(101)},
      {"chunk of 101", tone.substr(400, 101)},
      {"finish", pwtest::FinishCommand()},
  };

  std::vector<Cut> cuts;
  auto add = [&](const std::string& what, const std::string& full, size_t length, Ending ending) {
    std::string name = "encode-" + std::to_string(cuts.size());
    std::string path = Path(name);
    // Same length for every run's path record: the cut lands on the same field in each.
    std::string request = pwtest::Request(path, 1, block_);
    std::string input = (request + full.substr(request.size())).substr(0, length);
    cuts.push_back({what + " (" + std::to_string(length) + " bytes sent)", input, path, ending});
  };

  const std::string request = pwtest::Request(Path("encode-0"), 1, block_);
  std::string full = request;
  for (const Record& r : records) full += r.bytes;

  // Every prefix of the request: inside the path record, the tags flag, the tag block length
  // and the tag block.
  for (size_t n = 0; n < request.size(); ++n) {
    const char* field = n < 261   ? "path record"
                        : n < 262 ? "tags flag"
                        : n < 266 ? "length"
                                  : "block";
    add(std::string("request cut in the ") + field, full, n, Ending::kRequestShort);
  }
  // The command stream: after each record, and inside each record longer than a byte.
  size_t at = request.size();
  add("whole request, no command", full, at, Ending::kCommandShort);
  for (const Record& r : records) {
    if (r.bytes.size() > 1) {
      add(std::string("inside ") + r.name, full, at + 1, Ending::kCommandShort);
      add(std::string("inside ") + r.name, full, at + r.bytes.size() / 2, Ending::kCommandShort);
      add(std::string("inside ") + r.name, full, at + r.bytes.size() - 1, Ending::kCommandShort);
    }
    at += r.bytes.size();
    bool last = at == full.size();
    add(std::string("after ") + r.name, full, at, last ? Ending::kFinished : Ending::kCommandShort);
  }
  // The same stream ended by cancel instead.
  {
    std::string cancelled = full.substr(0, full.size() - 4) + pwtest::CancelCommand();
    add("cancel at the end", cancelled, cancelled.size(), Ending::kCancelled);
  }
  // Configuration mode: the record is the whole request.
  const std::string config = pwtest::ConfigRequest();
  for (size_t n : {size_t{0}, size_t{1}, size_t{6}, size_t{7}, size_t{130}, size_t{260}}) {
    cuts.push_back({"\"Config\" record cut (" + std::to_string(n) + " bytes sent)",
                    config.substr(0, n), "", Ending::kRequestShort});
  }
  cuts.push_back({"\"Config\" record whole", config, "", Ending::kSettingsDone});

  RunAll(cuts);
}

}  // namespace
