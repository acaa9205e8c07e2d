// What the run log says at each step of RunBridge (runlog/run_log.h). Each call does nothing while
// the log is off. The other rooms write their own steps: the plug-in's load, the encoder's set-up,
// the tags through the plug-in and the tag step.
#pragma once

#include <cstdint>

#include "app/output_change.h"
#include "app/run_bridge.h"
#include "link/parent_link.h"
#include "runlog/audio_summary.h"

namespace pw::note {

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
// What was at the output path before the plug-in got it.
void Before(const char* path, const sys::FileFacts& before);
void Status(std::uint8_t status, bool sent);
void Settings();
// The audio of the command loop, once it has ended.
void Audio(const runlog::AudioSummary& audio);
// The encoder has ended after the parent's `command` ("finish", "cancel").
void EncoderEnded(const char* command);
// The output file deleted after `step` ("cancel", "parent gone"), or why it could not be.
void Removed(const char* step, const char* path, bool removed, std::uint32_t error);
// The output file left after `step`: it is not this run's (or nothing is there).
void Left(const char* step, const char* path, OutputChange change);
// A finish after which the output path holds nothing the plug-in made.
void NothingMade(const char* path, OutputChange change);
void Acknowledgement(bool sent);
// The last line: the exit code and why; returns the code.
std::int32_t End(std::int32_t exitCode, const char* why);

}  // namespace pw::note
