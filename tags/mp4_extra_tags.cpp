#include "tags/mp4_extra_tags.h"

#include <cstring>

#include "mp4/editor.h"
#include "runlog/run_log.h"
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
  // The run log's lines of this step (written only while the log is on): the file, each item
  // set or skipped with its length (never its text), and what became of the file.
  runlog::Write(runlog::NewLine().Text("tag step: opening ").Quoted(outputPath));
  mp4::Handle file = mp4::Modify(outputPath);
  if (file == mp4::kInvalidHandle) {
    runlog::Write(runlog::NewLine().Text(
        "tag step: the file is refused and left as it was: it is missing, cannot be opened for "
        "writing, or is not an MP4 file the editor can trust"));
    return;
  }
  runlog::LogLine items = runlog::NewLine();
  items.Text("tag step:");
  const char* separator = " ";
  for (const ExtraItem& item : kExtraItems) {
    items.Text(separator).Text(item.key).Text(" ");
    separator = ", ";
    const char* text = tags.Text(item.key);
    if (text == nullptr) {
      items.Text("skipped (not in the tag set)");
      continue;
    }
    char* copy = ToUtf8(text);
    const bool converted = copy != nullptr;
    const char* value = converted ? copy : text;
    const std::size_t length = std::strlen(value);
    const bool set = mp4::SetItem(file, item.code, value, length);
    FreeUtf8(copy);
    items.Text(set ? "set (" : "not set (").Number(length).Text(" bytes");
    items.Text(converted ? ")" : ", the ANSI text itself: it has no UTF-8 copy)");
  }
  runlog::Write(items);
  const bool closed = mp4::Close(file);
  runlog::Write(runlog::NewLine().Text(
      closed ? "tag step: the movie box is written back"
             : "tag step: the movie box could not be written back; the file stays as it was"));
  const bool optimized = mp4::Optimize(outputPath);
  runlog::Write(runlog::NewLine().Text(
      optimized ? "tag step: the file is rewritten with the movie box first"
                : "tag step: the file is not rewritten; it stays as the step before left it"));
}

}  // namespace pw
