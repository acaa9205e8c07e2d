// The records that cross the pipes between the parent and the bridge, the bridge's exit codes and
// its three messages: declared once, for the bridge and for every parent (pwdrive, the Windows-side
// tests, the benchmarks). No operating-system dependency. "The protocol" in README.txt of the
// parent kit (and README.md in the sources) describes the exchange.
#pragma once

#include <cstdint>

namespace pw {

// Numbers wider than a byte are u32 little-endian. Text is 8-bit in the ANSI code page.
constexpr std::uint32_t kPathRecordSize = 261;  // zero-terminated text of at most 260 bytes
constexpr std::uint32_t kMaxRecordPathBytes = kPathRecordSize - 1;
constexpr char kConfigRecord[] = "Config";  // with its zero: the first 7 bytes of the record
constexpr std::uint32_t kChunkBufferSize = 256000;  // the most one data command should carry

// The bridge's answers.
constexpr std::uint8_t kStatusReady = 0;
constexpr std::uint8_t kStatusPluginNotLoaded = 1;
constexpr std::uint8_t kAcknowledgement = 1;

// The command word's values; any other value is skipped.
enum class LinkCommand : std::uint32_t {
  PcmChunk = 0,
  FinishEncoding = 1,
  CancelEncoding = 2,
};

// The bridge's exit codes: 0 after a finish or the settings dialog, -1 (0xFFFFFFFF to a parent
// that reads the process's exit code) otherwise.
constexpr std::int32_t kExitSuccess = 0;
constexpr std::int32_t kExitFailure = -1;

// The messages, each in a box with this caption, shown when the link breaks before the status
// byte has gone.
constexpr char kFatalErrorCaption[] = "Fatal Error";
constexpr char kConnectionFailed[] = "Connection KEELxxx.DLL -> PIPEWRIGHT.EXE failed";
constexpr char kReceiveFailed[] = "Data transfer KEELxxx.DLL -> PIPEWRIGHT.EXE failed";
constexpr char kSendFailed[] = "Data transfer PIPEWRIGHT.EXE -> KEELxxx.DLL failed";

// Decodes and encodes a u32 in little-endian order.
inline std::uint32_t LittleEndian32(const std::uint8_t bytes[4]) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
inline void StoreLittleEndian32(std::uint32_t value, std::uint8_t bytes[4]) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace pw
