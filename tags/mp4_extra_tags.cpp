#include "tags/mp4_extra_tags.h"

#include <cstring>

#include "wire/item_codes.h"

namespace pw {

namespace {

struct ItemRow {
  const char* key;
  const char* code;
};

// In this order; the album artist goes into "©grp".
constexpr ItemRow kItemRows[ExtraItems::kCount] = {
    {tagkey::kAlbumArtist, item::kAlbumArtist}, {tagkey::kUrl, item::kUrl},
    {tagkey::kCopyright, item::kCopyright},     {tagkey::kEncodedBy, item::kEncodedBy},
    {tagkey::kComment, item::kComment},
};

// Sets one item from its key's text, as UTF-8 (the ANSI text itself when it has no UTF-8 copy).
ExtraItem SetExtraItem(const TagStore& tags, const ItemRow& row, mp4::Handle file) {
  ExtraItem item;
  item.key = row.key;
  const char* text = tags.Text(row.key);
  if (text == nullptr) return item;  // skipped
  const Utf8Copy copy(text);
  item.utf8 = copy.get() != nullptr;
  const char* value = item.utf8 ? copy.get() : text;
  item.length = std::strlen(value);
  const bool set = mp4::SetItem(file, row.code, value, item.length, &item.outcome);
  item.result = set ? ExtraItem::Result::kSet : ExtraItem::Result::kNotSet;
  return item;
}

}  // namespace

ExtraItems Mp4ExtraTagWriter(const TagStore& tags, const char* outputPath) {
  ExtraItems edit;
  const mp4::Handle file = mp4::Modify(outputPath, files::System(), &edit.open.outcome);
  edit.open.done = file != mp4::kInvalidHandle;
  if (!edit.open.done) return edit;
  for (std::size_t i = 0; i < ExtraItems::kCount; ++i) {
    edit.items[i] = SetExtraItem(tags, kItemRows[i], file);
  }
  edit.close.done = mp4::Close(file, &edit.close.outcome);
  return edit;
}

EditorStep OptimizeTaggedFile(const char* outputPath) {
  EditorStep rewrite;
  rewrite.done = mp4::Optimize(outputPath, files::System(), &rewrite.outcome);
  return rewrite;
}

}  // namespace pw
