// The extra MP4 items on files that ffmpeg made, read back by mutagen, AtomicParsley and ffprobe,
// with the audio decoded by ffmpeg before and after; and the tag step's own sequence
// (Mp4ExtraTagWriter, then OptimizeTaggedFile).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tags/mp4_extra_tags.h"
#include "tags/tag_set.h"
#include "tests/fakes/fake_quillcore.h"
#include "tests/unit/mp4_support.h"

namespace pw::mp4test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The five texts as the tag set holds them (Latin-1), and as UTF-8 in the file.
struct Extra {
  // The name the fake library files the text under.
  const char* key;
  // The item's type in the file. Mutagen's results are looked up by it as it stands,
  // AtomicParsley's only after Spelled().
  std::string code;
  std::string ansi;
  std::string utf8;
};
const std::vector<Extra> kExtras = {
    {"AlbumArtist", kGrp, "Die \xC4rzte", "Die \xC3\x84rzte"},
    {"URL", kUrl, "http://example.org/a?b=c", "http://example.org/a?b=c"},
    {"Copyright", kCpy, "\xA9 2001 Someone", "\xC2\xA9 2001 Someone"},
    {"EncodedBy", kEnc, "pipewright", "pipewright"},
    {"Comment", kCmt, "Caf\xE9 au lait", "Caf\xC3\xA9 au lait"},
};

// The reset has to come before the texts are set, and it also clears the conversions recorded by
// an earlier test, which some tests expect to be none.
TagStore LoadFive() {
  fake::ResetQuillcore();
  for (const Extra& e : kExtras) fake::Quillcore().texts[e.key] = e.ansi;
  return TagStore::Create();
}

// The same item code in AtomicParsley's spelling: © as UTF-8.
std::string Spelled(const std::string& code) {
  // The cast is needed where char is signed: there the byte 0xA9 reads as -87 and would never
  // equal 0xA9. A four-byte code that starts with it comes back as five bytes, any other code
  // unchanged.
  return static_cast<unsigned char>(code[0]) == 0xA9 ? "\xC2\xA9" + code.substr(1) : code;
}

std::map<std::string, std::string> ProbeTags(const std::string& path) {
  std::map<std::string, std::string> tags;
  RunResult r = Run("ffprobe -v error -show_entries format_tags -of default=nw=1 " + Quote(path));
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 matches only at the start of the line, so this is a prefix test.
    if (line.rfind("TAG:", 0) != 0) continue;
    // The first '=' ends the name, so a value may itself contain one. For "TAG:grouping=x" eq is
    // 12, and the name is the 8 characters from index 4.
    std::size_t eq = line.find('=');
    tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
  }
  return tags;
}

struct Fixture {
  const char* name;
  std::size_t minChunks;  // two interleaved tracks give many
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Fixture.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const Fixture& fixture, std::ostream* out) {
  *out << fixture.name;
}

class Mp4FixtureFiles : public ::testing::TestWithParam<Fixture> {};

// Takes the audio hash and both tools' item lists before the tag step, then compares them with
// what the same tools report afterwards.
TEST_P(Mp4FixtureFiles, TheFiveItemsAreReadBackAndNothingElseChanges) {
  std::string folder = ScratchFolder();
  std::string path = CopyFixture(GetParam().name, folder);
  const Bytes before = ReadFile(path);
  const std::string hash = DecodedAudioHash(path);
  // Two failed decodes would both give an empty hash and compare equal below, so an empty one
  // stops the test here.
  ASSERT_FALSE(hash.empty());
  bool read = false;
  auto mutagenBefore = MutagenItems(path, &read);
  ASSERT_TRUE(read);
  auto parsleyBefore = AtomicParsleyItems(path, &read);
  ASSERT_TRUE(read);

  TagStore tags = LoadFive();
  TagStep(tags, path);

  const Bytes after = ReadFile(path);
  EXPECT_THAT(TopLevelTypes(after), ElementsAre("ftyp", "moov", "mdat"));
  EXPECT_EQ(DecodedAudioHash(path), hash);
  EXPECT_TRUE(SameBytesAtOffsets(before, after));
  EXPECT_EQ(ChunkOffsets(after).size(), ChunkOffsets(before).size());
  // Guards the fixture itself: with too few chunks the offset comparison above would prove little.
  EXPECT_GE(ChunkOffsets(before).size(), GetParam().minChunks);
  // No temporary file may be left beside the result.
  EXPECT_THAT(ListFolder(folder), ElementsAre(GetParam().name));

  auto mutagenAfter = MutagenItems(path, &read);
  ASSERT_TRUE(read);
  auto parsleyAfter = AtomicParsleyItems(path, &read);
  ASSERT_TRUE(read);
  for (const Extra& e : kExtras) {
    SCOPED_TRACE(e.key);
    // A count of one also shows that an item already present was replaced and not doubled.
    EXPECT_EQ(mutagenAfter.count(e.code), 1u);
    EXPECT_EQ(mutagenAfter.find(e.code)->second, e.utf8);
    EXPECT_EQ(parsleyAfter.count(Spelled(e.code)), 1u);
    EXPECT_EQ(parsleyAfter.find(Spelled(e.code))->second, e.utf8);
  }
  // Every item that was there before is still there, unless it was one of the five.
  for (const auto& [code, value] : mutagenBefore) {
    // Only the comment is exempt. A new fixture that already holds another of the five with a
    // different value would fail here.
    if (code == kCmt) continue;
    EXPECT_EQ(mutagenAfter.count(code), mutagenBefore.count(code)) << code;
    EXPECT_EQ(mutagenAfter.find(code)->second, value) << code;
  }
  for (const auto& [code, value] : parsleyBefore) {
    if (code == Spelled(kCmt)) continue;
    EXPECT_EQ(parsleyAfter.find(code)->second, value) << code;
  }
  auto probed = ProbeTags(path);
  // operator[] yields an empty string for a tag ffprobe did not print, so a missing tag fails the
  // comparison.
  EXPECT_EQ(probed["grouping"], kExtras[0].utf8);
  EXPECT_EQ(probed["copyright"], kExtras[2].utf8);
  EXPECT_EQ(probed["comment"], kExtras[4].utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Mp4FixtureFiles,
    ::testing::Values(Fixture{"aac_tail_tags.m4a", 100}, Fixture{"aac_fast_tags.m4a", 100},
                      Fixture{"aac_fast_comment.m4a", 1}, Fixture{"alac_tail_bare.m4a", 1},
                      Fixture{"alac_fast_tags.m4a", 1}, Fixture{"aac_tail_noudta.m4a", 1}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Test names may not contain a dot, so "aac_tail_tags.m4a" becomes "aac_tail_tags". Fixtures
      // that differ only in extension would clash.
      return name.substr(0, name.find('.'));
    });

TEST(Mp4ExtraItems, AnExistingCommentIsReplacedInPlaceAndStaysOne) {
  std::string folder = ScratchFolder();
  std::string path = CopyFixture("aac_fast_comment.m4a", folder);
  auto itemsBefore = Items(ReadFile(path));
  std::size_t commentAt = 0;
  while (commentAt < itemsBefore.size() && itemsBefore[commentAt].first != kCmt) ++commentAt;
  ASSERT_LT(commentAt, itemsBefore.size());

  TagStore tags = LoadFive();
  TagStep(tags, path);

  auto items = Items(ReadFile(path));
  // Four more, not five: the comment takes the place of the old one and the other four are
  // appended.
  ASSERT_EQ(items.size(), itemsBefore.size() + 4);
  EXPECT_EQ(items[commentAt].first, kCmt);
  // The item holds a data box: 4 bytes of size, 4 of type, these 8, then the text from byte 16.
  EXPECT_EQ(items[commentAt].second.substr(8, 8), itemsBefore[commentAt].second.substr(8, 8))
      << "version, flags and reserved bytes kept";
  EXPECT_EQ(items[commentAt].second.substr(16), kExtras[4].utf8);
  std::vector<std::string> added;
  for (std::size_t i = itemsBefore.size(); i < items.size(); ++i) added.push_back(items[i].first);
  EXPECT_THAT(added, ElementsAre(kGrp, kUrl, kCpy, kEnc));
}

TEST(Mp4ExtraItems, AFileWithoutUdtaGetsTheAppleHandlerAndTheItemsInOrder) {
  std::string folder = ScratchFolder();
  std::string path = CopyFixture("aac_tail_noudta.m4a", folder);
  ASSERT_THAT(ChildTypes(ReadFile(path), "moov/udta"), IsEmpty());
  BoxRef udta;
  // An empty list of children could also mean an empty udta; this shows that there is none at all.
  ASSERT_FALSE(FindPath(ReadFile(path), "moov/udta", &udta));

  TagStore tags = LoadFive();
  TagStep(tags, path);

  Bytes after = ReadFile(path);
  EXPECT_THAT(ChildTypes(after, "moov/udta"), ElementsAre("meta"));
  EXPECT_THAT(ChildTypes(after, "moov/udta/meta"), ElementsAre("hdlr", "ilst"));
  BoxRef hdlr;
  ASSERT_TRUE(FindPath(after, "moov/udta/meta/hdlr", &hdlr));
  EXPECT_EQ(BoxBytes(after, hdlr),
            MakeFullBox("hdlr", 0, U32(0) + "mdir" + "appl" + Bytes(8, '\0') + Bytes(1, '\0')));
  // With no earlier comment to replace, the comment is appended last, in its turn.
  EXPECT_THAT(ChildTypes(after, "moov/udta/meta/ilst"), ElementsAre(kGrp, kUrl, kCpy, kEnc, kCmt));
}

TEST(Mp4ExtraItems, AllFiveNullWritesNothingButStillOptimizes) {
  std::string folder = ScratchFolder();
  std::string path = CopyFixture("aac_tail_tags.m4a", folder);
  const Bytes before = ReadFile(path);
  fake::ResetQuillcore();
  TagStore tags = TagStore::Create();

  TagStep(tags, path);

  Bytes after = ReadFile(path);
  // The fixture has its movie box after the media, so this order shows that the optimizing ran
  // although no item was set.
  EXPECT_THAT(TopLevelTypes(after), ElementsAre("ftyp", "moov", "mdat"));
  // The movie box is the same but for the chunk offsets, which moved with the media.
  EXPECT_TRUE(MovieWithoutChunkOffsets(after) == MovieWithoutChunkOffsets(before));
  EXPECT_TRUE(SameBytesAtOffsets(before, after));
  EXPECT_TRUE(fake::Quillcore().converted.empty());
}

TEST(Mp4ExtraItems, NullSkippedEmptyWrittenFailedConversionWrittenAsItsAnsiBytes) {
  std::string folder = ScratchFolder();
  std::string path = CopyFixture("aac_tail_noudta.m4a", folder);
  fake::ResetQuillcore();
  fake::Quillcore().texts["AlbumArtist"] = "Caf\xE9";
  fake::Quillcore().texts["Copyright"] = "";
  fake::Quillcore().texts["EncodedBy"] = "B\xFCro";
  fake::Quillcore().failConversion.insert("B\xFCro");
  fake::Quillcore().texts["Comment"] = "";
  TagStore tags = TagStore::Create();

  const ExtraItems edit = TagStep(tags, path);

  // What the step says of each: skipped, or set with its length, as UTF-8 or as the ANSI bytes.
  ASSERT_TRUE(edit.open.done);
  EXPECT_TRUE(edit.close.done);
  // One row per item, in the order of kExtras. "Caf\xE9" is 4 bytes but 5 as UTF-8; "B\xFCro"
  // fails to convert and keeps its 4. URL was never set, so it is skipped, while an empty text is
  // set with length 0.
  struct Said {
    ExtraItem::Result result;
    std::size_t length;
    bool utf8;
  } said[] = {{ExtraItem::Result::kSet, 5, true},
              {ExtraItem::Result::kSkipped, 0, true},
              {ExtraItem::Result::kSet, 0, true},
              {ExtraItem::Result::kSet, 4, false},
              {ExtraItem::Result::kSet, 0, true}};
  for (std::size_t i = 0; i < ExtraItems::kCount; ++i) {
    SCOPED_TRACE(edit.items[i].key);
    EXPECT_EQ(edit.items[i].result, said[i].result);
    EXPECT_EQ(edit.items[i].length, said[i].length);
    EXPECT_EQ(edit.items[i].utf8, said[i].utf8);
  }

  auto items = Items(ReadFile(path));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], std::make_pair(kGrp, DataBox(1, "Caf\xC3\xA9")));
  EXPECT_EQ(items[1], std::make_pair(kCpy, DataBox(1, "")));
  EXPECT_EQ(items[2], std::make_pair(kEnc, DataBox(1, "B\xFCro")));
  EXPECT_EQ(items[3], std::make_pair(kCmt, DataBox(1, "")));
  // An empty text still leaves the 16 bytes that precede the text in a data box.
  EXPECT_EQ(items[3].second.size(), 16u);
  const auto& q = fake::Quillcore();
  EXPECT_THAT(q.converted, ElementsAre("Caf\xE9", "", "B\xFCro", ""));
  // Four texts went to conversion, but the failed one made no copy. The two empty texts did, and
  // each copy must be freed once.
  EXPECT_EQ(q.copiesMade, 3);
  EXPECT_EQ(q.copiesFreed, 3);
  EXPECT_EQ(q.foreignFrees, 0);
  EXPECT_TRUE(q.liveCopies.empty());
}

TEST(Mp4ExtraItems, WrittenWhateverTheExtension) {
  std::string folder = ScratchFolder();
  std::string path = folder + "/song.mp4";
  // The temporary string CopyFixture returns lives until the end of this statement, so its c_str()
  // is valid during the rename.
  std::rename(CopyFixture("aac_tail_tags.m4a", folder).c_str(), path.c_str());
  TagStore tags = LoadFive();
  TagStep(tags, path);
  bool read = false;
  auto items = MutagenItems(path, &read);
  ASSERT_TRUE(read);
  EXPECT_EQ(items.find(kCmt)->second, kExtras[4].utf8);
  EXPECT_THAT(TopLevelTypes(ReadFile(path)), ElementsAre("ftyp", "moov", "mdat"));
}

TEST(Mp4ExtraItems, FilesItCannotOpenStayAsTheyAre) {
  std::string folder = ScratchFolder();
  std::string fragmented = CopyFixture("fragmented.m4a", folder);
  const Bytes before = ReadFile(fragmented);
  TagStore tags = LoadFive();
  const ExtraItems refused = TagStep(tags, fragmented);
  EXPECT_TRUE(ReadFile(fragmented) == before) << "the file changed";
  EXPECT_FALSE(refused.open.done);
  EXPECT_TRUE(FailedFor(refused.open.outcome, kAnyReason));

  TagStep(tags, folder + "/missing.m4a");
  // The missing file must not have been created by the attempt to open it.
  EXPECT_THAT(ListFolder(folder), ElementsAre("fragmented.m4a"));
  // Covers both attempts, since the fake was last reset in LoadFive.
  EXPECT_TRUE(fake::Quillcore().converted.empty()) << "nothing read once the open failed";
}

}  // namespace
}  // namespace pw::mp4test
