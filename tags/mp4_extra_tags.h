// The five extra iTunes-style items written into the finished MP4 file after encoding, and the
// rewrite with the movie box first.
#pragma once

#include "tags/tag_set.h"

namespace pw {

// Opens the file for modification, sets "©grp", "©url", "©cpy", "©enc" and "©cmt" from
// "AlbumArtist", "URL", "Copyright", "EncodedBy" and "Comment" (UTF-8), closes and optimizes it.
// Reports nothing: a file it cannot open stays as it was.
void Mp4ExtraTagWriter(const TagStore& tags, const char* outputPath);

}  // namespace pw
