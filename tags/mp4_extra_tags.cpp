#include "tags/mp4_extra_tags.h"

#include <cstring>

#include "mp4/editor.h"

namespace pw {

namespace {

struct ExtraItem {
  const char* key;
  char code[4];
};

// In this order; the album artist goes into "©grp" (0xA9 is the single-byte © sign).
constexpr ExtraItem kExtraItems[] = {
    {tagkey::kAlbumArtist, {'\xA9', 'g', 'r', 'p'}}, {tagkey::kUrl, {'\xA9', 'u', 'r', 'l'}},
    {tagkey::kCopyright, {'\xA9', 'c', 'p', 'y'}},   {tagkey::kEncodedBy, {'\xA9', 'e', 'n', 'c'}},
    {tagkey::kComment, {'\xA9', 'c', 'm', 't'}},
};

}  // namespace

void Mp4ExtraTagWriter(const TagStore& tags, const char* outputPath) {
  mp4::Handle file = mp4::Modify(outputPath);
  if (file == mp4::kInvalidHandle) return;
  for (const ExtraItem& item : kExtraItems) {
    const char* text = tags.Text(item.key);
    if (text == nullptr) continue;
    char* copy = ToUtf8(text);
    const char* value = copy != nullptr ? copy : text;
    mp4::SetItem(file, item.code, value, std::strlen(value));
    FreeUtf8(copy);
  }
  mp4::Close(file);
  mp4::Optimize(outputPath);
}

}  // namespace pw
