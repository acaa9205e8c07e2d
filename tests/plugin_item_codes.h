// The item codes of MP4 files (tags/item_codes.h, included here), with those of the items an
// encoder plug-in writes for the tags it is handed, for the tests that read files back.
#pragma once

#include "tags/item_codes.h"

namespace pw::item {

constexpr char kTitle[] = "\251nam";
constexpr char kArtist[] = "\251ART";
constexpr char kAlbum[] = "\251alb";
constexpr char kYear[] = "\251day";
constexpr char kGenre[] = "\251gen";
constexpr char kTrack[] = "trkn";

}  // namespace pw::item
