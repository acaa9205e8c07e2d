// The Windows-side test harness: plays the parent for pipewright.exe under Wine. Each part has a
// header of its own; this one gives them all.
//
//   harness_bridge.h    one bridge process on the parent-side library: start it with options,
//                       send, receive with a deadline, wait, exit code, unread input, RunOnce
//   harness_wire.h      the parent's records as bytes, the bridge's answers and exit codes as
//                       the tests compare them, tag blocks, test audio
//   harness_trace.h     Wine's relay trace of one bridge: its calls, their arguments, its
//                       message boxes (how a bridge's trace is captured is told there)
//   harness_files.h     files, folders, text helpers, the folders for the Linux-side checks
//   harness_registry.h  the plug-in's directory in the registry, a folder with the stand-in
//   harness_plugin_log.h  the stand-in plug-in's settings for a bridge, and its call log
//   harness_process.h   other programs of the test world, and the processes a process started
#pragma once

#include "tests/e2e/harness_bridge.h"
#include "tests/e2e/harness_files.h"
#include "tests/e2e/harness_plugin_log.h"
#include "tests/e2e/harness_process.h"
#include "tests/e2e/harness_registry.h"
#include "tests/e2e/harness_trace.h"
#include "tests/e2e/harness_wire.h"
