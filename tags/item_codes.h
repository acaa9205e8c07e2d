// The iTunes item codes of MP4 files that the bridge writes: four bytes, either 0xA9 (the
// single-byte © sign of Latin-1, not its two-byte UTF-8 form; "\251" in octal, which no following
// letter can extend) and three letters, or four letters. Each is a zero-terminated text of its
// four bytes.
#pragma once

namespace pw::item {

// The five extra items the bridge writes after encoding (tags/mp4_extra_tags.h).
constexpr char kAlbumArtist[] = "\251grp";  // holds the album artist
constexpr char kUrl[] = "\251url";
constexpr char kCopyright[] = "\251cpy";
constexpr char kEncodedBy[] = "\251enc";
constexpr char kComment[] = "\251cmt";

}  // namespace pw::item
