// The state behind a Handle: the open file, its boxes and their offsets, read once by Modify and
// changed in memory until Close, and the first failure of the call at hand.
#pragma once

#include "mp4/failure.h"
#include "mp4/offsets.h"
#include "platform/files.h"

namespace pw::mp4 {

struct EditSession {
  files::FileApi* fs = nullptr;
  files::FileHandle file = files::kNoFile;
  LoadedFile loaded;
  FirstFailure failure;
  bool changed = false;
};

}  // namespace pw::mp4
