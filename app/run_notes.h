// What the run log says at each step of the run (runlog/run_log.h): the one room that turns what
// the others report (the locator's place and load, the encoder's set-up, the tag pass, the MP4
// editor's outcomes, the command loop's counts) into lines. RunBridge calls each where the step
// ends, before the next crosses into the plug-in or to the parent, so that a run that stops there
// (a crash, a hang) has said how far it got. Each call does nothing while the log is off.
#pragma once

#include <cstdint>

#include "app/output_change.h"
#include "app/run_bridge.h"
#include "link/parent_link.h"
#include "plugin/encoder_job.h"
#include "plugin/plugin_locator.h"
#include "tags/mp4_extra_tags.h"
#include "tags/plugin_tags.h"

namespace pw::note {

// Opens the run log when PIPEWRIGHT_LOG names a file for it (runlog/run_log.h); off otherwise.
void OpenLog();
// The run log's clock in microseconds; 0 while the log is off, without asking the system, so
// that timing the audio costs nothing then.
std::uint64_t Clock();

// The first line: the bridge's version and its command line.
void Start(const char* commandLine);
// The handles read from the command line; null when it does not yield two.
void Handles(const ParentLink* link);
// A record of the request that arrived short: `got` of its `count` bytes.
void Short(const char* record, std::uint32_t got, std::uint32_t count);
void NoTerminatingZero();
void NoMemoryForTagBlock(std::uint32_t length);
// The path record and the mode it asks for, once the record has arrived whole.
void PathRecord(const EncodeRequest& request);
// The tags flag and the tag block's length, once the block has arrived.
void TagRequest(const EncodeRequest& request, std::uint32_t blockLength);
// A message box, before it is shown (it waits for a click on a desktop).
void Message(const char* text);
// A message box not shown, since the window station is not visible: its text.
void MessageUnseen(const char* text);

// The plug-in's place: the registry value, and why nothing is loaded or which library is.
void PluginFound(const PluginPlace& place);
// The library loaded with both exports, or why not.
void PluginLoaded(const PluginPlace& place, const PluginLoad& load);
// What was at the output path before the plug-in got it.
void Before(const char* path, const sys::FileFacts& before);
// The encoder set up and started, or what the plug-in did not hand out.
void EncoderOpened(const EncoderSetUp& setUp);
void Status(std::uint8_t status, bool sent);
void Settings();
// Each tag's length as passed to the plug-in.
void PluginTags(const PluginTagPass& pass);

// The audio of the command loop, once it has ended.
void Audio(const AudioCounts& audio);
// The encoder has ended after the parent's `command` ("finish", "cancel").
void EncoderEnded(const char* command);
// The output file deleted after `step` ("cancel", "parent gone"), or why it could not be.
void Removed(const char* step, const char* path, bool removed, std::uint32_t error);
// The output file left after `step`: it is not this run's (or nothing is there).
void Left(const char* step, const char* path, OutputChange change);
// A finish after which the output path holds nothing the plug-in made.
void NothingMade(const char* path, OutputChange change);
void Acknowledgement(bool sent);

// The tag step: the file about to be opened (a held file's retries follow), each extra item and
// the movie box written back, then the rewrite.
void TagStepOpening(const char* path);
void ExtraItemsSet(const ExtraItems& edit);
void Rewritten(const EditorStep& rewrite);

// The last line: the exit code and why; returns the code.
std::int32_t Exit(std::int32_t exitCode, const char* why);

}  // namespace pw::note
