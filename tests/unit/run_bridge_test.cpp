// The main sequence with every part of the bridge real (ParentLink, PluginLocator, EncoderJob,
// HostCallbacks, TagStore, ApplyPluginTags, Mp4ExtraTagWriter and the MP4 editor) over the fakes
// of tests/fakes: scripted pipes and registry, the fake tag-set library and the fake plug-in, which
// writes a small MP4 file at the output path when it stops, so that the extra items are written
// into a real file, read back with mutagen. Last, the same runs with the run log on and off.
#include "app/run_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "parent/tag_block.h"
#include "plugin/plugin_locator.h"
#include "runlog/run_log.h"
#include "tags/tag_set.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_plugin.h"
#include "tests/fakes/fake_quillcore.h"
#include "tests/fakes/fake_system.h"
#include "tests/unit/mp4_support.h"
#include "wire/item_codes.h"
#include "wire/records.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace pw::parent;

const std::string kBlock = "tag-block-bytes";
constexpr char kLogPath[] = "C:\\logs\\pipewright.log";
// The plug-in's directory as the registry names it, and the library loaded from it.
const std::string kPluginDirectory = "C:\\plugins\\";
const std::string kLibrary = kPluginDirectory + "aac.dll";

// The extra MP4 items read these five keys, which nothing else reads, and only once the output
// file has opened: in the log they show that the extra items were written, and when.
std::vector<std::string> ExtraItemReads() {
  std::vector<std::string> reads;
  for (const char* key : {tagkey::kAlbumArtist, tagkey::kUrl, tagkey::kCopyright,
                          tagkey::kEncodedBy, tagkey::kComment}) {
    reads.push_back(std::string("ID3Helper_GetStr ") + key);
  }
  return reads;
}

// A tag block in the stand-in library's serialized format, as a parent sends it.
std::string TagBlockOf(const std::map<std::string, std::string>& texts, std::uint32_t number) {
  pw::parent::TagBlock block;
  for (const auto& [key, text] : texts) EXPECT_TRUE(block.Text(key, text)) << block.Error();
  EXPECT_TRUE(block.Number(tagkey::kNumber, number)) << block.Error();
  return block.Bytes();
}

class RunBridgeTest : public ::testing::Test {
 protected:
  // What LookAtFile tells of a file that was at the output before the run, and of a new one.
  static sys::FileFacts OlderFile() {
    sys::FileFacts facts;
    facts.kind = sys::FileFacts::Kind::kFile;
    facts.volume = 0x1234ABCD;
    facts.index = 77;
    facts.writeTime = 133000000000000000u;
    facts.size = 4096;
    return facts;
  }
  static sys::FileFacts NewFile() {
    sys::FileFacts facts = OlderFile();
    facts.index = 78;
    facts.writeTime += 50000000;
    facts.size = 100;
    return facts;
  }

  void SetUp() override {
    runlog::CloseForTesting();
    fake::ResetLog();
    fake::ResetSystem();
    fake::ResetQuillcore();
    fake::ResetPlugin();
    PluginLocator::ResetForTesting();
    fake::System().registryValue = kPluginDirectory + '\0';
    fake::InstallPlugin(kLibrary);
    fake::Plugin().writeMp4AtStop = true;
    fake::Quillcore().texts = {{tagkey::kTitle, "Caf\xE9"},
                               {tagkey::kAlbumArtist, "Various"},
                               {tagkey::kComment, "Caf\xE9 noir"}};
    fake::Quillcore().numbers = {{tagkey::kNumber, 7}};
    path_ = mp4test::ScratchFolder() + "/song.m4a";
  }

  std::int32_t Run(const std::string& input, const char* commandLine = "1a4 1b0") {
    fake::System().input = input;
    return RunBridge(commandLine);
  }

  // The steps of a run in the log: the tag set made and loaded, the plug-in's library opened, the
  // plug-in's calls that carry the run (output path, start, settings, tags, audio, stop, ready to
  // finish), the pipe writes, deleting the output, messages, and the extra items' reads.
  static std::vector<std::string> Steps() {
    static const char* const kPrefixes[] = {
        "ID3Helper_Alloc", "ID3Helper_PutData ", "OpenLibrary ",    "SetOutputPath ", "Start",
        "Configure",       "EndSettings",        "SetTitle ",       "SetArtist ",     "SetAlbum ",
        "SetYear ",        "SetCategory ",       "SetTrackNumber ", "WritePcm ",      "Stop",
        "ReadyToFinish",   "WritePipe ",         "RemoveFile ",     "ShowMessage "};
    const std::vector<std::string> extras = ExtraItemReads();
    std::vector<std::string> steps;
    for (const std::string& e : fake::Events()) {
      bool step = std::find(extras.begin(), extras.end(), e) != extras.end();
      for (const char* prefix : kPrefixes) step = step || e.rfind(prefix, 0) == 0;
      if (step) steps.push_back(e);
    }
    return steps;
  }

  static std::size_t IndexOf(const std::string& event) {
    const auto& events = fake::Events();
    return std::find(events.begin(), events.end(), event) - events.begin();
  }
  static std::size_t LastIndexOf(const std::string& event) {
    const auto& events = fake::Events();
    auto it = std::find(events.rbegin(), events.rend(), event);
    return it == events.rend() ? events.size() : events.rend() - it - 1;
  }
  static bool Has(const std::string& event) { return IndexOf(event) < fake::Events().size(); }
  static bool ExtraItemsWritten() { return Has(ExtraItemReads().front()); }

  // The output's items as mutagen reads them: item code to UTF-8 value.
  std::multimap<std::string, std::string> ItemsOfOutput() const {
    bool read = false;
    auto items = mp4test::MutagenItems(path_, &read);
    EXPECT_TRUE(read) << "mutagen could not read " << path_;
    return items;
  }
  std::vector<std::string> BoxesOfOutput() const {
    return mp4test::TopLevelTypes(mp4test::ReadFile(path_));
  }

  std::string path_;
};

TEST_F(RunBridgeTest, FullEncodeRunsEveryStepInOrder) {
  std::string pcm(1000, 'p');
  std::int32_t code =
      Run(Request(path_, 1, kBlock) + PcmCommand(pcm) + FinishCommand() + U32(2) + U32(1));

  EXPECT_EQ(code, 0);
  EXPECT_EQ(fake::System().output, std::string("\x00\x01", 2));
  std::vector<std::string> expected = {"ID3Helper_Alloc",
                                       "ID3Helper_PutData 15",
                                       "OpenLibrary " + kLibrary,
                                       "SetOutputPath " + path_,
                                       "Start",
                                       "WritePipe 1",  // the status byte
                                       "SetTitle Caf\xC3\xA9",
                                       "SetTrackNumber 6",
                                       "WritePcm 1000",
                                       "Stop",
                                       "ReadyToFinish",
                                       "WritePipe 1"};  // the acknowledgement
  for (const std::string& read : ExtraItemReads()) expected.push_back(read);
  EXPECT_THAT(Steps(), ElementsAreArray(expected));
  EXPECT_EQ(fake::Plugin().pcm, pcm);
  EXPECT_EQ(fake::Quillcore().loadedBlocks, std::vector<std::string>{kBlock});
  EXPECT_THAT(fake::System().messages, IsEmpty());
  // Handles from "1a4 1b0": reads on 0x1a4, writes on 0x1b0.
  EXPECT_TRUE(std::all_of(fake::System().readHandles.begin(), fake::System().readHandles.end(),
                          [](std::uint32_t h) { return h == 0x1a4; }));
  EXPECT_THAT(fake::System().writeHandles, ElementsAre(0x1b0u, 0x1b0u));
  // Both are kept from the plug-in's child processes before anything is read or loaded.
  EXPECT_THAT(fake::System().keptFromChildProcesses, ElementsAre(0x1a4u, 0x1b0u));
  EXPECT_LT(LastIndexOf("KeepFromChildProcesses 432"), IndexOf("ReadPipe 261"));
  // The tag set is created after the whole path record was read.
  EXPECT_GT(IndexOf("ID3Helper_Alloc"), IndexOf("ReadPipe 261"));
  // Command words after the finish are never read.
  EXPECT_EQ(fake::System().input.size() - fake::System().inputPos, 8u);
  // The extra items are in the file, which was rewritten with the movie box first.
  auto items = ItemsOfOutput();
  EXPECT_EQ(items.count(item::kAlbumArtist), 1u);
  ASSERT_EQ(items.count(item::kComment), 1u);
  EXPECT_EQ(items.find(item::kComment)->second, "Caf\xC3\xA9 noir");
  EXPECT_THAT(BoxesOfOutput(), ElementsAre("ftyp", "moov", "mdat"));
}

TEST_F(RunBridgeTest, OneByteReadsJoinIntoWholeRecords) {
  fake::System().pieces = {1};
  std::string pcm = "0123456789abcdef";
  EXPECT_EQ(Run(Request(path_, 1, kBlock) + PcmCommand(pcm) + FinishCommand()), 0);
  EXPECT_EQ(fake::Plugin().path, path_);
  EXPECT_EQ(fake::Plugin().pcm, pcm);
  EXPECT_EQ(fake::Quillcore().loadedBlocks, std::vector<std::string>{kBlock});
}

TEST_F(RunBridgeTest, BadCommandLineShowsConnectionFailedAndReadsNothing) {
  for (const char* line : {"", "1a4", "   ", "zz 1b0", "garbage", "1a4 ?"}) {
    SetUp();
    SCOPED_TRACE(line);
    EXPECT_EQ(Run(Request(path_, 1, kBlock), line), -1);
    EXPECT_THAT(fake::System().messages, ElementsAre(std::make_pair(std::string(kConnectionFailed),
                                                                    std::string("Fatal Error"))));
    EXPECT_EQ(fake::System().readCalls, 0u);
    EXPECT_EQ(fake::System().writeCalls, 0u);
    EXPECT_THAT(fake::System().keptFromChildProcesses, IsEmpty());
    EXPECT_EQ(fake::Quillcore().allocCount, 0u);
  }
}

TEST_F(RunBridgeTest, RequestCutShortAnywhereShowsReceiveFailed) {
  const std::string request = Request(path_, 1, kBlock);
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
      EXPECT_FALSE(Has("OpenLibrary " + kLibrary)) << "plug-in looked for";
      EXPECT_FALSE(Has("GetPrimaryAudioObject")) << "plug-in touched";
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
  EXPECT_EQ(Run(record + std::string(1, '\1') + U32(0) + FinishCommand()), -1);
  EXPECT_EQ(fake::System().messages.at(0).first, kReceiveFailed);
  EXPECT_EQ(fake::System().output, "");
  EXPECT_EQ(fake::System().inputPos, 261u) << "read past the record";
}

TEST_F(RunBridgeTest, UnallocatableTagBlockIsAFailedTransfer) {
  EXPECT_EQ(Run(PathRecord(path_) + "\x01" + U32(0xFFFFFFFFu) + "abc"), -1);
  EXPECT_EQ(fake::System().messages.at(0).first, kReceiveFailed);
  EXPECT_EQ(fake::System().output, "");
}

TEST_F(RunBridgeTest, ConfigModeRunsSetupAndSettingsOnly) {
  std::string record = PathRecord("Config");
  record.replace(7, 5, "junk!");  // bytes after the zero are ignored
  EXPECT_EQ(Run(record + PcmCommand("xx") + FinishCommand()), 0);
  EXPECT_THAT(Steps(),
              ElementsAre("ID3Helper_Alloc", "OpenLibrary " + kLibrary, "SetOutputPath Config",
                          "Start", "WritePipe 1", "Configure", "EndSettings"));
  EXPECT_EQ(fake::System().output, std::string("\x00", 1));
  EXPECT_EQ(fake::System().inputPos, 261u) << "no tags flag or command word read";
}

TEST_F(RunBridgeTest, ConfigLookalikesAreOutputPaths) {
  for (const std::string& path : {std::string("config"), std::string("CONFIG"),
                                  std::string("Configx"), std::string("Config ")}) {
    SetUp();
    SCOPED_TRACE(path);
    fake::Plugin().writeMp4AtStop = false;  // relative paths: no file in the test's folder
    fake::System().fileFacts[path] = {sys::FileFacts{}, NewFile()};  // but the plug-in made one
    EXPECT_EQ(Run(Request(path, 0, "") + FinishCommand()), 0);
    EXPECT_EQ(fake::Plugin().path, path);
    EXPECT_FALSE(Has("Configure"));
    EXPECT_FALSE(Has("EndSettings"));
  }
}

TEST_F(RunBridgeTest, PluginLoadFailureSendsStatusOneWithoutMessage) {
  for (bool config : {false, true}) {
    SetUp();
    fake::System().libraries.clear();  // no aac.dll where the bridge looks
    std::string input = config ? PathRecord("Config") : Request(path_, 1, kBlock);
    EXPECT_EQ(Run(input + PcmCommand("abcd") + FinishCommand()), -1);
    EXPECT_EQ(fake::System().output, std::string("\x01", 1));
    EXPECT_THAT(fake::System().messages, IsEmpty());
    EXPECT_TRUE(Has("OpenLibrary " + kLibrary));
    EXPECT_FALSE(Has("GetPrimaryAudioObject")) << "the plug-in was opened";
    EXPECT_EQ(fake::System().input.size() - fake::System().inputPos, 16u)
        << "a command word was read";
  }
}

// The parent is gone before it learnt that the encoder is ready: no one takes the file the
// plug-in began, so the encoder ends and that file goes, before the message box.
TEST_F(RunBridgeTest, UnsentStatusByteEndsTheEncoderRemovesItsFileAndShowsSendFailed) {
  fake::System().outputLimit = 0;
  EXPECT_EQ(Run(Request(path_, 1, kBlock) + FinishCommand()), -1);
  EXPECT_EQ(fake::System().messages.at(0).first, kSendFailed);
  EXPECT_EQ(fake::System().messages.at(0).second, "Fatal Error");
  std::vector<std::string> steps = Steps();
  std::vector<std::string> tail(steps.end() - 5, steps.end());
  EXPECT_THAT(tail, ElementsAre("WritePipe 1", "Stop", "ReadyToFinish", "RemoveFile " + path_,
                                "ShowMessage " + std::string(kSendFailed)));
  EXPECT_FALSE(ExtraItemsWritten());
}

TEST_F(RunBridgeTest, TagsFlagDecidesBothTagPasses) {
  struct Case {
    std::uint8_t flag;
    bool tagged;
  };
  for (Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{255, true}}) {
    SetUp();
    SCOPED_TRACE(int(c.flag));
    EXPECT_EQ(Run(Request(path_, c.flag, kBlock) + FinishCommand()), 0);
    EXPECT_EQ(fake::Quillcore().loadedBlocks.size(), 1u) << "block loaded whatever the flag";
    EXPECT_EQ(Has("SetTitle Caf\xC3\xA9"), c.tagged);
    EXPECT_EQ(Has("SetTrackNumber 6"), c.tagged);
    EXPECT_EQ(ExtraItemsWritten(), c.tagged);
    EXPECT_EQ(ItemsOfOutput().count(item::kAlbumArtist), c.tagged ? 1u : 0u);
    // Untagged, the plug-in's file stays as it wrote it, the movie box last.
    EXPECT_EQ(BoxesOfOutput().at(1), c.tagged ? "moov" : "mdat");
  }
}

TEST_F(RunBridgeTest, EmptyTagBlockIsLoaded) {
  EXPECT_EQ(Run(Request(path_, 1, "") + FinishCommand()), 0);
  EXPECT_EQ(fake::Quillcore().loadedBlocks, std::vector<std::string>{""});
}

TEST_F(RunBridgeTest, CommandLoopSkipsUnknownWordsAndPassesEmptyChunks) {
  EXPECT_EQ(Run(Request(path_, 0, "") + PcmCommand("aaaa") + U32(5) + U32(3) + PcmCommand("") +
                U32(0xFFFFFFFFu) + PcmCommand("bb") + FinishCommand()),
            0);
  EXPECT_THAT(fake::Plugin().writeLengths, ElementsAre(4u, 0u, 2u));
  EXPECT_EQ(fake::Plugin().pcm, "aaaabb");
}

TEST_F(RunBridgeTest, CancelFinishesThenDeletesThenAcknowledges) {
  EXPECT_EQ(Run(Request(path_, 1, kBlock) + PcmCommand("abcd") + CancelCommand() + FinishCommand()),
            -1);
  std::vector<std::string> steps = Steps();
  std::vector<std::string> tail(steps.end() - 4, steps.end());
  EXPECT_THAT(tail, ElementsAre("Stop", "ReadyToFinish", "RemoveFile " + path_, "WritePipe 1"));
  EXPECT_EQ(fake::System().output, std::string("\x00\x01", 2));
  // No extra items: the file the plug-in wrote (which the fake system does not delete) was not
  // touched.
  EXPECT_FALSE(ExtraItemsWritten());
  EXPECT_THAT(BoxesOfOutput(), ElementsAre("ftyp", "mdat", "moov"));
  EXPECT_EQ(ItemsOfOutput().count(item::kAlbumArtist), 0u);
}

TEST_F(RunBridgeTest, FailedAcknowledgementStillWritesExtraItems) {
  fake::System().outputLimit = 1;  // the status byte goes, the acknowledgement does not
  EXPECT_EQ(Run(Request(path_, 1, kBlock) + FinishCommand()), 0);
  EXPECT_EQ(fake::System().output, std::string("\x00", 1));
  EXPECT_TRUE(ExtraItemsWritten());
  EXPECT_GT(IndexOf(ExtraItemReads().front()), LastIndexOf("WritePipe 1"));
  EXPECT_EQ(ItemsOfOutput().count(item::kAlbumArtist), 1u);
}

// A parent that goes away in the command loop leaves no unfinished file under the final name:
// the encoder ends as for a cancel and the file it made goes; no acknowledgement, no message.
TEST_F(RunBridgeTest, BrokenPipeInCommandLoopEndsTheEncoderAndRemovesItsFile) {
  for (std::size_t extra : {0, 1, 3}) {
    SetUp();
    const std::string base = Request(path_, 1, kBlock) + PcmCommand("abcd");
    EXPECT_EQ(Run(base + FinishCommand().substr(0, extra)), -1);
    EXPECT_EQ(fake::System().output, std::string("\x00", 1)) << "no acknowledgement";
    std::vector<std::string> steps = Steps();
    std::vector<std::string> tail(steps.end() - 3, steps.end());
    EXPECT_THAT(tail, ElementsAre("Stop", "ReadyToFinish", "RemoveFile " + path_));
    EXPECT_THAT(fake::System().messages, IsEmpty());
    EXPECT_FALSE(ExtraItemsWritten());
  }
}

// Only what this run made or rewrote is its own. What was at the output before the plug-in got
// the path (looked at in the plug-in's directory, where a relative path resolves, and before
// SetOutputPath) decides: an older file the plug-in never wrote (another program held it, as a
// player does that shares reading and deletion only) is left by a cancel and by a parent that
// went away, and a finish without a file of its own ends with -1 and no tag step. A file the
// plug-in made or rewrote (the same file written since, or another in its place) is the run's.
TEST_F(RunBridgeTest, OnlyAFileTheRunMadeOrRewroteIsRemovedOrTagged) {
  const sys::FileFacts older = OlderFile();
  sys::FileFacts written = older;
  written.writeTime += 1;
  sys::FileFacts resized = older;
  resized.size += 1;
  sys::FileFacts replaced = older;
  replaced.index += 1;
  sys::FileFacts folder;
  folder.kind = sys::FileFacts::Kind::kFolder;
  const sys::FileFacts missing;
  struct Case {
    const char* name;
    sys::FileFacts before, after;
    bool theRuns;
  } cases[] = {
      {"made", missing, NewFile(), true},
      {"the older file written", older, written, true},
      {"the older file resized", older, resized, true},
      {"another file in its place", older, replaced, true},
      {"the older file unchanged", older, older, false},
      {"nothing", missing, missing, false},
      {"a folder", folder, folder, false},
  };
  for (const Case& c : cases) {
    for (const char* end : {"cancel", "parent gone", "finish"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + end);
      SetUp();
      fake::Plugin().writeMp4AtStop = false;
      fake::System().fileFacts[path_] = {c.before, c.after};
      const std::string ending = std::string(end) == "cancel" ? CancelCommand()
                                 : std::string(end) == "finish" ? FinishCommand()
                                                                : std::string();
      const std::int32_t code = Run(Request(path_, 0, kBlock) + PcmCommand("abcd") + ending);
      EXPECT_LT(IndexOf("ChangeDirectory " + kPluginDirectory), IndexOf("LookAtFile " + path_));
      EXPECT_LT(IndexOf("LookAtFile " + path_), IndexOf("SetOutputPath " + path_));
      EXPECT_EQ(fake::System().lookedAt.size(), 2u) << "before the plug-in, and at the end";
      if (std::string(end) == "finish") {
        EXPECT_EQ(code, c.theRuns ? 0 : -1);
        EXPECT_THAT(fake::System().removedFiles, IsEmpty());
      } else {
        EXPECT_EQ(code, -1);
        EXPECT_EQ(fake::System().removedFiles.size(), c.theRuns ? 1u : 0u);
      }
    }
  }
  // With the tags flag on, a finish whose file is not the run's has no tag step.
  SetUp();
  mp4test::WriteFile(path_, mp4test::BuildFile(mp4test::HandBuilt{}));
  fake::Plugin().writeMp4AtStop = false;  // its create failed
  const std::string untouched = mp4test::ReadFile(path_);
  EXPECT_EQ(Run(Request(path_, 1, kBlock) + FinishCommand()), -1);
  EXPECT_FALSE(ExtraItemsWritten());
  EXPECT_EQ(mp4test::ReadFile(path_), untouched);
}

TEST_F(RunBridgeTest, OversizedChunkIsHandedOnInBufferSizedPieces) {
  std::string big(2 * 256000 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  EXPECT_EQ(Run(Request(path_, 0, "") + PcmCommand(big) + PcmCommand("tail") + FinishCommand()), 0);
  EXPECT_THAT(fake::Plugin().writeLengths, ElementsAre(256000u, 256000u, 7u, 4u));
  EXPECT_EQ(fake::Plugin().pcm, big + "tail") << "audio lost or out of step";
  // One buffer for the whole run: no copy and no allocation per chunk.
  EXPECT_EQ(fake::Plugin().otherBuffers, 0);
}

TEST_F(RunBridgeTest, ChunkCutShortHandsOnOnlyWhatArrived) {
  std::string first(1000, 'A');
  std::string announced = U32(0) + U32(1000) + std::string(10, 'B');
  EXPECT_EQ(Run(Request(path_, 0, "") + PcmCommand(first) + announced), -1);
  EXPECT_EQ(fake::Plugin().pcm, first + std::string(10, 'B'));
  // Cut inside an oversized chunk: the first piece whole, then only the bytes that came.
  SetUp();
  std::string big(300000, 'C');
  std::string cut =
      (U32(0) + U32(static_cast<std::uint32_t>(big.size())) + big).substr(0, 8 + 256100);
  EXPECT_EQ(Run(Request(path_, 0, "") + cut), -1);
  EXPECT_THAT(fake::Plugin().writeLengths, ElementsAre(256000u, 100u));
  // A length that itself arrives short hands nothing on.
  SetUp();
  EXPECT_EQ(Run(Request(path_, 0, "") + U32(0) + "\x10\x00"), -1);
  EXPECT_THAT(fake::Plugin().writeLengths, IsEmpty());
}

// The plug-in gets the job's copy of the output path, which lives on after the run, never the
// request's own buffer: that is the one RunBridge deletes the output by.
TEST_F(RunBridgeTest, PluginKeepsTheJobsCopyOfThePath) {
  EXPECT_EQ(Run(Request(path_, 1, kBlock) + CancelCommand()), -1);
  const char* request = fake::System().removedFileAddress;
  const char* given = fake::Plugin().pathAddress;
  ASSERT_NE(request, nullptr);
  ASSERT_NE(given, nullptr);
  EXPECT_NE(given, request);
  EXPECT_STREQ(given, path_.c_str()) << "the plug-in's path did not outlive the run";
}

// Both tag passes read the tag set that was loaded from the parent's block, and the tag pass
// judges the request's output path: UTF-8 texts for ".m4a", the block's own bytes otherwise.
TEST_F(RunBridgeTest, BothTagPassesReadTheLoadedTagSet) {
  struct Case {
    const char* name;
    const char* title;
  };
  for (Case c : {Case{"song.m4a", "SetTitle Caf\xC3\xA9"}, Case{"song.mp4", "SetTitle Caf\xE9"}}) {
    SetUp();
    SCOPED_TRACE(c.name);
    path_ = mp4test::ScratchFolder() + "/" + c.name;
    fake::ResetQuillcore();
    fake::Quillcore().readBlocks = true;
    const std::string block =
        TagBlockOf({{tagkey::kTitle, "Caf\xE9"}, {tagkey::kComment, "From the block"}}, 3);
    EXPECT_EQ(Run(Request(path_, 1, block) + FinishCommand()), 0);
    EXPECT_EQ(fake::Quillcore().foreignHandles, 0) << "a tag set other than the one loaded";
    EXPECT_TRUE(Has(c.title));
    EXPECT_TRUE(Has("SetTrackNumber 2"));
    auto items = ItemsOfOutput();
    ASSERT_EQ(items.count(item::kComment), 1u);
    EXPECT_EQ(items.find(item::kComment)->second, "From the block");
    EXPECT_EQ(items.count(item::kAlbumArtist), 0u) << "not in the block";
  }
}

// RunBridge with the run log on and off: what a run writes into the log, that nothing per chunk
// reaches it, that it holds no audio and no tag text, and that a run without it, or with a file
// that cannot be opened, does exactly what it did before: the same calls, answers, exit code and
// file, and no clock read.
class RunBridgeLogTest : public RunBridgeTest {
 protected:
  void SetUp() override {
    RunBridgeTest::SetUp();
    fake::Quillcore().texts = {{tagkey::kTitle, "Secret Title"},
                               {tagkey::kAlbumArtist, "Secret Artist"},
                               {tagkey::kComment, "Secret comment"}};
  }
  void TearDown() override { runlog::CloseForTesting(); }

  std::int32_t RunLogged(const std::string& input, bool log = true) {
    if (log) fake::System().environment[runlog::kVariable] = kLogPath;
    return Run(input);
  }

  // The log's lines without their prefix ("pipewright[4242] +0.012s ").
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    const std::string& text = fake::System().appended[kLogPath];
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      EXPECT_EQ(line.rfind("pipewright[4242] +", 0), 0u) << line;
      lines.push_back(line.substr(line.find("s ") + 2));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
  // The first line that starts with `prefix`; "" when none does.
  static std::string Starting(const std::string& prefix) {
    for (const std::string& line : Lines()) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }
};

TEST_F(RunBridgeLogTest, AGoodRunSaysEveryStepOnceAndNothingOfTheAudioOrTheTags) {
  const std::string pcm(1000, 'Q');
  ASSERT_EQ(RunLogged(Request(path_, 1, "tag-block") + PcmCommand(pcm) + PcmCommand(pcm) +
                      FinishCommand()),
            0);
  const std::vector<std::string> starts = {
      "start: pipewright ",
      "link: read handle 0x1A4, write handle 0x1B0",
      "request: path record \"" + path_ + "\" (",
      "request: tags flag 1 (tags on), tag block 9 bytes",
      "plug-in: registry HKLM\\Software\\ahead\\shared, value AudioPlugIn: \"C:\\plugins\\\"",
      "plug-in: loading \"C:\\plugins\\aac.dll\"",
      "plug-in: loaded, with both exports",
      "output: \"" + path_ + "\" is not there yet",
      "encoder: set up and started",
      "status byte 0 (ready) sent",
      "plug-in tags (UTF-8: the path ends in .m4a): Title 12 bytes, Artist none,",
      "audio: 2 chunks, 2000 bytes, largest 1000 bytes; in the plug-in's Write ",
      "finish: the encoder has ended",
      "acknowledgement byte sent",
      "tag step: opening \"" + path_ + "\"",
      "tag step: AlbumArtist set (13 bytes), URL skipped (not in the tag set), Copyright skipped",
      "tag step: the movie box is written back",
      "tag step: the file is rewritten with the movie box first",
      "end: exit code 0: finished",
  };
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), starts.size()) << testing::PrintToString(lines);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
  }
  const std::string& text = fake::System().appended[kLogPath];
  EXPECT_EQ(text.find("Secret"), std::string::npos) << "tag text in the log";
  EXPECT_EQ(text.find("QQQQ"), std::string::npos) << "audio in the log";
}

// The audio is counted in memory: a run of many chunks writes as many lines, in as many writes,
// as a run of one.
TEST_F(RunBridgeLogTest, NothingPerChunkReachesTheLog) {
  std::uint32_t appends[2] = {};
  std::size_t lines[2] = {};
  const int chunks[2] = {1, 500};
  for (int run = 0; run < 2; ++run) {
    SetUp();
    std::string input = Request(path_, 0, "");
    for (int i = 0; i < chunks[run]; ++i) input += PcmCommand(std::string(64, 'x'));
    ASSERT_EQ(RunLogged(input + FinishCommand()), 0);
    appends[run] = fake::System().appendCalls;
    lines[run] = Lines().size();
  }
  EXPECT_EQ(appends[0], appends[1]);
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_THAT(Starting("audio: "), HasSubstr("audio: 500 chunks, 32000 bytes, largest 64 bytes"));
}

// The command loop counts the audio and its times in memory: the time in the plug-in's Write and
// the rest of the loop, waiting on the pipe; the largest chunk is a whole data command, also when
// it was handed on in pieces; a chunk the pipe broke inside says how much of it came.
TEST_F(RunBridgeLogTest, TheAudioLineCountsChunksBytesTheLargestAndBothTimes) {
  fake::System().clockStepUs = 0;
  fake::System().readPipeUs = 1000;  // nine reads in the loop: two words, two lengths, three
  fake::Plugin().writeUs = 40000;    // pieces of audio, the unknown word, the finish; three writes
  ASSERT_EQ(RunLogged(Request(path_, 0, "") + PcmCommand(std::string(300000, 'a')) + U32(5) +
                      PcmCommand(std::string(1000, 'b')) + FinishCommand()),
            0);
  EXPECT_EQ(Starting("audio: "),
            "audio: 2 chunks, 301000 bytes, largest 300000 bytes; in the plug-in's Write 0.120 s, "
            "waiting on the pipe 0.009 s; 1 unknown command word skipped (the last: 5)");
  SetUp();
  RunLogged(Request(path_, 0, "") + U32(0) + U32(1000) + std::string(10, 'c'));
  EXPECT_EQ(Starting("audio: ").substr(0, 36), "audio: 1 chunk, 10 bytes, largest 10");
  EXPECT_THAT(Starting("audio: "),
              testing::EndsWith("; the pipe broke inside the last chunk, after 10 of its 1000 "
                                "bytes"));
}

// Without the variable, and with a file that cannot be opened, the bridge makes the same calls in
// the same order, gives the same answers and exit code and leaves the same file as before the log
// existed; it reads no clock. With the log on, only the log's own calls come in addition.
TEST_F(RunBridgeLogTest, OffOrUnopenableTheRunIsExactlyAsWithoutTheLog) {
  struct RunFacts {
    std::int32_t code;
    std::string answers;
    std::vector<std::string> calls;
    std::vector<std::uint32_t> writes;
    std::string file;
    std::uint64_t clockMoved;
  };
  auto run = [this](int how) {
    SetUp();
    if (how == 1) fake::System().unopenable.push_back(kLogPath);
    const std::uint64_t clock = fake::System().clockUs;
    RunFacts o;
    o.code = RunLogged(Request(path_, 1, "block") + PcmCommand("abcd") + U32(9) + PcmCommand("ef") +
                           FinishCommand(),
                       how != 0);
    o.answers = fake::System().output;
    for (const std::string& e : fake::Events()) {
      if (e.rfind("OpenForAppending ", 0) != 0) o.calls.push_back(e);
    }
    o.writes = fake::Plugin().writeLengths;
    o.file = mp4test::ReadFile(path_);
    o.clockMoved = fake::System().clockUs - clock;
    return o;
  };
  const RunFacts unset = run(0), refused = run(1), on = run(2);
  EXPECT_EQ(unset.clockMoved, 0u) << "the clock was read without the log";
  EXPECT_EQ(refused.clockMoved, 0u);
  EXPECT_GT(on.clockMoved, 0u);
  for (const RunFacts* o : {&refused, &on}) {
    EXPECT_EQ(o->code, unset.code);
    EXPECT_EQ(o->answers, unset.answers);
    EXPECT_EQ(o->calls, unset.calls);
    EXPECT_EQ(o->writes, unset.writes);
    EXPECT_EQ(o->file, unset.file);
  }
  EXPECT_EQ(unset.code, 0);
  EXPECT_TRUE(fake::System().appended.count(kLogPath) == 1);
}

TEST_F(RunBridgeLogTest, TheLinesNameWhyARunEnded) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // each the start of a line the log must hold
  };
  const std::string request = Request(path_, 1, "tag-block");
  const Case cases[] = {
      {"the tag block cut short",
       request.substr(0, request.size() - 3),
       {"request: the tag block arrived short: 6 of 9 bytes",
        "message box \"Fatal Error\": \"Data transfer KEELxxx.DLL -> PIPEWRIGHT.EXE failed\"",
        "end: exit code -1 (0xFFFFFFFF): the message box was closed"}},
      {"a path record without its zero",
       std::string(261, 'a'),
       {"request: the path record holds no terminating zero"}},
      {"the pipe broken inside a chunk",
       request + U32(0) + U32(100) + std::string(40, 'z'),
       {"audio: 1 chunk, 40 bytes, largest 40 bytes; ", "parent gone: the encoder has ended",
        "parent gone: the output file \"" + path_ + "\" was deleted",
        "end: exit code -1 (0xFFFFFFFF): the pipe broke before a command word"}},
      {"cancel",
       request + CancelCommand(),
       {"cancel: the encoder has ended", "cancel: the output file \"" + path_ + "\" was deleted",
        "acknowledgement byte sent", "end: exit code -1 (0xFFFFFFFF): cancelled"}},
  };
  for (const Case& c : cases) {
    SetUp();
    SCOPED_TRACE(c.name);
    RunLogged(c.input);
    for (const std::string& want : c.lines) {
      EXPECT_NE(Starting(want), "") << want << "\n" << testing::PrintToString(Lines());
    }
  }
  SetUp();
  fake::System().removeError = 5;
  RunLogged(request + CancelCommand());
  EXPECT_THAT(Starting("cancel: the output file"),
              HasSubstr("could not be deleted: error 5 (access denied)"));
  SetUp();
  fake::System().libraries.clear();
  EXPECT_EQ(RunLogged(request + FinishCommand()), -1);
  EXPECT_EQ(Starting("plug-in: \"C:\\plugins\\aac.dll\""),
            "plug-in: \"C:\\plugins\\aac.dll\" did not load: LoadLibraryA failed with error 126 "
            "(the module was not found, or a DLL it needs)");
  EXPECT_EQ(Starting("status byte"), "status byte 1 (the plug-in did not load) sent");
  // An older file the plug-in could not write: left by the cancel, and no result of a finish.
  for (const std::string& end : {CancelCommand(), FinishCommand()}) {
    SetUp();
    fake::Plugin().writeMp4AtStop = false;
    fake::System().fileFacts[path_] = {OlderFile()};
    RunLogged(request + end);
    EXPECT_EQ(Starting("output: "), "output: \"" + path_ +
                                        "\" is there already, a file of 4096 bytes: only if the "
                                        "plug-in writes it does it count as this run's");
    const std::string why =
        "it is the file that was there before, unchanged: the plug-in did not write it";
    if (end == CancelCommand()) {
      EXPECT_EQ(Starting("cancel: the output"),
                "cancel: the output path \"" + path_ + "\" is left as it is: " + why);
    } else {
      EXPECT_EQ(Starting("finish: the plug-in"), "finish: the plug-in made no output file at \"" +
                                                     path_ + "\": " + why + "; no tag step");
      EXPECT_EQ(Lines().back(),
                "end: exit code -1 (0xFFFFFFFF): finished, but the plug-in made no output file");
    }
  }
}

// On a window station nobody sees (a service's, in session 0) a message box would never be
// closed, and the bridge would never end: each of the three messages goes to the run log
// instead, and the run ends with -1 at once.
TEST_F(RunBridgeLogTest, NoMessageBoxWhereNoOneCouldSeeIt) {
  struct Case {
    const char* commandLine;
    std::string input;
    std::size_t outputLimit;
    const char* text;
  } cases[] = {
      {"zz", "", SIZE_MAX, kConnectionFailed},
      {"1a4 1b0", Request(path_, 1, "").substr(0, 100), SIZE_MAX, kReceiveFailed},
      {"1a4 1b0", Request(path_, 1, "") + FinishCommand(), 0, kSendFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    fake::System().windowStationVisible = false;
    fake::System().outputLimit = c.outputLimit;
    fake::System().environment[runlog::kVariable] = kLogPath;
    fake::System().input = c.input;
    EXPECT_EQ(RunBridge(c.commandLine), -1);
    EXPECT_THAT(fake::System().messages, IsEmpty());
    EXPECT_EQ(Starting("message box"),
              "message box \"Fatal Error\" not shown: the window station is not visible (a "
              "service's), so no one could close it: \"" +
                  std::string(c.text) + "\"");
    EXPECT_EQ(Lines().back(),
              "end: exit code -1 (0xFFFFFFFF): no one could have closed a message box");
  }
}

}  // namespace
}  // namespace pw
