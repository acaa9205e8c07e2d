// The audio source of pwdrive: a file, standard input or a tone it makes itself, read on a
// thread of its own one chunk ahead of the pipe, so that a slow producer never keeps Ctrl+C or a
// dead bridge from being noticed.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "link/wire.h"
#include "parent/records.h"
#include "tools/wav_header.h"

namespace pwdrive {

// Chunks of at most the bridge's chunk buffer, each with room in front of it for the command
// word and the chunk length (parent/protocol.h, SendChunkInPlace).
constexpr std::uint32_t kMaxChunk = pw::kChunkBufferSize;
constexpr std::uint32_t kChunkHeader = pw::parent::kPcmCommandHeaderSize;

class AudioInput final : public ByteSource {
 public:
  AudioInput() = default;
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;
  ~AudioInput();

  // path "-" is standard input. False with *error set when it cannot be read.
  bool Open(const std::wstring& path, std::string* error);
  // Instead of a file: `frames` frames of a sine of kToneHz at half the full scale, the same on
  // both channels, 16-bit little-endian at 44,100 Hz.
  static constexpr int kToneHz = 440;
  void OpenTone(std::uint64_t frames);
  bool IsFile() const { return isFile_; }
  std::uint64_t Size() const { return size_; }  // bytes in the file; 0 for a stream

  std::size_t Read(void* buffer, std::size_t count) override;
  bool Skip(std::uint64_t count) override;
  const std::string& ReadError() const { return readError_; }

  // Starts reading the audio ahead: length bytes when lengthKnown, else to the end.
  bool StartReading(bool lengthKnown, std::uint64_t length);

  enum class Next { Chunk, End, Failed, Interrupted };
  // Waits for the next chunk, or for one of the handles in `interrupts` (then *which is its
  // index). A chunk's payload lies at Buffer() + kChunkHeader, with kChunkHeader bytes free in
  // front of it; call Done() when it has been sent.
  Next Wait(const HANDLE* interrupts, DWORD interruptCount, DWORD* which, unsigned char** buffer,
            std::uint32_t* size);
  void Done();
  // Bytes the input held fewer than announced, once it has ended.
  std::uint64_t Shortfall() const { return shortfall_; }

 private:
  struct Slot {
    unsigned char bytes[kChunkHeader + kMaxChunk];
    std::uint32_t size = 0;
    bool last = false;
    bool failed = false;
    HANDLE full = nullptr;   // the reader filled it
    HANDLE empty = nullptr;  // the sender is done with it
  };
  static DWORD WINAPI ReaderMain(void* self);
  void ReadAhead();

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool ownsHandle_ = false;
  bool isFile_ = false;
  std::uint64_t size_ = 0;
  std::string readError_;
  bool tone_ = false;
  std::uint64_t toneBytes_ = 0;  // the tone's length
  std::uint64_t tonePos_ = 0;    // bytes of it read so far

  Slot* slots_ = nullptr;  // two, allocated when reading starts
  int current_ = 0;
  bool lengthKnown_ = false;
  std::uint64_t length_ = 0;
  std::uint64_t shortfall_ = 0;
  HANDLE thread_ = nullptr;
  std::atomic<bool> stop_{false};
};

}  // namespace pwdrive
