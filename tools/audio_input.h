// The audio source of pwdrive: a file, standard input or a tone it makes itself, read on a
// thread of its own one chunk ahead of the pipe, so that a slow producer never keeps Ctrl+C or a
// dead bridge from being noticed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "tools/wav_header.h"
#include "wire/records.h"
#include "wire/wire.h"

namespace pwdrive {

// Chunks of at most the bridge's chunk buffer, each with room in front of it for the command
// word and the chunk length (parent/protocol.h, SendChunkInPlace).
constexpr std::uint32_t kMaxChunk = pw::kChunkBufferSize;
constexpr std::uint32_t kChunkHeader = pw::parent::kPcmCommandHeaderSize;

class AudioInput final : public ByteSource {
 public:
  AudioInput();
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;
  // Ends the reader thread before anything it uses goes: it is told to stop, and a read it is
  // inside is cancelled (CancelSynchronousIo). A read that cannot be cancelled (a pipe under
  // Wine 8, which has no such cancel) is left to finish on its own: what it reads into then
  // stays allocated, and the handle open, until the process ends.
  ~AudioInput();

  // path "-" is standard input. False with *error set when it cannot be read.
  bool Open(const std::wstring& path, std::string* error);
  // Instead of a file: `frames` frames of a sine of kToneHz at half the full scale, the same on
  // both channels, 16-bit little-endian at 44,100 Hz.
  static constexpr int kToneHz = 440;
  void OpenTone(std::uint64_t frames);
  bool IsFile() const;
  std::uint64_t Size() const;  // bytes in the file; 0 for a stream

  std::size_t Read(void* buffer, std::size_t count) override;
  bool Skip(std::uint64_t count) override;
  // Whether the input begins with a RIFF/WAVE header; the bytes looked at are read again by
  // the next Read.
  bool BeginsWithWavHeader();
  // The system's words for the read that failed; empty when none did.
  std::string ReadError() const;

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
  std::uint64_t Shortfall() const;

  // Everything the reader thread touches, in one block of its own (audio_input.cpp).
  struct Source;

 private:
  bool EndReader();

  Source* source_;
  HANDLE thread_ = nullptr;
  int current_ = 0;
};

}  // namespace pwdrive
