#include "tags/plugin_tags.h"

#include <cstring>

namespace pw {

namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

using TextSetter = HResult (PW_THISCALL ITextTags::*)(const char*);

struct TextRow {
  const char* key;
  TextSetter setter;
};

const TextRow kTextRows[] = {
    {tagkey::kTitle, &ITextTags::SetTitle},       {tagkey::kArtist, &ITextTags::SetArtist},
    {tagkey::kAlbum, &ITextTags::SetAlbum},       {tagkey::kYear, &ITextTags::SetYear},
    {tagkey::kCategory, &ITextTags::SetCategory},
};

}  // namespace

bool IsUtf8TagPath(const char* outputPath) {
  static const char kSuffix[] = ".m4a";
  std::size_t length = std::strlen(outputPath);
  if (length < 4) return false;
  const char* tail = outputPath + length - 4;
  for (int i = 0; i < 4; ++i) {
    if (LowerAscii(tail[i]) != kSuffix[i]) return false;
  }
  return true;
}

void ApplyPluginTags(const TagStore& tags, const char* outputPath, ITextTags* textTags,
                     ITrackNumber* trackNumber) {
  const bool utf8 = IsUtf8TagPath(outputPath);
  if (textTags != nullptr) {
    for (const TextRow& row : kTextRows) {
      const char* text = tags.Text(row.key);
      if (text == nullptr || text[0] == '\0') continue;
      if (!utf8) {
        (textTags->*row.setter)(text);
        continue;
      }
      Utf8Copy copy(text);
      if (copy.get() != nullptr) (textTags->*row.setter)(copy.get());
    }
  }
  if (trackNumber != nullptr) {
    std::uint32_t number = tags.Number(tagkey::kNumber);
    if (number != 0) trackNumber->SetTrackNumber(number - 1);
  }
}

}  // namespace pw
