// pwdrive's progress on standard error while the audio goes to the bridge: bytes and seconds
// sent, and of how many when the input's length is known. In a console the line is redrawn;
// into a file or a pipe a line goes at most once a second.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace pwdrive {

// Bytes of audio as seconds of it: "4.0 s".
std::string Seconds(std::uint64_t bytes);

class Progress {
 public:
  Progress(bool lengthKnown, std::uint64_t total);
  // After each chunk; `last` once the audio has all been sent.
  void Update(std::uint64_t sent, bool last);
  // Before a message that breaks off the run: ends a line being redrawn.
  void Interrupt();

 private:
  bool known_;
  std::uint64_t total_;
  bool console_ = false;
  bool printed_ = false;
  ULONGLONG lastAt_ = 0;
  std::uint64_t lastSent_ = 0;
};

}  // namespace pwdrive
