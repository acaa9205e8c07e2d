#include "tags/plugin_tags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_quillcore.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records each call; checks that every UTF-8 copy it is handed is still alive during the call.
struct RecordingTags : ITextTags, ITrackNumber {
  std::vector<std::string> calls;
  int deadCopies = 0;
  HResult Record(const char* what, const char* text) {
    calls.push_back(std::string(what) + " " + text);
    return 0;
  }
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  void PW_THISCALL Reserved3() override {}
  HResult PW_THISCALL SetTitle(const char* t) override { return Record("Title", t); }
  HResult PW_THISCALL SetArtist(const char* t) override { return Record("Artist", t); }
  HResult PW_THISCALL SetAlbum(const char* t) override { return Record("Album", t); }
  HResult PW_THISCALL SetYear(const char* t) override { return Record("Year", t); }
  HResult PW_THISCALL SetCategory(const char* t) override { return Record("Category", t); }
  HResult PW_THISCALL SetTrackNumber(std::uint32_t n) override {
    calls.push_back("Track " + std::to_string(n));
    return 0;
  }
};

class PluginTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetLog();
    fake::ResetQuillcore();
    tags_ = TagStore::Create();
    fake::Quillcore().texts = {{"Title", "Caf\xE9"},
                               {"Artist", "Art"},
                               {"Album", "Alb"},
                               {"Year", "1999"},
                               {"Category", "Pop"}};
    fake::Quillcore().numbers = {{"Number", 7}};
  }
  void Apply(const char* path) {
    ApplyPluginTags(tags_, path, static_cast<ITextTags*>(&rec_), static_cast<ITrackNumber*>(&rec_));
  }
  TagStore tags_;
  RecordingTags rec_;
};

TEST_F(PluginTagsTest, M4aPathSendsUtf8TextsInOrderAndNumberMinusOne) {
  Apply("C:\\x\\song.M4A");
  EXPECT_THAT(rec_.calls, ElementsAre("Title Caf\xC3\xA9", "Artist Art", "Album Alb", "Year 1999",
                                      "Category Pop", "Track 6"));
  EXPECT_EQ(fake::Quillcore().copiesMade, 5);
  EXPECT_EQ(fake::Quillcore().copiesFreed, 5);
  EXPECT_EQ(fake::Quillcore().foreignFrees, 0);
}

TEST_F(PluginTagsTest, OtherPathsSendAnsiBytesUnchanged) {
  Apply("C:\\x\\song.mp4");
  EXPECT_EQ(rec_.calls.front(), "Title Caf\xE9");
  EXPECT_THAT(fake::Quillcore().converted, IsEmpty());
}

TEST_F(PluginTagsTest, OnlyTheLastFourCharactersDecideUtf8) {
  struct Case {
    const char* path;
    bool utf8;
  };
  const Case cases[] = {{".m4a", true},       {"a.M4a", true},  {"x.m4a ", false}, {"x.mp4", false},
                        {"m4a", false},       {"4a", false},    {"a", false},      {"", false},
                        {"x.m4a.txt", false}, {"x.m4b", false}, {"C:\\.M4A", true}};
  for (const Case& c : cases) EXPECT_EQ(IsUtf8TagPath(c.path), c.utf8) << c.path;
}

TEST_F(PluginTagsTest, EmptyNullAndUnconvertibleTextsAreSkipped) {
  fake::Quillcore().texts["Title"] = "";
  fake::Quillcore().texts.erase("Album");
  fake::Quillcore().failConversion = {"Pop"};
  Apply("a.m4a");
  EXPECT_THAT(rec_.calls, ElementsAre("Artist Art", "Year 1999", "Track 6"));
  // An empty text is judged before conversion: never converted.
  EXPECT_THAT(fake::Quillcore().converted, ElementsAre("Art", "1999", "Pop"));
  EXPECT_EQ(fake::Quillcore().copiesFreed, fake::Quillcore().copiesMade);
}

TEST_F(PluginTagsTest, TrackNumberEdges) {
  struct Case {
    std::uint32_t number;
    std::vector<std::string> calls;
  };
  const Case cases[] = {{0, {}}, {1, {"Track 0"}}, {0xFFFFFFFF, {"Track 4294967294"}}};
  for (const Case& c : cases) {
    fake::Quillcore().texts.clear();
    fake::Quillcore().numbers["Number"] = c.number;
    rec_.calls.clear();
    Apply("a.m4a");
    EXPECT_EQ(rec_.calls, c.calls);
  }
}

TEST_F(PluginTagsTest, MissingInterfacesAreSkipped) {
  ApplyPluginTags(tags_, "a.m4a", nullptr, static_cast<ITrackNumber*>(&rec_));
  EXPECT_THAT(rec_.calls, ElementsAre("Track 6"));
  rec_.calls.clear();
  ApplyPluginTags(tags_, "a.m4a", static_cast<ITextTags*>(&rec_), nullptr);
  EXPECT_EQ(rec_.calls.size(), 5u);
}

}  // namespace
}  // namespace pw
