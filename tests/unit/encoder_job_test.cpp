// The encoder job against the fake plug-in (tests/fakes/fake_plugin.h), whose calls are the log.
#include "plugin/encoder_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_plugin.h"

namespace pw {
namespace {

using ::testing::ElementsAre;

// gtest builds a new fixture for each test, but the fake plug-in and its log live outside it and
// carry over unless SetUp resets them. host_ is declared before job_, so it is destroyed after it.
class EncoderJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetLog();
    fake::ResetPlugin();
  }
  EncoderSetUp Open(const char* path) { return job_.Open(fake::PluginExportsOf(), host_, path); }
  // By reference, because tests take begin() and end() from separate calls and both must point
  // into the same vector.
  static const std::vector<std::string>& Calls() { return fake::Events(); }
  HostCallbacks host_;
  EncoderJob job_;
};

// The whole log of a successful Open, in order. The output path is part of one entry, so only a
// run that opens C:\out\a.m4a can be compared with it.
const std::vector<std::string> kOpenCalls = {"GetPrimaryAudioObject",
                                             "primary.QueryInterface IEncoderFactory",
                                             "CreateEncoder 1",
                                             "encoder.QueryInterface IFormatNegotiator",
                                             "encoder.QueryInterface IEncoderConfig",
                                             "SetHost",
                                             "OpenInstance 44100 16 2",
                                             "instance.QueryInterface IEncoderInput",
                                             "instance.QueryInterface ITextTags",
                                             "instance.QueryInterface ITrackNumber",
                                             "instance.QueryInterface IOutputFile",
                                             "SetOutputPath C:\\out\\a.m4a",
                                             "instance.QueryInterface IEncodeControl",
                                             "Start"};

TEST_F(EncoderJobTest, EncodingRunCallsThePluginInOrder) {
  // A writable array, so that the test can change the caller's text after Open; 261 bytes hold 260
  // characters and the terminator.
  char path[261] = "C:\\out\\a.m4a";
  EXPECT_TRUE(Open(path).Whole());
  EXPECT_EQ(Calls(), kOpenCalls);
  EXPECT_NE(fake::Plugin().pathAddress, path) << "the plug-in must get a copy";
  // Had the job passed on or kept the caller's pointer, the plug-in would now read "changed".
  std::strcpy(path, "changed");
  EXPECT_STREQ(fake::Plugin().pathAddress, "C:\\out\\a.m4a");
  EXPECT_EQ(fake::Plugin().host, host_.Events());
  EXPECT_EQ(job_.TextTags(), fake::PluginTextTags());
  EXPECT_EQ(job_.TrackNumber(), fake::PluginTrackNumber());

  // Drops the fourteen entries of Open, so that the exact match below covers just Write and
  // Finish.
  fake::ResetLog();
  job_.Write("abc", 3);
  // An empty block is passed on, not swallowed: it must show up as "WritePcm 0" and as a length of
  // 0.
  job_.Write("", 0);
  job_.Finish();
  EXPECT_THAT(Calls(), ElementsAre("WritePcm 3", "WritePcm 0", "Stop", "ReadyToFinish"));
  EXPECT_EQ(fake::Plugin().pcm, "abc");
  EXPECT_THAT(fake::Plugin().writeLengths, ElementsAre(3u, 0u));
}

TEST_F(EncoderJobTest, ConfigurationRunStartsThenShowsSettings) {
  Open("Config");
  job_.ShowSettings();
  // Open logs 14 entries and ShowSettings 2, so the last five are entries 12 to 16, from
  // SetOutputPath to EndSettings.
  std::vector<std::string> tail(Calls().end() - 5, Calls().end());
  EXPECT_THAT(tail, ElementsAre("SetOutputPath Config", "instance.QueryInterface IEncodeControl",
                                "Start", "Configure", "EndSettings"));
}

TEST_F(EncoderJobTest, JunkInTheCellsChangesNothing) {
  // Set before Open, so that the setup calls run under it too; log and samples must equal those of
  // an ordinary run.
  fake::Plugin().junk = true;
  Open("C:\\out\\a.m4a");
  job_.Write("xy", 2);
  job_.Finish();
  std::vector<std::string> expected = kOpenCalls;
  expected.insert(expected.end(), {"WritePcm 2", "Stop", "ReadyToFinish"});
  EXPECT_EQ(Calls(), expected);
  EXPECT_EQ(fake::Plugin().pcm, "xy");
  // Always the job's own cell, the same one every time.
  EXPECT_NE(fake::Plugin().firstStatusCell, nullptr);
  EXPECT_EQ(fake::Plugin().otherStatusCells, 0);
  EXPECT_EQ(fake::Plugin().nullArguments, 0);
}

// Open says which parts the plug-in did not hand out: the one it lacks, and all that hang on it.
TEST_F(EncoderJobTest, MissingInterfacesSkipOnlyTheirCalls) {
  using P = EncoderPart;
  // The parts queried from the instance: without an instance, none of them can be had.
  const std::vector<P> afterInstance = {P::kInput, P::kTextTags, P::kTrackNumber, P::kOutputFile,
                                        P::kControl};
  // Takes parts by value and extends that copy, leaving afterInstance as it is for the next case.
  auto with = [](std::vector<P> parts, const std::vector<P>& more) {
    parts.insert(parts.end(), more.begin(), more.end());
    return parts;
  };
  // missing is the part the fake withholds, absent the log entries that must not occur, lacks the
  // parts Open must report.
  struct Case {
    std::uint16_t missing;
    std::vector<std::string> absent;
    std::vector<P> lacks;
  };
  // What a part takes with it follows the order of the queries. Without the negotiator there is no
  // instance, yet kConfig is not lacking, as it is queried from the encoder. Without kConfig no
  // call of this run drops out, so its absent list is empty.
  const Case cases[] = {
      {fake::part::kControl, {"Start", "Stop"}, {P::kControl}},
      {fake::part::kOutputFile, {"SetOutputPath C:\\out\\a.m4a"}, {P::kOutputFile}},
      {fake::part::kInput, {"WritePcm 2"}, {P::kInput}},
      {fake::part::kConfig, {}, {P::kConfig}},
      {fake::part::kNegotiator,
       {"OpenInstance 44100 16 2", "instance.QueryInterface IEncoderInput", "WritePcm 2",
        "SetOutputPath C:\\out\\a.m4a", "Start", "Stop"},
       with({P::kNegotiator, P::kInstance}, afterInstance)},
      {fake::part::kFactory,
       {"CreateEncoder 1", "SetHost", "OpenInstance 44100 16 2", "Stop"},
       with({P::kFactory, P::kEncoder, P::kNegotiator, P::kConfig, P::kInstance}, afterInstance)},
      {fake::part::kPrimary,
       {"primary.QueryInterface IEncoderFactory", "CreateEncoder 1", "Stop"},
       with({P::kPrimary, P::kFactory, P::kEncoder, P::kNegotiator, P::kConfig, P::kInstance},
            afterInstance)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    // gtest runs SetUp once per test, not per case; without this call, entries of the case before
    // would be counted here.
    SetUp();
    fake::Plugin().missing = c.missing;
    // A host and job per case, so that no interface obtained in an earlier case is still at hand.
    HostCallbacks host;
    EncoderJob job;
    const EncoderSetUp setUp = job.Open(fake::PluginExportsOf(), host, "C:\\out\\a.m4a");
    // Joined into one mask and compared for equality: a part reported needlessly fails the test
    // just as one left out does.
    std::uint16_t lacks = 0;
    for (P part : c.lacks) lacks |= static_cast<std::uint16_t>(part);
    EXPECT_EQ(setUp.missing, lacks);
    // Called whatever is lacking: even with no primary object, both must get through and Finish
    // must still log ReadyToFinish.
    job.Write("xy", 2);
    job.Finish();
    for (const std::string& call : c.absent) {
      EXPECT_EQ(std::count(Calls().begin(), Calls().end(), call), 0) << call;
    }
    EXPECT_EQ(Calls().back(), "ReadyToFinish") << "always called at Finish";
  }
}

// Compared as whole strings, so a copy cut to 259 characters would fail.
TEST_F(EncoderJobTest, LongestPathIsCopiedWhole) {
  std::string path(260, 'p');
  Open(path.c_str());
  EXPECT_EQ(fake::Plugin().path, path);
}

}  // namespace
}  // namespace pw
