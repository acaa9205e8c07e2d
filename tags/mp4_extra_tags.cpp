#include "tags/mp4_extra_tags.h"

#include <cstring>

#include "mp4/editor.h"
#include "runlog/run_log.h"
#include "wire/item_codes.h"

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

// ": <reason> (box "<type>" at offset <n>; <detail>), error <n> (...)": what the editor said of
// a failure.
void Describe(const mp4::Outcome& outcome, runlog::LogLine& line) {
  line.Text(": ").Text(mp4::ReasonText(outcome.reason));
  bool open = false;
  auto part = [&line, &open] {
    line.Text(open ? "; " : " (");
    open = true;
  };
  if (outcome.box != 0) {
    const char type[4] = {static_cast<char>(outcome.box >> 24),
                          static_cast<char>(outcome.box >> 16), static_cast<char>(outcome.box >> 8),
                          static_cast<char>(outcome.box)};
    part();
    line.Text("box ").Quoted(type, sizeof type);
    if (outcome.offset != mp4::kNoOffset) line.Text(" at offset ").Number(outcome.offset);
  } else if (outcome.offset != mp4::kNoOffset) {
    part();
    line.Text("at offset ").Number(outcome.offset);
  }
  if (outcome.detail != nullptr) {
    part();
    line.Text(outcome.detail);
  }
  if (open) line.Text(")");
  if (outcome.error != 0) line.Text(", ").Error(outcome.error);
}

}  // namespace

void Mp4ExtraTagWriter(const TagStore& tags, const char* outputPath) {
  // The run log's lines of this step (written only while the log is on): the file, each item
  // set or skipped with its length (never its text), and what became of the file, with the
  // editor's reason when it refused the file or left it as it was.
  runlog::Write(runlog::NewLine().Text("tag step: opening ").Quoted(outputPath));
  mp4::Outcome outcome;
  mp4::Handle file = mp4::Modify(outputPath, files::System(), &outcome);
  if (file == mp4::kInvalidHandle) {
    runlog::LogLine line = runlog::NewLine();
    line.Text("tag step: the file is refused and left as it was");
    Describe(outcome, line);
    runlog::Write(line);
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
    const bool set = mp4::SetItem(file, item.code, value, length, &outcome);
    FreeUtf8(copy);
    items.Text(set ? "set (" : "not set (").Number(length).Text(" bytes");
    if (!converted) items.Text(", the ANSI text itself: it has no UTF-8 copy");
    items.Text(")");
    if (!set) Describe(outcome, items);
  }
  runlog::Write(items);
  if (mp4::Close(file, &outcome)) {
    runlog::Write(runlog::NewLine().Text("tag step: the movie box is written back"));
  } else {
    runlog::LogLine line = runlog::NewLine();
    line.Text("tag step: the movie box is not written back; the file stays as it was");
    Describe(outcome, line);
    runlog::Write(line);
  }
  const bool optimized = mp4::Optimize(outputPath, files::System(), &outcome);
  if (outcome.staleFilesRemoved > 0) {
    runlog::Write(runlog::NewLine()
                      .Text("tag step: removed ")
                      .Number(static_cast<std::uint64_t>(outcome.staleFilesRemoved))
                      .Text(" new files that a killed earlier rewrite left beside the file"));
  }
  runlog::LogLine line = runlog::NewLine();
  if (optimized && outcome.unchanged) {
    line.Text("tag step: the file is left as it was by the rewrite: its boxes are in order");
  } else if (optimized) {
    line.Text("tag step: the file is rewritten with the movie box first");
  } else {
    line.Text("tag step: the file is not rewritten; it stays as the step before left it");
    Describe(outcome, line);
  }
  runlog::Write(line);
}

}  // namespace pw
