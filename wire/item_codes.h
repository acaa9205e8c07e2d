// The iTunes item codes of MP4 files that the bridge and its plug-in write: four bytes, either
// 0xA9 (the single-byte © sign of Latin-1, not its two-byte UTF-8 form; "\251" in octal, which no
// following letter can extend) and three letters, or four letters. Each is a zero-terminated text
// of its four bytes.
#pragma once

namespace pw::item {

// The five extra items the bridge writes after encoding (tags/mp4_extra_tags.h).
constexpr char kAlbumArtist[] = "\251grp";  // holds the album artist
constexpr char kUrl[] = "\251url";
constexpr char kCopyright[] = "\251cpy";
constexpr char kEncodedBy[] = "\251enc";
constexpr char kComment[] = "\251cmt";

// The items an encoder plug-in writes for the tags the bridge hands it (tags/plugin_tags.h); the
// bridge writes none of them itself, and names them for the table of the keys
// (wire/tag_keys.h) and for what reads the files back.
constexpr char kTitle[] = "\251nam";
constexpr char kArtist[] = "\251ART";
constexpr char kAlbum[] = "\251alb";
constexpr char kYear[] = "\251day";
constexpr char kGenre[] = "\251gen";
constexpr char kTrack[] = "trkn";

}  // namespace pw::item
