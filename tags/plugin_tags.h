// The basic tags handed to the running encoder through the plug-in's tag interfaces.
#pragma once

#include "plugin/contract.h"
#include "tags/tag_set.h"

namespace pw {

// True when the path's last four characters are ".m4a", ASCII letters in any case.
bool IsUtf8TagPath(const char* outputPath);

// Title, artist, album, year and category through textTags, the track number minus one through
// trackNumber. Either interface may be null; its calls are then skipped.
void ApplyPluginTags(const TagStore& tags, const char* outputPath, ITextTags* textTags,
                     ITrackNumber* trackNumber);

}  // namespace pw
