// The run log's lines of the tag step (app/run_notes.h): the file opened or refused, each extra
// item, the movie box written back and the rewrite, with the MP4 editor's reason for whatever
// failed.
#include "app/run_notes.h"
#include "app/run_notes_lines.h"
#include "mp4/four_cc.h"

namespace pw::note {

namespace {

// ": <reason> (box "<type>" at offset <n>; <detail>), error <n> (...)": what the editor said of
// a failure.
void Describe(const mp4::Outcome& outcome, LogLine& line) {
  line.Text(": ").Text(mp4::ReasonText(outcome.reason));
  bool open = false;
  auto part = [&line, &open] {
    line.Text(open ? "; " : " (");
    open = true;
  };
  if (outcome.box != 0) {
    part();
    line.Text("box ").Quoted(mp4::TextOf(outcome.box).chars, 4);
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

// "tag step: <text>", and the editor's reason when there is an outcome to describe.
void TagStepLine(const char* text, const mp4::Outcome* outcome = nullptr) {
  LogLine line = NewLine();
  line.Text("tag step: ").Text(text);
  if (outcome != nullptr) Describe(*outcome, line);
  Write(line);
}

}  // namespace

void TagStepOpening(const char* path) {
  if (!On()) return;
  Write(NewLine().Text("tag step: opening ").Quoted(path));
}

// Each item set or skipped with its length, never its text.
void ExtraItemsSet(const ExtraItems& edit) {
  if (!On()) return;
  if (!edit.open.done) {
    TagStepLine("the file is refused and left as it was", &edit.open.outcome);
    return;
  }
  LogLine line = NewLine();
  line.Text("tag step:");
  const char* separator = " ";
  for (const ExtraItem& item : edit.items) {
    line.Text(separator).Text(item.key).Text(" ");
    separator = ", ";
    if (item.result == ExtraItem::Result::kSkipped) {
      line.Text("skipped (not in the tag set)");
      continue;
    }
    const bool set = item.result == ExtraItem::Result::kSet;
    line.Text(set ? "set (" : "not set (").Number(item.length).Text(" bytes");
    if (!item.utf8) line.Text(", the ANSI text itself: it has no UTF-8 copy");
    line.Text(")");
    if (!set) Describe(item.outcome, line);
  }
  Write(line);
  if (edit.close.done) {
    TagStepLine("the movie box is written back");
  } else {
    TagStepLine("the movie box is not written back; the file stays as it was", &edit.close.outcome);
  }
}

void Rewritten(const EditorStep& rewrite) {
  if (!On()) return;
  const mp4::Outcome& outcome = rewrite.outcome;
  if (outcome.staleFilesRemoved > 0) {
    Write(NewLine()
              .Text("tag step: removed ")
              .Number(static_cast<std::uint64_t>(outcome.staleFilesRemoved))
              .Text(" new files that a killed earlier rewrite left beside the file"));
  }
  if (rewrite.done && outcome.unchanged) {
    TagStepLine("the file is left as it was by the rewrite: its boxes are in order");
  } else if (rewrite.done) {
    TagStepLine("the file is rewritten with the movie box first");
  } else {
    TagStepLine("the file is not rewritten; it stays as the step before left it", &outcome);
  }
}

}  // namespace pw::note
