// Reading the header of a WAV file up to its first audio byte, from a stream that cannot seek
// back (a file or a pipe alike).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pwdrive {

// The one format the bridge's encoder is set up with.
constexpr std::uint32_t kSampleRate = 44100;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint32_t kBytesPerSecond = kSampleRate * kChannels * (kBitsPerSample / 8);
extern const char kNeededFormat[];  // "PCM, 16-bit, stereo, 44,100 Hz"

// What the header reader needs from the input.
class ByteSource {
 public:
  // Reads up to count bytes; fewer only at the end of the input or on a read error.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Passes over count bytes; false when the input ends first.
  virtual bool Skip(std::uint64_t count) = 0;

 protected:
  ~ByteSource() = default;
};

struct WavAudio {
  bool lengthKnown = false;  // false: the audio runs to the end of the input
  std::uint64_t length = 0;  // bytes of audio, when known
  std::vector<std::string> warnings;
};

// Reads the RIFF header and the chunks before the audio. inputSize is the number of bytes the
// input holds (0 when unknown, as for a pipe). On success the source stands at the first byte of
// the audio. On refusal, *problem says what the file is (or why it cannot be read) in words a
// user can act on.
bool ReadWavHeader(ByteSource& source, std::uint64_t inputSize, WavAudio* audio,
                   std::string* problem);

// Names a few common audio containers from their first bytes ("FLAC audio"), or "".
std::string GuessFileKind(const unsigned char* head, std::size_t size);

// 1234567 -> "1,234,567".
std::string WithThousands(std::uint64_t value);

}  // namespace pwdrive
