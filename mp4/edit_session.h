// The state behind a Handle: the open file and its movie box, changed in memory until Close.
#pragma once

#include "mp4/movie_file.h"
#include "platform/files.h"

namespace pw::mp4 {

struct EditSession {
  files::FileApi* fs = nullptr;
  files::FileHandle file = files::kNoFile;
  MovieFile movieFile;
  bool changed = false;
};

}  // namespace pw::mp4
