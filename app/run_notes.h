// What the run log says at each step of RunBridge (runlog/run_log.h). Each call does nothing while
// the log is off. The other rooms write their own steps: the plug-in's load, the encoder's set-up,
// the tags through the plug-in and the tag step.
#pragma once

#include <cstdint>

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
void Status(std::uint8_t status, bool sent);
void Settings();
// The audio of the command loop, once it has ended.
void Audio(const runlog::AudioSummary& audio);
// The encoder has ended after the parent's `command` ("finish", "cancel").
void EncoderEnded(const char* command);
void Removed(const char* path, bool removed, std::uint32_t error);
void Acknowledgement(bool sent);
// The last line: the exit code and why; returns the code.
std::int32_t End(std::int32_t exitCode, const char* why);

}  // namespace pw::note
