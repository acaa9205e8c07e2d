// The link to the parent: two inherited pipe handles and the records that cross them.
#pragma once

#include <cstdint>

namespace pw {

// Sizes of the wire records. Numbers wider than a byte are u32 little-endian.
constexpr std::uint32_t kPathRecordSize = 261;  // zero-terminated ANSI text, at most 260 bytes
constexpr std::uint32_t kChunkBufferSize = 256000;
constexpr std::uint8_t kStatusReady = 0;
constexpr std::uint8_t kStatusPluginNotLoaded = 1;
constexpr std::uint8_t kAcknowledgement = 1;

// The command word's values; any other value is skipped.
enum class LinkCommand : std::uint32_t {
  PcmChunk = 0,
  FinishEncoding = 1,
  CancelEncoding = 2,
};

class ParentLink {
 public:
  // Scans "%x %x": the read handle, then the write handle. False when the text does not yield
  // two numbers; the handles are not validated.
  static bool FromCommandLine(const char* commandLine, ParentLink* link);

  // Move exactly count bytes, looping over partial transfers. A smaller result means the pipe
  // failed or was closed; the bytes that did arrive stay in the buffer.
  std::uint32_t ReceiveExact(void* buffer, std::uint32_t count) const;
  std::uint32_t SendExact(const void* buffer, std::uint32_t count) const;

  std::uint32_t readHandle() const { return readHandle_; }
  std::uint32_t writeHandle() const { return writeHandle_; }

 private:
  std::uint32_t readHandle_ = 0;
  std::uint32_t writeHandle_ = 0;
};

// Decodes a u32 received in little-endian order.
inline std::uint32_t LittleEndian32(const std::uint8_t bytes[4]) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace pw
