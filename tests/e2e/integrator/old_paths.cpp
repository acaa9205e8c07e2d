// A parent written against release 1.1 includes the headers of the wire room by the paths that
// release gave them (parent/compat/): they still build, in all three ways the outside project
// is built, and name what the headers at their paths of now name.
#include "link/wire.h"
#include "parent/records.h"
#include "tags/item_codes.h"
#include "tags/tag_keys.h"

#include <cstring>

static_assert(pw::kChunkBufferSize == 256000, "wire/wire.h");
static_assert(pw::parent::kPcmCommandHeaderSize == 8, "wire/records.h");
static_assert(sizeof pw::item::kAlbumArtist == 5, "wire/item_codes.h");
static_assert(sizeof pw::kTagKeys / sizeof pw::kTagKeys[0] == 11, "wire/tag_keys.h");

// The record as the 1.1 header made it, so that the functions are compiled too.
bool OldPathsRecord() {
  return pw::parent::PathRecord("C:\\a.m4a").size() == pw::kPathRecordSize &&
         std::strcmp(pw::FindTagKey(pw::tagkey::kTitle)->item, pw::item::kTitle) == 0;
}
