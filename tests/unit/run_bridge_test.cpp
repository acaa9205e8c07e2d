// The main sequence against recording fakes of the pipes, the tag set and the parts it drives.
#include "app/run_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fakes/fake_bridge_parts.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_quillcore.h"
#include "tests/fakes/fake_system.h"
#include "tests/unit/wire.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace pw::test;

const std::string kPath = "C:\\music\\song.m4a";
const std::string kBlock = "tag-block-bytes";

class RunBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetLog();
    fake::ResetSystem();
    fake::ResetQuillcore();
    fake::ResetBridgeParts();
  }

  std::int32_t Run(const std::string& input, const char* commandLine = "1a4 1b0") {
    fake::System().input = input;
    return RunBridge(commandLine);
  }

  // The log without the pipe reads, which depend on how the fake splits the input.
  static std::vector<std::string> Steps() {
    std::vector<std::string> steps;
    for (const std::string& e : fake::Events()) {
      if (e.rfind("ReadPipe", 0) != 0) steps.push_back(e);
    }
    return steps;
  }

  static std::size_t IndexOf(const std::string& event) {
    const auto& events = fake::Events();
    return std::find(events.begin(), events.end(), event) - events.begin();
  }
};

TEST_F(RunBridgeTest, FullEncodeRunsEveryStepInOrder) {
  std::string pcm(1000, 'p');
  std::int32_t code = Run(Request(kPath, 1, kBlock) + Pcm(pcm) + Finish() + U32(2) + U32(1));

  EXPECT_EQ(code, 0);
  EXPECT_EQ(fake::System().output, std::string("\x00\x01", 2));
  EXPECT_THAT(Steps(),
              ElementsAre("TagStore::Create", "TagStore::Load 15", "LoadPlugin", "Open " + kPath,
                          "WritePipe 1", "ApplyPluginTags " + kPath, "Write 1000", "Finish",
                          "WritePipe 1", "Mp4ExtraTagWriter " + kPath));
  EXPECT_EQ(fake::BridgeParts().written, pcm);
  EXPECT_EQ(fake::Quillcore().loadedBlocks, std::vector<std::string>{kBlock});
  EXPECT_THAT(fake::System().messages, IsEmpty());
  // Handles from "1a4 1b0": reads on 0x1a4, writes on 0x1b0.
  EXPECT_TRUE(std::all_of(fake::System().readHandles.begin(), fake::System().readHandles.end(),
                          [](std::uint32_t h) { return h == 0x1a4; }));
  EXPECT_THAT(fake::System().writeHandles, ElementsAre(0x1b0u, 0x1b0u));
  // The tag set is created after the whole path record was read.
  EXPECT_GT(IndexOf("TagStore::Create"), IndexOf("ReadPipe 261"));
  // Command words after the finish are never read.
  EXPECT_EQ(fake::System().input.size() - fake::System().inputPos, 8u);
}

TEST_F(RunBridgeTest, OneByteReadsJoinIntoWholeRecords) {
  fake::System().pieces = {1};
  std::string pcm = "0123456789abcdef";
  EXPECT_EQ(Run(Request(kPath, 1, kBlock) + Pcm(pcm) + Finish()), 0);
  EXPECT_EQ(fake::BridgeParts().openedPath, kPath);
  EXPECT_EQ(fake::BridgeParts().written, pcm);
  EXPECT_EQ(fake::Quillcore().loadedBlocks, std::vector<std::string>{kBlock});
}

TEST_F(RunBridgeTest, BadCommandLineShowsConnectionFailedAndReadsNothing) {
  for (const char* line : {"", "1a4", "   ", "zz 1b0", "garbage", "1a4 ?"}) {
    SetUp();
    SCOPED_TRACE(line);
    EXPECT_EQ(Run(Request(kPath, 1, kBlock), line), -1);
    EXPECT_THAT(fake::System().messages, ElementsAre(std::make_pair(std::string(kConnectionFailed),
                                                                    std::string("Fatal Error"))));
    EXPECT_EQ(fake::System().readCalls, 0u);
    EXPECT_EQ(fake::System().writeCalls, 0u);
    EXPECT_EQ(fake::Quillcore().allocCount, 0u);
  }
}

TEST_F(RunBridgeTest, RequestCutShortAnywhereShowsReceiveFailed) {
  const std::string request = Request(kPath, 1, kBlock);
  // Inside the path record, the tags flag, the length and the tag block.
  for (std::size_t cut : {0, 1, 100, 260, 261, 262, 264, 265, 266, 270, 280}) {
    SetUp();
    SCOPED_TRACE(cut);
    ASSERT_LT(cut, request.size());
    for (bool zeroRead : {false, true}) {
      SetUp();
      fake::System().zeroReadAtEnd = zeroRead;
      EXPECT_EQ(Run(request.substr(0, cut)), -1);
      EXPECT_THAT(fake::System().messages, ElementsAre(std::make_pair(std::string(kReceiveFailed),
                                                                      std::string("Fatal Error"))));
      EXPECT_EQ(fake::System().output, "");
      EXPECT_EQ(fake::Quillcore().allocCount, 1u);
      EXPECT_THAT(fake::Quillcore().loadedBlocks, IsEmpty());
      EXPECT_EQ(IndexOf("LoadPlugin"), fake::Events().size()) << "plug-in touched";
    }
  }
}

TEST_F(RunBridgeTest, ShortConfigRecordIsStillAFailedTransfer) {
  EXPECT_EQ(Run(std::string("Config\0", 7)), -1);
  EXPECT_EQ(fake::System().messages.at(0).first, kReceiveFailed);
  EXPECT_EQ(fake::Quillcore().allocCount, 1u);
}

TEST_F(RunBridgeTest, PathRecordWithoutZeroByteIsRefused) {
  std::string record(261, 'a');
  EXPECT_EQ(Run(record + std::string(1, '\1') + U32(0) + Finish()), -1);
  EXPECT_EQ(fake::System().messages.at(0).first, kReceiveFailed);
  EXPECT_EQ(fake::System().output, "");
  EXPECT_EQ(fake::System().inputPos, 261u) << "read past the record";
}

TEST_F(RunBridgeTest, UnallocatableTagBlockIsAFailedTransfer) {
  EXPECT_EQ(Run(PathRecord(kPath) + "\x01" + U32(0xFFFFFFFFu) + "abc"), -1);
  EXPECT_EQ(fake::System().messages.at(0).first, kReceiveFailed);
  EXPECT_EQ(fake::System().output, "");
}

TEST_F(RunBridgeTest, ConfigModeRunsSetupAndSettingsOnly) {
  std::string record = PathRecord("Config");
  record.replace(7, 5, "junk!");  // bytes after the zero are ignored
  EXPECT_EQ(Run(record + Pcm("xx") + Finish()), 0);
  EXPECT_THAT(Steps(), ElementsAre("TagStore::Create", "LoadPlugin", "Open Config", "WritePipe 1",
                                   "ShowSettings"));
  EXPECT_EQ(fake::System().output, std::string("\x00", 1));
  EXPECT_EQ(fake::System().inputPos, 261u) << "no tags flag or command word read";
}

TEST_F(RunBridgeTest, ConfigLookalikesAreOutputPaths) {
  for (const std::string& path : {std::string("config"), std::string("CONFIG"),
                                  std::string("Configx"), std::string("Config ")}) {
    SetUp();
    SCOPED_TRACE(path);
    EXPECT_EQ(Run(Request(path, 0, "") + Finish()), 0);
    EXPECT_EQ(fake::BridgeParts().openedPath, path);
    EXPECT_EQ(IndexOf("ShowSettings"), fake::Events().size());
  }
}

TEST_F(RunBridgeTest, PluginLoadFailureSendsStatusOneWithoutMessage) {
  for (bool config : {false, true}) {
    SetUp();
    fake::BridgeParts().loadSucceeds = false;
    std::string input = config ? PathRecord("Config") : Request(kPath, 1, kBlock);
    EXPECT_EQ(Run(input + Pcm("abcd") + Finish()), -1);
    EXPECT_EQ(fake::System().output, std::string("\x01", 1));
    EXPECT_THAT(fake::System().messages, IsEmpty());
    EXPECT_EQ(IndexOf("Open " + (config ? std::string("Config") : kPath)), fake::Events().size());
    EXPECT_EQ(fake::System().input.size() - fake::System().inputPos, 16u)
        << "a command word was read";
  }
}

TEST_F(RunBridgeTest, UnsentStatusByteShowsSendFailed) {
  fake::System().outputLimit = 0;
  EXPECT_EQ(Run(Request(kPath, 1, kBlock) + Finish()), -1);
  EXPECT_EQ(fake::System().messages.at(0).first, kSendFailed);
  EXPECT_EQ(fake::System().messages.at(0).second, "Fatal Error");
  EXPECT_EQ(IndexOf("Finish"), fake::Events().size());
}

TEST_F(RunBridgeTest, TagsFlagDecidesBothTagPasses) {
  struct Case {
    std::uint8_t flag;
    bool tagged;
  };
  for (Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{255, true}}) {
    SetUp();
    SCOPED_TRACE(int(c.flag));
    EXPECT_EQ(Run(Request(kPath, c.flag, kBlock) + Finish()), 0);
    EXPECT_EQ(fake::Quillcore().loadedBlocks.size(), 1u) << "block loaded whatever the flag";
    EXPECT_EQ(IndexOf("ApplyPluginTags " + kPath) < fake::Events().size(), c.tagged);
    EXPECT_EQ(IndexOf("Mp4ExtraTagWriter " + kPath) < fake::Events().size(), c.tagged);
  }
}

TEST_F(RunBridgeTest, EmptyTagBlockIsLoaded) {
  EXPECT_EQ(Run(Request(kPath, 1, "") + Finish()), 0);
  EXPECT_EQ(fake::Quillcore().loadedBlocks, std::vector<std::string>{""});
}

TEST_F(RunBridgeTest, CommandLoopSkipsUnknownWordsAndPassesEmptyChunks) {
  EXPECT_EQ(Run(Request(kPath, 0, "") + Pcm("aaaa") + U32(5) + U32(3) + Pcm("") + U32(0xFFFFFFFFu) +
                Pcm("bb") + Finish()),
            0);
  EXPECT_THAT(fake::BridgeParts().writeLengths, ElementsAre(4u, 0u, 2u));
  EXPECT_EQ(fake::BridgeParts().written, "aaaabb");
}

TEST_F(RunBridgeTest, CancelFinishesThenDeletesThenAcknowledges) {
  EXPECT_EQ(Run(Request(kPath, 1, kBlock) + Pcm("abcd") + Cancel() + Finish()), -1);
  std::vector<std::string> steps = Steps();
  std::vector<std::string> tail(steps.end() - 3, steps.end());
  EXPECT_THAT(tail, ElementsAre("Finish", "RemoveFile " + kPath, "WritePipe 1"));
  EXPECT_EQ(fake::System().output, std::string("\x00\x01", 2));
  EXPECT_EQ(IndexOf("Mp4ExtraTagWriter " + kPath), fake::Events().size());
}

TEST_F(RunBridgeTest, FailedAcknowledgementStillWritesExtraItems) {
  fake::System().outputLimit = 1;  // the status byte goes, the acknowledgement does not
  EXPECT_EQ(Run(Request(kPath, 1, kBlock) + Finish()), 0);
  EXPECT_LT(IndexOf("Mp4ExtraTagWriter " + kPath), fake::Events().size());
}

TEST_F(RunBridgeTest, BrokenPipeInCommandLoopEndsWithoutFinishing) {
  const std::string base = Request(kPath, 1, kBlock) + Pcm("abcd");
  for (std::size_t extra : {0, 1, 3}) {
    SetUp();
    EXPECT_EQ(Run(base + Finish().substr(0, extra)), -1);
    EXPECT_EQ(fake::System().output, std::string("\x00", 1)) << "no acknowledgement";
    EXPECT_EQ(IndexOf("Finish"), fake::Events().size());
    EXPECT_THAT(fake::System().removedFiles, IsEmpty());
    EXPECT_THAT(fake::System().messages, IsEmpty());
  }
}

TEST_F(RunBridgeTest, OversizedChunkIsHandedOnInBufferSizedPieces) {
  std::string big(2 * 256000 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  EXPECT_EQ(Run(Request(kPath, 0, "") + Pcm(big) + Pcm("tail") + Finish()), 0);
  EXPECT_THAT(fake::BridgeParts().writeLengths, ElementsAre(256000u, 256000u, 7u, 4u));
  EXPECT_EQ(fake::BridgeParts().written, big + "tail") << "audio lost or out of step";
  // One buffer for the whole run: no copy and no allocation per chunk.
  const auto& buffers = fake::BridgeParts().writeBuffers;
  EXPECT_TRUE(std::all_of(buffers.begin(), buffers.end(),
                          [&](const void* b) { return b == buffers.front(); }));
}

TEST_F(RunBridgeTest, ChunkCutShortHandsOnOnlyWhatArrived) {
  std::string first(1000, 'A');
  std::string announced = U32(0) + U32(1000) + std::string(10, 'B');
  EXPECT_EQ(Run(Request(kPath, 0, "") + Pcm(first) + announced), -1);
  EXPECT_EQ(fake::BridgeParts().written, first + std::string(10, 'B'));
  // Cut inside an oversized chunk: the first piece whole, then only the bytes that came.
  SetUp();
  std::string big(300000, 'C');
  std::string cut =
      (U32(0) + U32(static_cast<std::uint32_t>(big.size())) + big).substr(0, 8 + 256100);
  EXPECT_EQ(Run(Request(kPath, 0, "") + cut), -1);
  EXPECT_THAT(fake::BridgeParts().writeLengths, ElementsAre(256000u, 100u));
  // A length that itself arrives short hands nothing on.
  SetUp();
  EXPECT_EQ(Run(Request(kPath, 0, "") + U32(0) + "\x10\x00"), -1);
  EXPECT_THAT(fake::BridgeParts().writeLengths, IsEmpty());
}

TEST_F(RunBridgeTest, PluginGetsTheRequestBufferAndTagSet) {
  EXPECT_EQ(Run(Request(kPath, 1, kBlock) + Finish()), 0);
  EXPECT_EQ(fake::BridgeParts().extraTagsHandle, 0x51C0u);
  EXPECT_EQ(fake::BridgeParts().tagPassPath, kPath);
}

}  // namespace
}  // namespace pw
