// The eleven keys the bridge reads from the tag set the parent sends (tags/tag_set.h), each with
// the kind it is read as and the MP4 item it becomes. Declared once, for the bridge and for every
// parent (parent/tag_block.h writes them); header-only, with no operating-system dependency. Keys
// are spelled and cased exactly so: any other key reaches no item.
//
//   key            kind    becomes                 how
//   "Title"        text    ©nam (title)            through the plug-in, while it encodes
//   "Artist"       text    ©ART (artist)           through the plug-in
//   "Album"        text    ©alb (album)            through the plug-in
//   "Year"         text    ©day (date)             through the plug-in, as the text it is
//   "Category"     text    ©gen (genre)            through the plug-in
//   "Number"       number  trkn (track number)     through the plug-in; 0 is no number
//   "AlbumArtist"  text    ©grp (grouping)         added by the bridge after the finish
//   "URL"          text    ©url                    added by the bridge
//   "Copyright"    text    ©cpy                    added by the bridge
//   "EncodedBy"    text    ©enc                    added by the bridge
//   "Comment"      text    ©cmt                    added by the bridge (an empty text too)
//
// Texts are in the ANSI code page; the bridge hands the plug-in UTF-8 when the output path ends in
// ".m4a" and the ANSI bytes otherwise, and always writes its own five items as UTF-8. Nothing of
// the tag set is written when the tags flag is 0. The album artist goes into ©grp, which mutagen
// and most players call "grouping", not into aART.
#pragma once

#include <cstring>

#include "wire/item_codes.h"

namespace pw {

namespace tagkey {
constexpr const char kTitle[] = "Title";
constexpr const char kArtist[] = "Artist";
constexpr const char kAlbum[] = "Album";
constexpr const char kYear[] = "Year";
constexpr const char kCategory[] = "Category";
constexpr const char kNumber[] = "Number";
constexpr const char kAlbumArtist[] = "AlbumArtist";
constexpr const char kUrl[] = "URL";
constexpr const char kCopyright[] = "Copyright";
constexpr const char kEncodedBy[] = "EncodedBy";
constexpr const char kComment[] = "Comment";
}  // namespace tagkey

enum class TagKind { Text, Number };

struct TagKey {
  const char* key;
  TagKind kind;
  const char* item;  // the item code (wire/item_codes.h)
  bool byPlugin;     // handed to the plug-in while it encodes; otherwise added after the finish
};

inline constexpr TagKey kTagKeys[] = {
    {tagkey::kTitle, TagKind::Text, item::kTitle, true},
    {tagkey::kArtist, TagKind::Text, item::kArtist, true},
    {tagkey::kAlbum, TagKind::Text, item::kAlbum, true},
    {tagkey::kYear, TagKind::Text, item::kYear, true},
    {tagkey::kCategory, TagKind::Text, item::kGenre, true},
    {tagkey::kNumber, TagKind::Number, item::kTrack, true},
    {tagkey::kAlbumArtist, TagKind::Text, item::kAlbumArtist, false},
    {tagkey::kUrl, TagKind::Text, item::kUrl, false},
    {tagkey::kCopyright, TagKind::Text, item::kCopyright, false},
    {tagkey::kEncodedBy, TagKind::Text, item::kEncodedBy, false},
    {tagkey::kComment, TagKind::Text, item::kComment, false},
};

// The entry of `key` (exact spelling and case), or null when the bridge reads no such key.
inline const TagKey* FindTagKey(const char* key) {
  for (const TagKey& k : kTagKeys) {
    if (key != nullptr && std::strcmp(k.key, key) == 0) return &k;
  }
  return nullptr;
}

}  // namespace pw
