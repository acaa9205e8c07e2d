/*
 * Passes the basic tags from the tag store to the plug-in's interfaces and records the outcome of
 * each. The output path decides the encoding once for the whole pass: UTF-8 for .m4a, otherwise
 * the stored ANSI bytes. A text that is absent, empty or not convertible is recorded and skipped,
 * and the pass goes on with the next one.
 */
#include "tags/plugin_tags.h"

#include <cstring>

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

// The row order fixes the order of the setter calls and the index of each result in
// PluginTagPass::texts.
const TextRow kTextRows[PluginTagPass::kTextCount] = {
    {tagkey::kTitle, &ITextTags::SetTitle},       {tagkey::kArtist, &ITextTags::SetArtist},
    {tagkey::kAlbum, &ITextTags::SetAlbum},       {tagkey::kYear, &ITextTags::SetYear},
    {tagkey::kCategory, &ITextTags::SetCategory},
};

// Hands one text to the plug-in, as UTF-8 or as the tag set's own ANSI bytes.
PluginTagPass::TextTag PassText(const TagStore& tags, const TextRow& row, bool utf8,
                                ITextTags* textTags) {
  using Text = PluginTagPass::Text;
  PluginTagPass::TextTag tag;
  tag.key = row.key;
  const char* text = tags.Text(row.key);
  if (text == nullptr || text[0] == '\0') {
    tag.result = text == nullptr ? Text::kNone : Text::kEmpty;
    return tag;
  }
  if (!utf8) {
    (textTags->*row.setter)(text);
    tag.result = Text::kPassed;
    tag.length = std::strlen(text);
    return tag;
  }
  // The copy lives until this function returns, so it outlasts both the setter call and the
  // strlen.
  Utf8Copy copy(text);
  if (copy.get() == nullptr) {
    tag.result = Text::kNoUtf8Copy;
    return tag;
  }
  (textTags->*row.setter)(copy.get());
  tag.result = Text::kPassed;
  tag.length = std::strlen(copy.get());
  return tag;
}

}  // namespace

bool IsUtf8TagPath(const char* outputPath) {
  static const char kSuffix[] = ".m4a";
  std::size_t length = std::strlen(outputPath);
  // Without this check, tail would point before the start of a shorter path.
  if (length < 4) return false;
  const char* tail = outputPath + length - 4;
  for (int i = 0; i < 4; ++i) {
    if (LowerAscii(tail[i]) != kSuffix[i]) return false;
  }
  return true;
}

PluginTagPass ApplyPluginTags(const TagStore& tags, const char* outputPath, ITextTags* textTags,
                              ITrackNumber* trackNumber) {
  PluginTagPass pass;
  pass.utf8 = IsUtf8TagPath(outputPath);
  pass.textTags = textTags != nullptr;
  if (textTags != nullptr) {
    for (std::size_t i = 0; i < PluginTagPass::kTextCount; ++i) {
      pass.texts[i] = PassText(tags, kTextRows[i], pass.utf8, textTags);
    }
  }
  pass.trackNumber = trackNumber != nullptr;
  if (trackNumber != nullptr) {
    pass.number = tags.Number(tagkey::kNumber);
    // The store counts from 1 and the plug-in receives one less: 7 is passed as 6. An absent
    // number reads as 0 and is skipped, since subtracting 1 would wrap to 4294967295.
    if (pass.number != 0) trackNumber->SetTrackNumber(pass.number - 1);
  }
  return pass;
}

}  // namespace pw
