// What the Windows-side tests send and compare on the pipes: the parent's records as bytes
// (wire/records.h, under the names the tests use), the bridge's answers and exit codes as the
// tests compare them (wire/wire.h), tag blocks and test audio. Malformed input is built from
// these pieces by hand: a record cut short is a substr of a whole one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wire/records.h"
#include "wire/wire.h"

namespace pwtest {

using pw::parent::CancelCommand;  // U32(2)
using pw::parent::ConfigRequest;  // PathRecord("Config")
using pw::parent::FinishCommand;  // U32(1)
using pw::parent::PathRecord;     // 261 bytes, zero-padded (longer text is cut)
using pw::parent::PcmCommand;     // U32(0) U32(length) pcm
using pw::parent::Request;        // path record, tags flag, tag block length, tag block
using pw::parent::U32;            // 4 bytes little-endian

// Exit codes as Bridge::ExitCode() gives them: 0xFFFFFFFF for -1.
constexpr uint32_t kExitSuccess = pw::parent::kExitCodeSuccess;
constexpr uint32_t kExitFailure = pw::parent::kExitCodeFailure;
// What the bridge sends, as Bridge::Receive() gives it.
inline const std::string kReady(1, static_cast<char>(pw::kStatusReady));
inline const std::string kNotLoaded(1, static_cast<char>(pw::kStatusPluginNotLoaded));
inline const std::string kAcknowledged(1, static_cast<char>(pw::kAcknowledgement));
inline const std::string kReadyAndAck = kReady + kAcknowledged;

struct Tags {
  std::vector<std::pair<std::string, std::string>> texts;
  uint32_t number = 0;
};
// Serialized by parent/tag_block.h (number 0: left out; no tag at all: length 0).
std::string TagBlock(const Tags& tags);
std::string Tone(double seconds, uint32_t seed = 1);  // 16-bit stereo 44.1 kHz PCM, not silence

}  // namespace pwtest
