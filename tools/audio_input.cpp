#include "tools/audio_input.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "parent/system_message.h"
#include "tools/console.h"

namespace pwdrive {

namespace {

// How long the destructor tries to end a reader thread that is inside a read: on Windows the
// first cancel ends it; under Wine a read of a pipe runs on until its bytes come.
constexpr ULONGLONG kReaderEndMs = 250;

}  // namespace

struct AudioInput::Source {
  struct Slot {
    unsigned char bytes[kChunkHeader + kMaxChunk];
    std::uint32_t size = 0;
    bool last = false;
    bool failed = false;
    HANDLE full = nullptr;   // the reader filled it
    HANDLE empty = nullptr;  // the sender is done with it
  };

  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    if (slots != nullptr) {
      for (int i = 0; i < 2; ++i) {
        if (slots[i].full) CloseHandle(slots[i].full);
        if (slots[i].empty) CloseHandle(slots[i].empty);
      }
      delete[] slots;
    }
    if (ownsHandle) CloseHandle(handle);
  }

  std::size_t Read(void* buffer, std::size_t count);
  std::size_t ReadTone(unsigned char* out, std::size_t count);
  void ReadAhead();

  HANDLE handle = INVALID_HANDLE_VALUE;
  bool ownsHandle = false;
  bool isFile = false;
  std::uint64_t size = 0;
  // The first read that failed (not the end of the input); the words are made from it on the
  // main thread, so that the reader thread never allocates.
  DWORD readError = ERROR_SUCCESS;
  bool tone = false;
  std::uint64_t toneBytes = 0;  // the tone's length
  std::uint64_t tonePos = 0;    // bytes of it read so far
  // Bytes looked at before the audio was read (BeginsWithWavHeader), read again first.
  unsigned char pending[12] = {};
  std::size_t pendingSize = 0;
  std::size_t pendingAt = 0;

  Slot* slots = nullptr;  // two, allocated when reading starts
  bool lengthKnown = false;
  std::uint64_t length = 0;
  std::uint64_t shortfall = 0;
  std::atomic<bool> stop{false};
};

namespace {

DWORD WINAPI ReaderMain(void* source) {
  static_cast<AudioInput::Source*>(source)->ReadAhead();
  return 0;
}

}  // namespace

AudioInput::AudioInput() : source_(new Source) {}

AudioInput::~AudioInput() {
  if (thread_ != nullptr) {
    const bool ended = EndReader();
    CloseHandle(thread_);
    if (!ended) return;  // the thread keeps source_: it may still write into it
  }
  delete source_;
}

// Tells the reader to stop and cancels the read it may be inside; true once it has ended.
bool AudioInput::EndReader() {
  source_->stop = true;
  for (int i = 0; i < 2; ++i) SetEvent(source_->slots[i].empty);
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0) return true;
    // Tried again while it runs: the thread may have been just about to start a read.
    CancelSynchronousIo(thread_);
    if (WaitForSingleObject(thread_, 10) == WAIT_OBJECT_0) return true;
    if (GetTickCount64() - start >= kReaderEndMs) return false;
  }
}

bool AudioInput::Open(const std::wstring& path, std::string* error) {
  Source& s = *source_;
  if (path == L"-") {
    s.handle = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (s.handle == nullptr || s.handle == INVALID_HANDLE_VALUE) {
      *error = "there is no standard input";
      return false;
    }
    if (GetConsoleMode(s.handle, &mode)) {
      *error = "standard input is the console; send the audio through a pipe or a redirection";
      return false;
    }
  } else {
    s.handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (s.handle == INVALID_HANDLE_VALUE) {
      *error = "cannot be opened: " + SystemWords(GetLastError());
      return false;
    }
    s.ownsHandle = true;
  }
  s.isFile = GetFileType(s.handle) == FILE_TYPE_DISK;
  if (s.isFile) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(s.handle, &size)) {
      *error = "cannot be read: " + SystemWords(GetLastError());
      return false;
    }
    s.size = static_cast<std::uint64_t>(size.QuadPart);
  }
  return true;
}

void AudioInput::OpenTone(std::uint64_t frames) {
  source_->tone = true;
  source_->isFile = false;
  source_->toneBytes = frames * 4;
  source_->tonePos = 0;
}

bool AudioInput::IsFile() const {
  return source_->isFile;
}

std::uint64_t AudioInput::Size() const {
  return source_->size;
}

std::uint64_t AudioInput::Shortfall() const {
  return source_->shortfall;
}

std::string AudioInput::ReadError() const {
  return source_->readError == ERROR_SUCCESS ? std::string()
                                             : pw::parent::SystemMessage(source_->readError);
}

std::size_t AudioInput::Source::ReadTone(unsigned char* out, std::size_t count) {
  // 440 Hz at 44,100 Hz repeats every 2,205 frames exactly: the phase is taken from the frame
  // within that period, so a long tone stays as clean as its first second.
  constexpr std::uint64_t kPeriod = 2205;
  constexpr double kTwoPi = 6.283185307179586;
  std::size_t n = 0;
  std::uint64_t frame = ~std::uint64_t{0};
  unsigned char bytes[2] = {};
  while (n < count && tonePos < toneBytes) {
    if (tonePos / 4 != frame) {
      frame = tonePos / 4;
      double phase = kTwoPi * kToneHz * static_cast<double>(frame % kPeriod) / 44100.0;
      auto sample = static_cast<std::int16_t>(std::lround(16383.0 * std::sin(phase)));
      bytes[0] = static_cast<unsigned char>(static_cast<std::uint16_t>(sample) & 0xFF);
      bytes[1] = static_cast<unsigned char>(static_cast<std::uint16_t>(sample) >> 8);
    }
    out[n++] = bytes[tonePos % 2];
    ++tonePos;
  }
  return n;
}

// Reads up to count bytes; fewer at the end of the input, on a failed read, or once told to
// stop (then it touches nothing but this block).
std::size_t AudioInput::Source::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t total = 0;
  while (total < count && pendingAt < pendingSize) out[total++] = pending[pendingAt++];
  if (tone) return total + ReadTone(out + total, count - total);
  while (total < count && !stop) {
    DWORD want = static_cast<DWORD>(count - total < 0x100000 ? count - total : 0x100000);
    DWORD got = 0;
    if (!ReadFile(handle, out + total, want, &got, nullptr)) {
      DWORD code = GetLastError();
      if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF && readError == ERROR_SUCCESS &&
          !stop) {
        readError = code;
      }
      break;
    }
    if (got == 0) break;  // the end of the file
    total += got;
  }
  return total;
}

std::size_t AudioInput::Read(void* buffer, std::size_t count) {
  return source_->Read(buffer, count);
}

bool AudioInput::Skip(std::uint64_t count) {
  Source& s = *source_;
  while (count > 0 && s.pendingAt < s.pendingSize) {
    ++s.pendingAt;
    --count;
  }
  if (s.isFile) {
    LARGE_INTEGER zero = {}, at;
    if (SetFilePointerEx(s.handle, zero, &at, FILE_CURRENT) &&
        count <= s.size - static_cast<std::uint64_t>(at.QuadPart)) {
      LARGE_INTEGER move;
      move.QuadPart = static_cast<LONGLONG>(count);
      return SetFilePointerEx(s.handle, move, nullptr, FILE_CURRENT) != 0;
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

bool AudioInput::BeginsWithWavHeader() {
  Source& s = *source_;
  if (s.pendingSize == 0 && s.pendingAt == 0) {
    s.pendingSize = s.Read(s.pending, sizeof s.pending);
  }
  const unsigned char* head = s.pending + s.pendingAt;
  return s.pendingSize - s.pendingAt == sizeof s.pending && std::memcmp(head, "RIFF", 4) == 0 &&
         std::memcmp(head + 8, "WAVE", 4) == 0;
}

bool AudioInput::StartReading(bool lengthKnown, std::uint64_t length) {
  Source& s = *source_;
  s.lengthKnown = lengthKnown;
  s.length = length;
  s.slots = new (std::nothrow) Source::Slot[2];
  if (s.slots == nullptr) return false;
  for (int i = 0; i < 2; ++i) {
    s.slots[i].full = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s.slots[i].empty = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    if (!s.slots[i].full || !s.slots[i].empty) return false;
  }
  thread_ = CreateThread(nullptr, 0, &ReaderMain, source_, 0, nullptr);
  return thread_ != nullptr;
}

void AudioInput::Source::ReadAhead() {
  std::uint64_t left = length;
  for (int i = 0;; i ^= 1) {
    Slot& slot = slots[i];
    WaitForSingleObject(slot.empty, INFINITE);
    if (stop) return;
    std::uint32_t want = kMaxChunk;
    if (lengthKnown && left < want) want = static_cast<std::uint32_t>(left);
    const auto got = static_cast<std::uint32_t>(Read(slot.bytes + kChunkHeader, want));
    if (stop) return;
    slot.size = got;
    slot.failed = readError != ERROR_SUCCESS;
    if (lengthKnown) left -= slot.size;
    slot.last = slot.size < want || (lengthKnown && left == 0);
    if (slot.last && lengthKnown) shortfall = left;
    SetEvent(slot.full);
    if (slot.last) return;
  }
}

AudioInput::Next AudioInput::Wait(const HANDLE* interrupts, DWORD interruptCount, DWORD* which,
                                  unsigned char** buffer, std::uint32_t* size) {
  Source::Slot& slot = source_->slots[current_];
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
  Source::Slot* slots = source_->slots;
  bool last = slots[current_].last;
  SetEvent(slots[current_].empty);
  current_ ^= 1;
  if (last) {
    // Nothing more will be read: the next Wait reports the end.
    slots[current_].size = 0;
    slots[current_].failed = false;
    SetEvent(slots[current_].full);
  }
}

}  // namespace pwdrive
