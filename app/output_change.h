// Whether the file at the output path is this run's: the bridge notes what is there before the
// plug-in gets the path, and compares at the end. Only a file the run made or rewrote is removed
// (cancel, a parent that went away): an older file that the plug-in could not write (another
// program held it, it was read-only) stays as it was. A finished run's result is such a file, or
// one the system would not describe, which the run does not disown on a guess; no file, a folder
// or the older file unchanged is no result.
#pragma once

#include "platform/system.h"

namespace pw {

enum class OutputChange {
  kMade,       // no file was there before, one is there now
  kRewritten,  // the file that was there has been written since, or another has taken its place
  kMissing,    // no file is there
  kFolder,     // a folder is there
  kUnchanged,  // the file that was there before: the same file, written last at the same time,
               // of the same size
  kUnknown,    // the system would not tell, before or now
};

OutputChange CompareOutput(const sys::FileFacts& before, const sys::FileFacts& after);

// Made or rewritten by this run.
inline bool MadeByTheRun(OutputChange change) {
  return change == OutputChange::kMade || change == OutputChange::kRewritten;
}

// What a finish leaves counts as its result (the tag step takes it, the exit code says success).
inline bool HoldsAResult(OutputChange change) {
  return MadeByTheRun(change) || change == OutputChange::kUnknown;
}

}  // namespace pw
