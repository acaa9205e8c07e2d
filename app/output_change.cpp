/*
 * Decides what became of the output path from two looks at it, one taken before the plug-in got
 * the path and one after. It asks the system nothing itself.
 */
#include "app/output_change.h"

namespace pw {

OutputChange CompareOutput(const sys::FileFacts& before, const sys::FileFacts& after) {
  using Kind = sys::FileFacts::Kind;
  // The later look is judged first: with nothing there now the answer is kMissing, even when the
  // earlier look was kUnknown.
  switch (after.kind) {
    case Kind::kMissing:
      return OutputChange::kMissing;
    case Kind::kFolder:
      return OutputChange::kFolder;
    case Kind::kUnknown:
      // Something is there that the system does not describe: the run's only if nothing was
      // there before.
      return before.kind == Kind::kMissing || before.kind == Kind::kFolder ? OutputChange::kMade
                                                                           : OutputChange::kUnknown;
    case Kind::kFile:
      break;
  }
  switch (before.kind) {
    case Kind::kMissing:
    case Kind::kFolder:
      return OutputChange::kMade;
    case Kind::kUnknown:
      return OutputChange::kUnknown;
    case Kind::kFile:
      break;
  }
  // All four must match: with equal size and time but another index, the file counts as rewritten.
  const bool same = before.volume == after.volume && before.index == after.index &&
                    before.writeTime == after.writeTime && before.size == after.size;
  return same ? OutputChange::kUnchanged : OutputChange::kRewritten;
}

}  // namespace pw
