// The run notes (app/run_notes.h), the one room that turns what the others report into the run
// log's lines: the plug-in's place and load as the real locator finds them over the fake system,
// what the plug-in did not hand out, and the MP4 editor's outcomes in the tag step. The lines are
// compared whole, without their prefix; RunBridge's own lines are in run_bridge_test.
#include "app/run_notes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mp4/four_cc.h"
#include "runlog/run_log.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_plugin.h"
#include "tests/fakes/fake_system.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr char kLog[] = "C:\\run.log";

// The log is opened last, over fakes and a locator that were just reset, so it starts empty and
// the lines a test reads are its own. That also lets a test call SetUp again between its cases.
class RunNotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runlog::CloseForTesting();
    fake::ResetLog();
    fake::ResetSystem();
    fake::ResetPlugin();
    PluginLocator::ResetForTesting();
    ASSERT_TRUE(runlog::Open(kLog, "pipewright"));
  }
  void TearDown() override { runlog::CloseForTesting(); }

  // The log's lines without their prefix ("pipewright[4242] +0.012s ").
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    const std::string& text = fake::System().appended[kLog];
    // A last line without its break is still taken: end is then npos, substr stops at the end of
    // the text, and the loop ends.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      // The first "s " ends the time, as the program name and process number before it hold none.
      // A later one belongs to the message and stays.
      lines.push_back(line.substr(line.find("s ") + 2));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  // The locator's two steps with their notes, as RunBridge takes them.
  static void FindAndLoad() {
    // Each note comes right after its step, which fixes the order of the lines. LoadPlugin is
    // called even when no directory was named; the expected lines then end with the reason, so
    // neither the load nor its note may add one.
    const PluginPlace place = PluginLocator::FindPlugin();
    note::PluginFound(place);
    PluginExports exports;
    const PluginLoad load = PluginLocator::LoadPlugin(place, &exports);
    note::PluginLoaded(place, load);
  }
};

const std::string kRegistry =
    "plug-in: registry HKLM\\Software\\ahead\\shared, value AudioPlugIn: ";

// Every way the registry names no directory, each in one line; and what follows a directory that
// was named: the library's path, or why it has none, and why it did not load.
TEST_F(RunNotesTest, ThePluginsPlaceAndLoadAreSaidStepByStep) {
  struct Case {
    const char* name;
    bool keyExists;
    // nullopt is a missing value. A string holds the value's raw bytes, which is why the literals
    // are given a length: D:\enc and its zero are 7 bytes, and without the 7 the string would stop
    // before the zero.
    std::optional<std::string> value;
    std::vector<std::string> lines;
    void (*prepare)(fake::SystemFake&) = nullptr;
  } cases[] = {
      {"key missing",
       false,
       std::string("D:\\enc\0", 7),
       {kRegistry + "the key cannot be opened (missing or not readable); nothing is loaded"}},
      {"value missing",
       true,
       std::nullopt,
       {kRegistry + "the value is missing or cannot be read; nothing is loaded"}},
      {"empty",
       true,
       std::string("\0", 1),
       {kRegistry + "\"\": the value is empty; nothing is loaded"}},
      {"300 bytes: the read fails",
       true,
       std::string(300, 'd'),
       {kRegistry + "the value is 261 bytes or longer, more than a directory can be; nothing is "
                    "loaded"}},
      {"a name",
       true,
       std::string("plugins\0", 8),
       {kRegistry + "\"plugins\": not a full path (a drive letter and a backslash, or "
                    "\\\\server\\share); nothing is loaded"}},
      {"no room for the backslash",
       true,
       "D:\\" + std::string(257, 'd') + '\0',
       {kRegistry + "\"D:\\" + std::string(257, 'd') + "\"",
        "plug-in: the directory \"D:\\" + std::string(257, 'd') +
            "\" leaves no room for a backslash"}},
      {"no room for aac.dll",
       true,
       "C:\\" + std::string(250, 'd') + '\0',
       {kRegistry + "\"C:\\" + std::string(250, 'd') + "\"",
        "plug-in: the directory \"C:\\" + std::string(250, 'd') +
            "\\\" leaves no room for aac.dll in 260 bytes"}},
      {"a directory that cannot be made current",
       true,
       std::string("Q:\\nowhere\0", 11),
       {kRegistry + "\"Q:\\nowhere\"",
        "plug-in: the directory \"Q:\\nowhere\\\" cannot be made the current directory; loading "
        "goes on",
        "plug-in: loading \"Q:\\nowhere\\aac.dll\"",
        "plug-in: \"Q:\\nowhere\\aac.dll\" did not load: LoadLibraryA failed with error 126 (the "
        "module was not found, or a DLL it needs)"},
       [](fake::SystemFake& s) { s.changeDirectoryFails = true; }},
      {"a library without its second export",
       true,
       std::string("C:\\p\0", 5),
       {kRegistry + "\"C:\\p\"", "plug-in: loading \"C:\\p\\aac.dll\"",
        "plug-in: the library has no export \"NERO_PLUGIN_ReadyToFinish\": not loaded"},
       [](fake::SystemFake& s) {
         fake::InstallPlugin("C:\\p\\aac.dll");
         // This has to follow InstallPlugin, which puts both exports in. The file is then found,
         // but the load must refuse it and name the export that is gone.
         s.libraries["C:\\p\\aac.dll"].erase(kReadyToFinishName);
       }},
      {"loaded",
       true,
       std::string("C:\\p\\\0", 6),
       {kRegistry + "\"C:\\p\\\"", "plug-in: loading \"C:\\p\\aac.dll\"",
        "plug-in: loaded, with both exports"},
       [](fake::SystemFake&) { fake::InstallPlugin("C:\\p\\aac.dll"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the log for each case. The lines are compared as a whole and in order, so one left
    // from the case before would fail this one.
    SetUp();
    fake::System().keyExists = c.keyExists;
    fake::System().registryValue = c.value;
    if (c.prepare != nullptr) c.prepare(fake::System());
    FindAndLoad();
    EXPECT_THAT(Lines(), ElementsAreArray(c.lines));
  }
}

TEST_F(RunNotesTest, TheEncoderLineNamesWhatThePluginDidNotHandOut) {
  // Declared first, so it is destroyed after both jobs that were opened with it.
  HostCallbacks host;
  EncoderJob whole;
  note::EncoderOpened(whole.Open(fake::PluginExportsOf(), host, "C:\\out\\a.m4a"));
  // Set between the two openings, so only the second job meets the gaps. The bits combine, and one
  // line has to name both parts.
  fake::Plugin().missing = fake::part::kTextTags | fake::part::kControl;
  EncoderJob lacking;
  note::EncoderOpened(lacking.Open(fake::PluginExportsOf(), host, "C:\\out\\a.m4a"));
  EXPECT_THAT(Lines(), ElementsAre("encoder: set up and started",
                                   "encoder: set up, but the plug-in gave no ITextTags (no texts "
                                   "through the plug-in), no IEncodeControl (never started or "
                                   "stopped)"));
}

// The editor's outcome as the tag step says it: its reason, then the box, where it starts and
// what decides it, then the system's error, each only when there is one.
TEST_F(RunNotesTest, TheEditorsReasonsAreSaidWithTheirBoxAndError) {
  // open.done is not set here or in held, so the note is one line about the whole file, without a
  // word on the items.
  ExtraItems refused;
  refused.open.outcome.reason = mp4::Reason::kRefusedBox;
  refused.open.outcome.box = mp4::Type("moof");
  refused.open.outcome.offset = 32;
  refused.open.outcome.detail = "a movie fragment";
  note::ExtraItemsSet(refused);
  ExtraItems held;
  held.open.outcome.reason = mp4::Reason::kCannotOpenForWriting;
  // No box is set, so the error follows the reason directly, without brackets.
  held.open.outcome.error = 32;
  note::ExtraItemsSet(held);

  ExtraItems edit;
  edit.open.done = true;
  const char* const keys[] = {"AlbumArtist", "URL", "Copyright", "EncodedBy", "Comment"};
  for (std::size_t i = 0; i < ExtraItems::kCount; ++i) edit.items[i].key = keys[i];
  // The fourth field tells whether there was a UTF-8 copy: true gives just "7 bytes", false adds
  // that the ANSI text itself was used. Items 1 and 3 are given only their key and read as
  // skipped.
  edit.items[0] = {keys[0], ExtraItem::Result::kSet, 7, true, {}};
  edit.items[2] = {keys[2], ExtraItem::Result::kSet, 4, false, {}};
  edit.items[4].result = ExtraItem::Result::kNotSet;
  edit.items[4].length = 3;
  edit.items[4].outcome.reason = mp4::Reason::kDataBoxTooSmall;
  edit.items[4].outcome.box = mp4::Type("data");
  edit.close.outcome.reason = mp4::Reason::kWritingNewMovie;
  edit.close.outcome.error = 112;
  note::ExtraItemsSet(edit);

  EditorStep rewrite;
  rewrite.done = true;
  // This one step gives two lines, the removed files first and then the unchanged file.
  rewrite.outcome.unchanged = true;
  rewrite.outcome.staleFilesRemoved = 2;
  note::Rewritten(rewrite);

  const std::string data = "box \"data\"";
  // The wording of each reason comes from ReasonText, so the test fixes what stands around it, and
  // rewording a reason does not break it.
  EXPECT_THAT(
      Lines(),
      ElementsAre(
          "tag step: the file is refused and left as it was: " +
              std::string(mp4::ReasonText(mp4::Reason::kRefusedBox)) +
              " (box \"moof\" at offset 32; a movie fragment)",
          "tag step: the file is refused and left as it was: " +
              std::string(mp4::ReasonText(mp4::Reason::kCannotOpenForWriting)) +
              ", error 32 (sharing violation: another program has the file open)",
          "tag step: AlbumArtist set (7 bytes), URL skipped (not in the tag set), Copyright set "
          "(4 bytes, the ANSI text itself: it has no UTF-8 copy), EncodedBy skipped (not in the "
          "tag set), Comment not set (3 bytes): " +
              std::string(mp4::ReasonText(mp4::Reason::kDataBoxTooSmall)) + " (" + data + ")",
          "tag step: the movie box is not written back; the file stays as it was: " +
              std::string(mp4::ReasonText(mp4::Reason::kWritingNewMovie)) +
              ", error 112 (the disk is full)",
          "tag step: removed 2 new files that a killed earlier rewrite left beside the file",
          "tag step: the file is left as it was by the rewrite: its boxes are in order"));
}

}  // namespace
}  // namespace pw
