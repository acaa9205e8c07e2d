#include "tags/plugin_tags.h"

#include <cstring>

#include "runlog/run_log.h"

namespace pw {

namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

using TextSetter = HResult (PW_THISCALL ITextTags::*)(const char*);

struct TextRow {
  const char* key;
  TextSetter setter;
};

const TextRow kTextRows[] = {
    {tagkey::kTitle, &ITextTags::SetTitle},       {tagkey::kArtist, &ITextTags::SetArtist},
    {tagkey::kAlbum, &ITextTags::SetAlbum},       {tagkey::kYear, &ITextTags::SetYear},
    {tagkey::kCategory, &ITextTags::SetCategory},
};

}  // namespace

bool IsUtf8TagPath(const char* outputPath) {
  static const char kSuffix[] = ".m4a";
  std::size_t length = std::strlen(outputPath);
  if (length < 4) return false;
  const char* tail = outputPath + length - 4;
  for (int i = 0; i < 4; ++i) {
    if (LowerAscii(tail[i]) != kSuffix[i]) return false;
  }
  return true;
}

void ApplyPluginTags(const TagStore& tags, const char* outputPath, ITextTags* textTags,
                     ITrackNumber* trackNumber) {
  const bool utf8 = IsUtf8TagPath(outputPath);
  // The run log's one line of this step (written only while the log is on): each key's length
  // as passed, never its text.
  runlog::LogLine line = runlog::NewLine();
  line.Text("plug-in tags").Text(utf8 ? " (UTF-8: the path ends in .m4a):" : " (ANSI):");
  if (textTags != nullptr) {
    for (const TextRow& row : kTextRows) {
      const char* text = tags.Text(row.key);
      line.Text(" ").Text(row.key).Text(" ");
      if (text == nullptr || text[0] == '\0') {
        line.Text(text == nullptr ? "none," : "empty: not passed,");
        continue;
      }
      if (!utf8) {
        (textTags->*row.setter)(text);
        line.Number(std::strlen(text)).Text(" bytes,");
        continue;
      }
      Utf8Copy copy(text);
      if (copy.get() != nullptr) {
        (textTags->*row.setter)(copy.get());
        line.Number(std::strlen(copy.get())).Text(" bytes,");
      } else {
        line.Text("not passed: it has no UTF-8 copy,");
      }
    }
  } else {
    line.Text(" no texts: the plug-in gave no ITextTags;");
  }
  if (trackNumber != nullptr) {
    const std::uint32_t number = tags.Number(tagkey::kNumber);
    if (number != 0) trackNumber->SetTrackNumber(number - 1);
    line.Text(" Number ");
    if (number != 0) line.Number(number).Text(" (passed as ").Number(number - 1).Text(")");
    if (number == 0) line.Text("none");
  } else {
    line.Text(" no number: the plug-in gave no ITrackNumber");
  }
  runlog::Write(line);
}

}  // namespace pw
