// The tag block format of the stand-in tag-set library: what the serializer writes, the parser
// reads back, and the blocks it refuses.
#include "tagset_format.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct Collected {
  std::map<std::string, std::string> texts;
  std::map<std::string, std::uint32_t> numbers;
};

void Collect(void* context, const char* key, std::uint32_t keyLength, int kind, const char* text,
             std::uint32_t textLength, std::uint32_t number) {
  auto* c = static_cast<Collected*>(context);
  std::string k(key, keyLength);
  if (kind == PW_TAG_TEXT) c->texts[k] = std::string(text, textLength);
  if (kind == PW_TAG_NUMBER) c->numbers[k] = number;
}

std::string Serialize(const std::map<std::string, std::string>& texts, std::uint32_t number) {
  PwTagWriter w;
  PwTagWriterInit(&w);
  for (const auto& [key, text] : texts) PwTagWriterText(&w, key.c_str(), text.c_str());
  if (number != 0) PwTagWriterNumber(&w, "Number", number);
  std::string bytes(reinterpret_cast<const char*>(w.data), w.size);
  EXPECT_EQ(w.failed, 0);
  PwTagWriterFree(&w);
  return bytes;
}

TEST(TagsetFormatTest, RoundTripsTextsAndNumber) {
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
  EXPECT_EQ(PwTagParse(nullptr, 0, Collect, &c), 1);
  EXPECT_TRUE(c.texts.empty());
}

TEST(TagsetFormatTest, MalformedBlocksLoadNothing) {
  const std::string good = Serialize({{"Title", "abc"}, {"Album", "xyz"}}, 3);
  std::string badMagic = good;
  badMagic[0] = 'Q';
  std::string badCount = good;
  badCount[4] = 9;
  std::string zeroInText = good;
  zeroInText[zeroInText.find("abc")] = '\0';
  std::string badKind = good;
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
    EXPECT_TRUE(c.texts.empty() && c.numbers.empty()) << "partly loaded";
  }
}

TEST(TagsetFormatTest, WriterRefusesBadEntries) {
  PwTagWriter w;
  PwTagWriterInit(&w);
  EXPECT_EQ(PwTagWriterText(&w, "", "x"), 0);
  EXPECT_EQ(w.failed, 1);
  EXPECT_EQ(PwTagWriterText(&w, "Title", "x"), 0) << "failure is sticky";
  PwTagWriterFree(&w);
}

}  // namespace
