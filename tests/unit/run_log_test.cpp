// The run log's parts over the fake system (tests/fakes): the lines it makes (escaping, cutting,
// numbers, times), opening the log (or not) from the environment, and what it says of a retry and
// of a crash.
#include "runlog/run_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "runlog/log_line.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_system.h"

namespace pw::runlog {
namespace {

using ::testing::HasSubstr;

// Finish() comes before the copy because it adds the closing line break the tests expect. The copy
// goes by Size(), so a raw zero byte in the line would show up in the comparison.
std::string Finished(LogLine& line) {
  line.Finish();
  return std::string(line.Data(), line.Size());
}

TEST(LogLine, OutsideTextStaysOnOneLineWithinItsQuotes) {
  LogLine line;
  // A path record may hold any byte before its zero: line breaks, quotes, controls. ANSI bytes
  // and backslashes stay as they are.
  const char text[] = "C:\\out\\a\"b\r\nc\x01\x7F\xE9\x95\x5C.m4a";
  line.Text("path ").Quoted(text);
  // The inner quote and the bytes 0x0D, 0x0A, 0x01 and 0x7F each become four characters, while
  // 0xE9, 0x95 and 0x5C pass through. No quote inside the text can then be taken for the closing
  // one.
  EXPECT_EQ(Finished(line), "path \"C:\\out\\a\\x22b\\x0D\\x0Ac\\x01\\x7F\xE9\x95\x5C.m4a\"\n");
  // With a length, zero bytes inside are shown as well.
  LogLine bytes;
  bytes.Quoted("a\0b", 3);
  EXPECT_EQ(Finished(bytes), "\"a\\x00b\"\n");
}

TEST(LogLine, TooLongATextIsCutWithoutSplittingAnEscape) {
  // The two fills need different room: an 'a' takes one byte in the line, a line break takes four
  // as \x0A, so only the second can reach the limit in the middle of an escape.
  for (char fill : {'a', '\n'}) {
    SCOPED_TRACE(int(fill));
    LogLine line;
    line.Text("start ").Quoted(std::string(5000, fill).c_str()).Text(" never shown");
    const std::string text = Finished(line);
    EXPECT_LE(text.size(), LogLine::kCapacity);
    // An escape that does not fit whole is left out, which can leave up to 3 bytes unused; the
    // margin of 8 allows for that.
    EXPECT_GT(text.size(), LogLine::kCapacity - 8) << "cut far too early";
    EXPECT_EQ(text.substr(text.size() - 4), "...\n");
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "more than one line";
    EXPECT_EQ(text.find("never"), std::string::npos);
    if (fill == '\n') {
      // Every escape before the cut is whole: the text between the quote and "..." is a run of
      // "\x0A".
      const std::string escapes = text.substr(7, text.size() - 11);
      // The 11 taken off above are the 7 bytes of the word start, its space and the quote, and the
      // 4 of "..." with its line break. An escape cut short would leave a remainder of 1 to 3.
      EXPECT_EQ(escapes.size() % 4, 0u);
      EXPECT_EQ(escapes.find_first_not_of("\\x0A"), std::string::npos);
    }
  }
}

TEST(LogLine, NumbersTimesAndCodes) {
  struct Case {
    std::string got;
    std::string want;
  };
  auto text = [](auto build) {
    LogLine line;
    build(line);
    return std::string(line.Data(), line.Size());
  };
  // Seconds takes microseconds and rounds half up to milliseconds: 1499 gives 0.001, 1500 gives
  // 0.002, and 999500 carries over into 1.000. Hex pads to 8 digits unless given another least
  // width, and a longer value keeps all its digits. An exit code of 3 is decimal, 0xC0000005 is
  // hex, and 0xFFFFFFFF is shown both ways. An error or exception without a known meaning gets its
  // number alone.
  const Case cases[] = {
      {text([](LogLine& l) { l.Number(0); }), "0"},
      {text([](LogLine& l) { l.Number(std::numeric_limits<std::uint64_t>::max()); }),
       "18446744073709551615"},
      {text([](LogLine& l) { l.Hex(0x1a4, 1); }), "0x1A4"},
      {text([](LogLine& l) { l.Hex(0x5); }), "0x00000005"},
      {text([](LogLine& l) { l.Hex(0x123456789ABCDEF0ull); }), "0x123456789ABCDEF0"},
      {text([](LogLine& l) { l.Seconds(0); }), "0.000 s"},
      {text([](LogLine& l) { l.Seconds(1499); }), "0.001 s"},
      {text([](LogLine& l) { l.Seconds(1500); }), "0.002 s"},
      {text([](LogLine& l) { l.Seconds(999500); }), "1.000 s"},
      {text([](LogLine& l) { l.Seconds(61234567); }), "61.235 s"},
      {text([](LogLine& l) { l.ExitCode(0); }), "0"},
      {text([](LogLine& l) { l.ExitCode(3); }), "3"},
      {text([](LogLine& l) { l.ExitCode(0xFFFFFFFFu); }), "-1 (0xFFFFFFFF)"},
      {text([](LogLine& l) { l.ExitCode(0xC0000005u); }), "0xC0000005"},
      {text([](LogLine& l) { l.Error(126); }),
       "error 126 (the module was not found, or a DLL it needs)"},
      {text([](LogLine& l) { l.Error(4242); }), "error 4242"},
      {text([](LogLine& l) { l.Exception(0xC00000FDu); }), "exception 0xC00000FD (stack overflow)"},
      {text([](LogLine& l) { l.Exception(0x12345678u); }), "exception 0x12345678"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The log and the fake system outlast a single test, so the log is closed both before and after
// each one; a log left open would go on writing in the next test.
class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseForTesting();
    fake::ResetLog();
    fake::ResetSystem();
  }
  void TearDown() override { CloseForTesting(); }
  static std::string Contents(const std::string& path) { return fake::System().appended[path]; }
};

TEST_F(RunLogTest, OpensOnlyAFileTheVariableNames) {
  struct Case {
    const char* name;
    bool set;
    std::string value;
    bool refused;
    bool on;
  } cases[] = {
      {"unset", false, "", false, false},
      {"empty", true, "", false, false},
      {"cannot be opened", true, "C:\\missing\\run.log", true, false},
      {"a file", true, "C:\\logs\\run.log", false, true},
  };
  for (const Case& c : cases) {
    // gtest runs SetUp once for the whole test, so it is called again here to give each case a
    // closed log and no earlier append calls.
    SetUp();
    SCOPED_TRACE(c.name);
    if (c.set) fake::System().environment[kVariable] = c.value;
    if (c.refused) fake::System().unopenable.push_back(c.value);
    // Taken from the fake's field, which does not move the clock. A read through the system steps
    // it, so the same value later shows that nothing asked for the time.
    const std::uint64_t clock = fake::System().clockUs;
    EXPECT_EQ(OpenFromEnvironment("pipewright"), c.on);
    EXPECT_EQ(On(), c.on);
    const bool tried = std::find(fake::Events().begin(), fake::Events().end(),
                                 "OpenForAppending " + c.value) != fake::Events().end();
    EXPECT_EQ(tried, c.set && !c.value.empty()) << "a file was tried";
    Write(NewLine().Text("a line"));
    EXPECT_EQ(fake::System().appendCalls, c.on ? 1u : 0u);
    if (!c.on) {
      EXPECT_EQ(fake::System().clockUs, clock) << "the clock was read with the log off";
      EXPECT_EQ(Clock(), 0u);
      EXPECT_EQ(fake::System().clockUs, clock);
    }
  }
}

TEST_F(RunLogTest, EveryLineStartsWithTheProgramItsProcessAndTheTime) {
  fake::System().processId = 777;
  // With a step of 0, reading the clock does not move it and the times are exact: 1234567 us after
  // opening gives 1.235, and 60000000 more give 61.235. The start at 10000000 shows that times
  // count from the opening.
  fake::System().clockStepUs = 0;
  fake::System().clockUs = 10000000;
  ASSERT_TRUE(Open("C:\\run.log", "pipewright"));
  fake::System().clockUs += 1234567;  // 1.2346 s later
  Write(NewLine().Text("one"));
  fake::System().clockUs += 60000000;
  Write(NewLine().Text("two"));
  EXPECT_EQ(Contents("C:\\run.log"),
            "pipewright[777] +1.235s one\n"
            "pipewright[777] +61.235s two\n");
  EXPECT_EQ(fake::System().appendCalls, 2u) << "one write a line";
}

TEST_F(RunLogTest, ALogAlreadyThereIsAppendedTo) {
  fake::System().appended["C:\\run.log"] = "earlier line\n";
  ASSERT_TRUE(Open("C:\\run.log", "pwdrive"));
  Write(NewLine().Text("later"));
  EXPECT_THAT(Contents("C:\\run.log"), ::testing::StartsWith("earlier line\npwdrive[4242] +"));
}

TEST_F(RunLogTest, RetriesAreHeardOnlyWhileTheLogIsOn) {
  files::RetryObserver().Tell({"open", "C:\\out\\a.m4a", 32, 1, 1, 0});
  EXPECT_EQ(fake::System().appendCalls, 0u);
  ASSERT_TRUE(Open("C:\\run.log", "pipewright"));
  // After the error come the tries made, the wait before the next one and the time passed, both in
  // milliseconds. One try and a wait of 1 read as "try 2 in 1 ms"; the record below, with 12
  // tries, no wait and 2011 passed, reads as giving up.
  files::RetryObserver().Tell({"open", "C:\\out\\a.m4a", 32, 1, 1, 0});
  // The time passed, not the waits asked for: on Windows a sleep lasts at least a tick.
  files::RetryObserver().Tell({"replace", "C:\\out\\a.m4a", 5, 12, 0, 2011});
  const std::string text = Contents("C:\\run.log");
  EXPECT_THAT(text, HasSubstr("held: open \"C:\\out\\a.m4a\": error 32 (sharing violation: "
                              "another program has the file open); try 2 in 1 ms\n"));
  EXPECT_THAT(text, HasSubstr("held: replace \"C:\\out\\a.m4a\": error 5 (access denied); gave up "
                              "after 12 tries in 2011 ms\n"));
  EXPECT_NE(sys::CrashObserver().Get(), nullptr) << "the crash observer is set";
}

TEST_F(RunLogTest, ACrashNamesItsCodeAddressAndModule) {
  // The array gives a real base and a valid address 0x1234 bytes inside it. Its place can differ
  // from run to run, so the pattern below fixes the offset but not the two addresses.
  static const char module[0x2000] = {};
  LogLine line;
  DescribeCrash({0xC0000005u, module + 0x1234, module, "C:\\Plugins\\aac.dll", 0xC0000005u}, line);
  EXPECT_THAT(Finished(line),
              ::testing::MatchesRegex("crash: exception 0xC0000005 \\(access violation\\) at "
                                      "0x[0-9A-F]{8,16} in \"C:\\\\Plugins\\\\aac.dll\" \\(base "
                                      "0x[0-9A-F]{8,16}, offset 0x1234\\); the process ends at "
                                      "once with exit code 0xC0000005\n"));
  LogLine nowhere;
  // With no module there is neither base nor offset to print, but the null address is still
  // written, with eight digits.
  DescribeCrash({0, nullptr, nullptr, "", 0xFFFFFFFFu}, nowhere);
  EXPECT_EQ(Finished(nowhere),
            "crash: exception 0x00000000 at 0x00000000 in no module; the process ends at once "
            "with exit code -1 (0xFFFFFFFF)\n");
}

}  // namespace
}  // namespace pw::runlog
