// The tag block format of the stand-in tag-set library: what the parent-side writer
// (parent/tag_block.h) writes, the stand-in's reader reads back, and the blocks it refuses; the
// writer's refusals of keys the bridge does not read.
#include "tagset_format.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "parent/tag_block.h"

namespace {

struct Collected {
  std::map<std::string, std::string> texts;
  std::map<std::string, std::uint32_t> numbers;
};

// Key and text come with their lengths and are copied by them, so neither needs a closing zero or
// has to outlive the call. Only the argument that fits the kind is read.
void Collect(void* context, const char* key, std::uint32_t keyLength, int kind, const char* text,
             std::uint32_t textLength, std::uint32_t number) {
  auto* c = static_cast<Collected*>(context);
  std::string k(key, keyLength);
  if (kind == PW_TAG_TEXT) c->texts[k] = std::string(text, textLength);
  if (kind == PW_TAG_NUMBER) c->numbers[k] = number;
}

// A number of 0 means that no Number tag is written. The map gives its keys in sorted order, so
// the block's order is not that of the caller's list.
std::string Serialize(const std::map<std::string, std::string>& texts, std::uint32_t number) {
  pw::parent::TagBlock block;
  for (const auto& [key, text] : texts) EXPECT_TRUE(block.Text(key, text)) << block.Error();
  if (number != 0) {
    EXPECT_TRUE(block.Number("Number", number)) << block.Error();
  }
  return block.Bytes();
}

TEST(TagsetFormatTest, RoundTripsTextsAndNumber) {
  // The texts cover a byte above 0x7F, an empty text, which must still arrive under its key, and
  // one too long for a one-byte length.
  std::map<std::string, std::string> texts = {
      {"Title", "Caf\xE9"}, {"Artist", "A"}, {"Comment", ""}, {"URL", std::string(1000, 'u')}};
  std::string block = Serialize(texts, 0xFFFFFFFFu);
  Collected c;
  ASSERT_EQ(PwTagParse(block.data(), static_cast<std::uint32_t>(block.size()), Collect, &c), 1);
  EXPECT_EQ(c.texts, texts);
  EXPECT_EQ(c.numbers["Number"], 0xFFFFFFFFu);
}

TEST(TagsetFormatTest, EmptyBlockIsAnEmptySet) {
  Collected c;
  // A null pointer is accepted with length 0, which is what the writer's block comes to when no
  // tag was set.
  EXPECT_EQ(PwTagParse(nullptr, 0, Collect, &c), 1);
  EXPECT_TRUE(c.texts.empty());
}

TEST(TagsetFormatTest, MalformedBlocksLoadNothing) {
  const std::string good = Serialize({{"Title", "abc"}, {"Album", "xyz"}}, 3);
  std::string badMagic = good;
  badMagic[0] = 'Q';
  std::string badCount = good;
  // The block holds three tags, two texts and the number, so the changed count no longer matches
  // them.
  badCount[4] = 9;
  std::string zeroInText = good;
  zeroInText[zeroInText.find("abc")] = '\0';
  std::string badKind = good;
  // After the 8 bytes before the first tag and its 2-byte key length come the 5 letters of Album,
  // which sorts before Title. Byte 15 is then that tag's kind.
  badKind[8 + 2 + 5] = 'Z';
  const std::string cases[] = {good.substr(0, 7),
                               good.substr(0, good.size() - 1),
                               good + "x",
                               badMagic,
                               badCount,
                               zeroInText,
                               badKind};
  for (const std::string& block : cases) {
    Collected c;
    EXPECT_EQ(PwTagParse(block.data(), static_cast<std::uint32_t>(block.size()), Collect, &c), 0);
    // The extra x comes after three good tags, and the zero in Title after a good Album. A reader
    // that called back while still checking would have handed those over, so it must check the
    // whole block first.
    EXPECT_TRUE(c.texts.empty() && c.numbers.empty()) << "partly loaded";
  }
}

// The writer takes the eleven keys, each as its kind, and nothing else: a guessed key would reach
// no item. A refused tag leaves the block as it was; a key set twice keeps its last value.
TEST(TagsetFormatTest, WriterTakesOnlyTheKeysTheBridgeReads) {
  // One block takes all the refusals in turn, so a tag that slipped in would also show in the
  // count of the later cases.
  pw::parent::TagBlock block;
  EXPECT_EQ(block.Bytes(), "") << "no tag: a block of length 0";
  struct Refused {
    const char* key;
    bool number;
    std::string text;
    const char* why;
  } refused[] = {
      {"Genre", false, "Jazz",
       "not a key the bridge reads; the keys are Title Artist Album Year Category Number "
       "AlbumArtist URL Copyright EncodedBy Comment"},
      {"title", false, "x", "not a key the bridge reads"},
      {"Track", true, "", "not a key the bridge reads"},
      {"", false, "x", "not a key the bridge reads"},
      {"Number", false, "7", "Number is a number"},
      {"Year", true, "", "Year is a text"},
      {"Title", false, std::string("a\0b", 3), "zero byte"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.key);
    EXPECT_FALSE(r.number ? block.Number(r.key, 7) : block.Text(r.key, r.text));
    EXPECT_NE(block.Error().find(r.why), std::string::npos) << block.Error();
    EXPECT_EQ(block.Count(), 0u);
  }
  ASSERT_TRUE(block.Text("Title", "first"));
  ASSERT_TRUE(block.Number("Number", 3));
  ASSERT_TRUE(block.Text("Title", "second"));
  const std::string bytes = block.Bytes();
  Collected c;
  ASSERT_EQ(PwTagParse(bytes.data(), static_cast<std::uint32_t>(bytes.size()), Collect, &c), 1);
  EXPECT_EQ(c.texts, (std::map<std::string, std::string>{{"Title", "second"}}));
  EXPECT_EQ(c.numbers, (std::map<std::string, std::uint32_t>{{"Number", 3}}));
}

}  // namespace
