// The basic tags handed to the running encoder through the plug-in's tag interfaces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/contract.h"
#include "tags/tag_set.h"

namespace pw {

// True when the path's last four characters are ".m4a", ASCII letters in any case.
bool IsUtf8TagPath(const char* outputPath);

// What the tag pass handed the plug-in, key by key: each text's length as passed, never its text.
struct PluginTagPass {
  enum class Text : std::uint8_t {
    kPassed,      // `length` bytes passed
    kNone,        // not in the tag set
    kEmpty,       // an empty text: not passed
    kNoUtf8Copy,  // it has no UTF-8 copy: not passed
  };
  struct TextTag {
    const char* key = nullptr;
    Text result = Text::kNone;
    std::size_t length = 0;
  };
  static constexpr std::size_t kTextCount = 5;

  bool utf8 = false;               // the texts went as UTF-8: the path ends in .m4a
  bool textTags = false;           // the plug-in gave ITextTags; without it no text is passed
  TextTag texts[kTextCount] = {};  // title, artist, album, year, category, in this order
  bool trackNumber = false;        // the plug-in gave ITrackNumber
  std::uint32_t number = 0;        // the tag set's number; passed as number - 1, unless 0
};

// Title, artist, album, year and category through textTags, the track number minus one through
// trackNumber. Either interface may be null; its calls are then skipped.
PluginTagPass ApplyPluginTags(const TagStore& tags, const char* outputPath, ITextTags* textTags,
                              ITrackNumber* trackNumber);

}  // namespace pw
