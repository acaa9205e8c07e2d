// What the run notes' files (app/run_notes*.cpp) share: the run log's line and its calls, in the
// notes' own namespace. Only those files include it; nothing else reaches the run log.
#pragma once

#include "runlog/run_log.h"

namespace pw::note {

using runlog::LogLine;
using runlog::NewLine;
using runlog::On;
using runlog::Write;

}  // namespace pw::note
