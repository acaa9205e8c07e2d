#include "tools/audio_input.h"

#include <cmath>
#include <new>

#include "parent/system_message.h"

namespace pwdrive {

using pw::parent::SystemMessage;

AudioInput::~AudioInput() {
  if (thread_) {
    // The reader may be blocked in a read of standard input; it is left to end with the process.
    stop_ = true;
    for (int i = 0; i < 2; ++i) SetEvent(slots_[i].empty);
    if (WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) return;  // keeps slots_ alive
    CloseHandle(thread_);
  }
  if (slots_) {
    for (int i = 0; i < 2; ++i) {
      CloseHandle(slots_[i].full);
      CloseHandle(slots_[i].empty);
    }
    delete[] slots_;
  }
  if (ownsHandle_) CloseHandle(handle_);
}

bool AudioInput::Open(const std::wstring& path, std::string* error) {
  if (path == L"-") {
    handle_ = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
      *error = "there is no standard input";
      return false;
    }
    if (GetConsoleMode(handle_, &mode)) {
      *error = "standard input is the console; send the audio through a pipe or a redirection";
      return false;
    }
  } else {
    handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      *error = "cannot be opened: " + SystemMessage(GetLastError());
      return false;
    }
    ownsHandle_ = true;
  }
  isFile_ = GetFileType(handle_) == FILE_TYPE_DISK;
  if (isFile_) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) {
      *error = "cannot be read: " + SystemMessage(GetLastError());
      return false;
    }
    size_ = static_cast<std::uint64_t>(size.QuadPart);
  }
  return true;
}

void AudioInput::OpenTone(std::uint64_t frames) {
  tone_ = true;
  isFile_ = false;
  toneBytes_ = frames * 4;
  tonePos_ = 0;
}

std::size_t AudioInput::Read(void* buffer, std::size_t count) {
  if (tone_) {
    // 440 Hz at 44,100 Hz repeats every 2,205 frames exactly: the phase is taken from the frame
    // within that period, so a long tone stays as clean as its first second.
    constexpr std::uint64_t kPeriod = 2205;
    constexpr double kTwoPi = 6.283185307179586;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t n = 0;
    std::uint64_t frame = ~std::uint64_t{0};
    unsigned char bytes[2] = {};
    while (n < count && tonePos_ < toneBytes_) {
      if (tonePos_ / 4 != frame) {
        frame = tonePos_ / 4;
        double phase = kTwoPi * kToneHz * static_cast<double>(frame % kPeriod) / 44100.0;
        auto sample = static_cast<std::int16_t>(std::lround(16383.0 * std::sin(phase)));
        bytes[0] = static_cast<unsigned char>(static_cast<std::uint16_t>(sample) & 0xFF);
        bytes[1] = static_cast<unsigned char>(static_cast<std::uint16_t>(sample) >> 8);
      }
      out[n++] = bytes[tonePos_ % 2];
      ++tonePos_;
    }
    return n;
  }
  std::size_t total = 0;
  while (total < count) {
    DWORD want = static_cast<DWORD>(count - total < 0x100000 ? count - total : 0x100000);
    DWORD got = 0;
    if (!ReadFile(handle_, static_cast<char*>(buffer) + total, want, &got, nullptr)) {
      DWORD code = GetLastError();
      if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF && readError_.empty()) {
        readError_ = SystemMessage(code);
      }
      break;
    }
    if (got == 0) break;  // the end of the file
    total += got;
  }
  return total;
}

bool AudioInput::Skip(std::uint64_t count) {
  if (isFile_) {
    LARGE_INTEGER zero = {}, at;
    if (SetFilePointerEx(handle_, zero, &at, FILE_CURRENT) &&
        count <= size_ - static_cast<std::uint64_t>(at.QuadPart)) {
      LARGE_INTEGER move;
      move.QuadPart = static_cast<LONGLONG>(count);
      return SetFilePointerEx(handle_, move, nullptr, FILE_CURRENT) != 0;
    }
    return false;
  }
  unsigned char scratch[4096];
  while (count > 0) {
    std::size_t piece = count < sizeof scratch ? static_cast<std::size_t>(count) : sizeof scratch;
    if (Read(scratch, piece) != piece) return false;
    count -= piece;
  }
  return true;
}

bool AudioInput::StartReading(bool lengthKnown, std::uint64_t length) {
  lengthKnown_ = lengthKnown;
  length_ = length;
  slots_ = new (std::nothrow) Slot[2];
  if (slots_ == nullptr) return false;
  for (int i = 0; i < 2; ++i) {
    slots_[i].full = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    slots_[i].empty = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    if (!slots_[i].full || !slots_[i].empty) return false;
  }
  thread_ = CreateThread(nullptr, 0, &AudioInput::ReaderMain, this, 0, nullptr);
  return thread_ != nullptr;
}

DWORD WINAPI AudioInput::ReaderMain(void* self) {
  static_cast<AudioInput*>(self)->ReadAhead();
  return 0;
}

void AudioInput::ReadAhead() {
  std::uint64_t left = length_;
  for (int i = 0;; i ^= 1) {
    Slot& slot = slots_[i];
    WaitForSingleObject(slot.empty, INFINITE);
    if (stop_) return;
    std::uint32_t want = kMaxChunk;
    if (lengthKnown_ && left < want) want = static_cast<std::uint32_t>(left);
    slot.size = static_cast<std::uint32_t>(Read(slot.bytes + kChunkHeader, want));
    slot.failed = !readError_.empty();
    if (lengthKnown_) left -= slot.size;
    slot.last = slot.size < want || (lengthKnown_ && left == 0);
    if (slot.last && lengthKnown_) shortfall_ = left;
    SetEvent(slot.full);
    if (slot.last) return;
  }
}

AudioInput::Next AudioInput::Wait(const HANDLE* interrupts, DWORD interruptCount, DWORD* which,
                                  unsigned char** buffer, std::uint32_t* size) {
  Slot& slot = slots_[current_];
  // The interruptions come first: a wait for several objects reports the lowest one signaled,
  // and a fast input always has a chunk ready.
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  DWORD count = 0;
  while (count < interruptCount && count < MAXIMUM_WAIT_OBJECTS - 1) {
    handles[count] = interrupts[count];
    ++count;
  }
  handles[count++] = slot.full;
  DWORD r = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count - 1) {
    *which = r - WAIT_OBJECT_0;
    return Next::Interrupted;
  }
  if (r != WAIT_OBJECT_0 + count - 1) return Next::Failed;
  if (slot.failed) return Next::Failed;
  if (slot.size == 0) return Next::End;
  *buffer = slot.bytes;
  *size = slot.size;
  return Next::Chunk;
}

void AudioInput::Done() {
  Slot& slot = slots_[current_];
  bool last = slot.last;
  SetEvent(slot.empty);
  current_ ^= 1;
  if (last) {
    // Nothing more will be read: the next Wait reports the end.
    slots_[current_].size = 0;
    slots_[current_].failed = false;
    SetEvent(slots_[current_].full);
  }
}

}  // namespace pwdrive
