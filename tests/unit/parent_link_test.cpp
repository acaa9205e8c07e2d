/*
 * Pins down how a ParentLink gets its two pipe handles from a command line, and how its
 * exact-count reads and writes behave when the pipe delivers or takes less than asked. The I/O
 * tests share a link parsed from "10 20" and script the fake system's input, piece sizes and
 * output limit before each call. They then compare the returned count with the bytes moved and the
 * calls recorded.
 */
#include "link/parent_link.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_system.h"

namespace pw {
namespace {

TEST(ParentLinkTest, CommandLineYieldsTwoHexHandles) {
  struct Case {
    const char* line;
    bool ok;
    std::uint32_t read;
    std::uint32_t write;
  };
  const Case cases[] = {
      {"1a4 1b0", true, 0x1a4, 0x1b0},
      {"1A4 1B0", true, 0x1a4, 0x1b0},
      {"  1a4\t 1b0", true, 0x1a4, 0x1b0},
      {"1a4 1b0 extra text", true, 0x1a4, 0x1b0},
      {"0 ffffffff", true, 0, 0xffffffff},
      {"1a4", false, 0, 0},
      {"", false, 0, 0},
      {"zz 1b0", false, 0, 0},
      {"1a4 zz", false, 0, 0},
      {nullptr, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "(null)");
    ParentLink link;
    ASSERT_EQ(ParentLink::FromCommandLine(c.line, &link), c.ok);
    // Handles are compared only after a successful parse, so their values after a failed one are
    // left open.
    if (c.ok) {
      EXPECT_EQ(link.readHandle(), c.read);
      EXPECT_EQ(link.writeHandle(), c.write);
    }
  }
}

class ParentLinkIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetLog();
    fake::ResetSystem();
    ASSERT_TRUE(ParentLink::FromCommandLine("10 20", &link_));
  }
  ParentLink link_;
};

TEST_F(ParentLinkIoTest, ReceiveJoinsPiecesIntoOneRecord) {
  std::string record(261, '\0');
  for (int i = 0; i < 261; ++i) record[i] = static_cast<char>(i);
  fake::System().input = record;
  fake::System().pieces = {100, 161};
  std::string got(261, '\xEE');
  EXPECT_EQ(link_.ReceiveExact(&got[0], 261), 261u);
  EXPECT_EQ(got, record);
  EXPECT_EQ(fake::System().readCalls, 2u);
  EXPECT_EQ(fake::Events().at(1), "ReadPipe 161") << "second read asks only for the rest";
}

TEST_F(ParentLinkIoTest, ReceiveStopsAtClosedPipeKeepingWhatArrived) {
  for (bool zeroRead : {false, true}) {
    // Each pass needs fresh fakes, or the read count and input of the first would carry into the
    // second.
    SetUp();
    fake::System().input = std::string(100, 'x');
    fake::System().pieces = {30};
    fake::System().zeroReadAtEnd = zeroRead;
    std::string got(261, '\0');
    EXPECT_EQ(link_.ReceiveExact(&got[0], 261), 100u);
    EXPECT_EQ(got.substr(0, 100), std::string(100, 'x'));
    // Pieces of 30, 30, 30 and 10 bytes make up the 100, and the fifth read meets the end.
    EXPECT_EQ(fake::System().readCalls, 5u) << "no retries beyond the loop";
  }
}

TEST_F(ParentLinkIoTest, ZeroCountsTouchNoPipe) {
  char byte = 0;
  EXPECT_EQ(link_.ReceiveExact(&byte, 0), 0u);
  EXPECT_EQ(link_.SendExact(&byte, 0), 0u);
  EXPECT_EQ(fake::System().readCalls + fake::System().writeCalls, 0u);
}

TEST_F(ParentLinkIoTest, SendReportsOnlyWhatWentOut) {
  fake::System().outputLimit = 3;
  EXPECT_EQ(link_.SendExact("abcdef", 6), 3u);
  EXPECT_EQ(fake::System().output, "abc");
  // The second number, read as hex, is the write handle.
  EXPECT_EQ(fake::System().writeHandles.front(), 0x20u);
}

}  // namespace
}  // namespace pw
