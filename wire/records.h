// The parent's side of the wire as bytes: each record the parent sends, built from wire/wire.h.
// Header-only, with no operating-system dependency, for every parent the project has (pwdrive,
// the Windows-side tests, the benchmarks) and for the native tests that play the parent over the
// fake pipes. Whoever writes a parent of their own can take these as they are.
#pragma once

#include <cstdint>
#include <string>

#include "wire/wire.h"

namespace pw::parent {

// The bridge's exit codes as a parent reads them (GetExitCodeProcess, BridgeProcess::ExitCode):
// all 32 bits, so -1 is 0xFFFFFFFF.
constexpr std::uint32_t kExitCodeSuccess = static_cast<std::uint32_t>(kExitSuccess);
constexpr std::uint32_t kExitCodeFailure = static_cast<std::uint32_t>(kExitFailure);

// A u32 as it crosses the pipe: 4 bytes, little-endian.
inline std::string U32(std::uint32_t value) {
  std::uint8_t bytes[4];
  StoreLittleEndian32(value, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), 4);
}

// The 261-byte path record: the path, zero bytes after it. A longer text is cut at 261 bytes
// (then it has no terminating zero, which the bridge answers as a record that arrived short).
inline std::string PathRecord(const std::string& path) {
  std::string record = path.substr(0, kPathRecordSize);
  record.resize(kPathRecordSize, '\0');
  return record;
}

// A whole encoding request: path record, tags flag, tag block length and tag block.
inline std::string Request(const std::string& path, std::uint8_t tagsFlag,
                           const std::string& tagBlock) {
  return PathRecord(path) + std::string(1, static_cast<char>(tagsFlag)) +
         U32(static_cast<std::uint32_t>(tagBlock.size())) + tagBlock;
}

// The request for configuration mode: the path record "Config" and nothing more.
inline std::string ConfigRequest() {
  return PathRecord(kConfigRecord);
}

// A data command: the command word, the chunk length and the chunk (which should not exceed
// kChunkBufferSize; the bridge reads a longer one whole and hands it on in pieces).
constexpr std::uint32_t kPcmCommandHeaderSize = 8;  // the command word and the chunk length
inline std::string PcmCommand(const std::string& pcm) {
  return U32(static_cast<std::uint32_t>(LinkCommand::PcmChunk)) +
         U32(static_cast<std::uint32_t>(pcm.size())) + pcm;
}
inline std::string FinishCommand() {
  return U32(static_cast<std::uint32_t>(LinkCommand::FinishEncoding));
}
inline std::string CancelCommand() {
  return U32(static_cast<std::uint32_t>(LinkCommand::CancelEncoding));
}

}  // namespace pw::parent
