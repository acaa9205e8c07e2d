// The five extra iTunes-style items written into the finished MP4 file after encoding, and the
// rewrite with the movie box first: two steps, each of which says what became of the file.
#pragma once

#include <cstddef>

#include "mp4/editor.h"
#include "tags/tag_set.h"

namespace pw {

// One call of the MP4 editor: done, or why not (the editor's outcome).
struct EditorStep {
  bool done = false;
  mp4::Outcome outcome;
};

// What became of one extra item: its length as set or offered, never its text.
struct ExtraItem {
  enum class Result : std::uint8_t {
    kSkipped,  // its key is not in the tag set
    kSet,
    kNotSet,  // the editor refused it: `outcome` says why
  };
  const char* key = nullptr;
  Result result = Result::kSkipped;
  std::size_t length = 0;
  bool utf8 = true;  // false: the ANSI text itself was offered, since it has no UTF-8 copy
  mp4::Outcome outcome;
};

// What the edit did: the file opened for modification (or refused and left as it was), each
// item, and the movie box written back.
struct ExtraItems {
  static constexpr std::size_t kCount = 5;
  EditorStep open;
  ExtraItem items[kCount];  // "AlbumArtist", "URL", "Copyright", "EncodedBy", "Comment"
  EditorStep close;         // only when the file opened
};

// Opens the file for modification, sets "©grp", "©url", "©cpy", "©enc" and "©cmt" from
// "AlbumArtist", "URL", "Copyright", "EncodedBy" and "Comment" (UTF-8) and closes it, writing the
// movie box back. A file it cannot open stays as it was.
ExtraItems Mp4ExtraTagWriter(const TagStore& tags, const char* outputPath);

// Then, once the file has opened: rewrites it with the movie box first (mp4::Optimize). The
// outcome also says when the file was in that order already, and which new files of a killed
// earlier rewrite it removed.
EditorStep OptimizeTaggedFile(const char* outputPath);

}  // namespace pw
