// The tag pass against the fake tag-set library and the fake plug-in's two tag interfaces.
#include "tags/plugin_tags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_plugin.h"
#include "tests/fakes/fake_quillcore.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs ApplyPluginTags over a tag set of five texts and one number, and compares two views of the
// result: the pass it returns (Said) and the calls the plug-in received (Calls).
class PluginTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetLog();
    fake::ResetQuillcore();
    fake::ResetPlugin();
    tags_ = TagStore::Create();
    // \xE9 is one byte here and becomes C3 A9 in UTF-8, so this title has 4 bytes as stored and 5
    // once converted. The length alone shows which form was passed.
    fake::Quillcore().texts = {{"Title", "Caf\xE9"},
                               {"Artist", "Art"},
                               {"Album", "Alb"},
                               {"Year", "1999"},
                               {"Category", "Pop"}};
    fake::Quillcore().numbers = {{"Number", 7}};
  }
  PluginTagPass Apply(const char* path) {
    return ApplyPluginTags(tags_, path, fake::PluginTextTags(), fake::PluginTrackNumber());
  }
  // What the pass says of each text: "Title 5", "Album none", ...
  static std::vector<std::string> Said(const PluginTagPass& pass) {
    std::vector<std::string> said;
    for (const PluginTagPass::TextTag& tag : pass.texts) {
      // A length is given only for a text that was passed on; the other results are told apart by
      // the reason the text was skipped.
      std::string what = tag.result == PluginTagPass::Text::kPassed  ? std::to_string(tag.length)
                         : tag.result == PluginTagPass::Text::kNone  ? "none"
                         : tag.result == PluginTagPass::Text::kEmpty ? "empty"
                                                                     : "no UTF-8 copy";
      said.push_back(std::string(tag.key) + " " + what);
    }
    return said;
  }
  // The plug-in's calls, in order, from the shared log.
  static std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    for (const std::string& e : fake::Events()) {
      // The log is shared with the other fakes, so the plug-in's calls are picked out by their
      // "Set" prefix.
      if (e.rfind("Set", 0) == 0) calls.push_back(e);
    }
    return calls;
  }
  // Created in SetUp before the texts are filled in, and tests change those later still: the
  // values that count are the ones in the fake when Apply runs.
  TagStore tags_;
};

TEST_F(PluginTagsTest, M4aPathSendsUtf8TextsInOrderAndNumberMinusOne) {
  const PluginTagPass pass = Apply("C:\\x\\song.M4A");
  EXPECT_THAT(Calls(), ElementsAre("SetTitle Caf\xC3\xA9", "SetArtist Art", "SetAlbum Alb",
                                   "SetYear 1999", "SetCategory Pop", "SetTrackNumber 6"));
  // Each text was a copy still alive while the plug-in had it, and was freed after its call.
  EXPECT_EQ(fake::Plugin().liveCopyTexts, 5);
  EXPECT_EQ(fake::Plugin().otherTexts, 0);
  EXPECT_EQ(fake::Quillcore().copiesMade, 5);
  EXPECT_EQ(fake::Quillcore().copiesFreed, 5);
  EXPECT_EQ(fake::Quillcore().foreignFrees, 0);
  EXPECT_TRUE(fake::Quillcore().liveCopies.empty());
  // The lengths as passed: the UTF-8 copy's.
  EXPECT_TRUE(pass.utf8);
  EXPECT_THAT(Said(pass), ElementsAre("Title 5", "Artist 3", "Album 3", "Year 4", "Category 3"));
  // The pass keeps the number as the tag set holds it, 7, while the plug-in was sent 6.
  EXPECT_EQ(pass.number, 7u);
}

TEST_F(PluginTagsTest, OtherPathsSendAnsiBytesUnchanged) {
  const PluginTagPass pass = Apply("C:\\x\\song.mp4");
  EXPECT_FALSE(pass.utf8);
  EXPECT_EQ(Said(pass).front(), "Title 4");
  EXPECT_EQ(Calls().front(), "SetTitle Caf\xE9");
  EXPECT_THAT(fake::Quillcore().converted, IsEmpty());
  EXPECT_EQ(fake::Plugin().liveCopyTexts, 0) << "the tag set's own texts, not copies";
  // All five texts count as other than live copies, the reverse of the .m4a case.
  EXPECT_EQ(fake::Plugin().otherTexts, 5);
}

TEST_F(PluginTagsTest, OnlyTheLastFourCharactersDecideUtf8) {
  struct Case {
    const char* path;
    bool utf8;
  };
  // The comparison ignores case and needs all four characters, dot included. "x.m4a " fails
  // because its last four are "m4a ", and "m4a", "4a" and "" are too short to match. A bare ".m4a"
  // is enough, with no name before it.
  const Case cases[] = {{".m4a", true},       {"a.M4a", true},  {"x.m4a ", false}, {"x.mp4", false},
                        {"m4a", false},       {"4a", false},    {"a", false},      {"", false},
                        {"x.m4a.txt", false}, {"x.m4b", false}, {"C:\\.M4A", true}};
  for (const Case& c : cases) EXPECT_EQ(IsUtf8TagPath(c.path), c.utf8) << c.path;
}

TEST_F(PluginTagsTest, EmptyNullAndUnconvertibleTextsAreSkipped) {
  fake::Quillcore().texts["Title"] = "";
  fake::Quillcore().texts.erase("Album");
  // Matched by the text, not the key: "Pop" is the Category value.
  fake::Quillcore().failConversion = {"Pop"};
  const PluginTagPass pass = Apply("a.m4a");
  EXPECT_THAT(Said(pass), ElementsAre("Title empty", "Artist 3", "Album none", "Year 4",
                                      "Category no UTF-8 copy"));
  // A skipped text ends neither the loop nor the pass: Year follows the missing Album, and the
  // track number is still sent after Category fails.
  EXPECT_THAT(Calls(), ElementsAre("SetArtist Art", "SetYear 1999", "SetTrackNumber 6"));
  // An empty text is judged before conversion: never converted.
  EXPECT_THAT(fake::Quillcore().converted, ElementsAre("Art", "1999", "Pop"));
  // The failed conversion must not upset the balance: every copy made is freed, and nothing is
  // freed for a copy that never came to be.
  EXPECT_EQ(fake::Quillcore().copiesFreed, fake::Quillcore().copiesMade);
}

TEST_F(PluginTagsTest, TrackNumberEdges) {
  struct Case {
    std::uint32_t number;
    std::vector<std::string> calls;
  };
  // Zero means no call at all, since subtracting one would wrap round. The largest value shows
  // that the result stays unsigned: 4294967295 goes out as 4294967294, not as -2.
  const Case cases[] = {
      {0, {}}, {1, {"SetTrackNumber 0"}}, {0xFFFFFFFF, {"SetTrackNumber 4294967294"}}};
  for (const Case& c : cases) {
    // With no texts left, the track number is the only call that can appear.
    fake::Quillcore().texts.clear();
    fake::Quillcore().numbers["Number"] = c.number;
    // SetUp runs once for the whole loop, so the log is emptied here to keep the previous case's
    // call out of Calls.
    fake::ResetLog();
    Apply("a.m4a");
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST_F(PluginTagsTest, MissingInterfacesAreSkipped) {
  PluginTagPass pass = ApplyPluginTags(tags_, "a.m4a", nullptr, fake::PluginTrackNumber());
  EXPECT_THAT(Calls(), ElementsAre("SetTrackNumber 6"));
  // The two flags tell which interfaces were there, and a missing one does not hold back the
  // other.
  EXPECT_FALSE(pass.textTags);
  EXPECT_TRUE(pass.trackNumber);
  fake::ResetLog();
  pass = ApplyPluginTags(tags_, "a.m4a", fake::PluginTextTags(), nullptr);
  EXPECT_EQ(Calls().size(), 5u);
  EXPECT_TRUE(pass.textTags);
  EXPECT_FALSE(pass.trackNumber);
}

}  // namespace
}  // namespace pw
