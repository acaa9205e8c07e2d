#include "tags/mp4_extra_tags.h"

#include <cstring>

#include "mp4/editor.h"
#include "tags/item_codes.h"

namespace pw {

namespace {

struct ExtraItem {
  const char* key;
  const char* code;
};

// In this order; the album artist goes into "©grp".
constexpr ExtraItem kExtraItems[] = {
    {tagkey::kAlbumArtist, item::kAlbumArtist}, {tagkey::kUrl, item::kUrl},
    {tagkey::kCopyright, item::kCopyright},     {tagkey::kEncodedBy, item::kEncodedBy},
    {tagkey::kComment, item::kComment},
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
