// fake_bridge.exe: a bridge that misbehaves on purpose, for the Windows-side tests of parents,
// pwdrive.exe (tests/e2e/pwdrive_tests.py) and the parent-side library (parent_tests.cpp). A
// parent starts it as it starts pipewright.exe ("<exe> <read> <write>", two hexadecimal
// handles); PW_FAKE_BRIDGE in the environment picks what it does. Before it answers status 0 to
// an encoding request it makes the output file (empty), as the plug-in has by then:
//
//   record     a correct bridge: status 0 (or "Config": status 0, exit 0), chunks until finish
//              (the output file stays, ack 1, exit 0) or cancel (the file deleted, ack 1, exit
//              -1); every byte received goes to the file PW_FAKE_BRIDGE_LOG, the command line
//              to PW_FAKE_BRIDGE_LOG.cmdline
//   silent     reads nothing, answers nothing, sleeps
//   crash      reads the path record, then ends with 0xC0000005 and no status byte
//   stall      answers status 0, then never reads again
//   hangup     answers status 0, takes two chunks, then ends with -1
//   no-ack     answers status 0, takes everything up to the finish, ends with 0 and no ack
//   linger     a correct bridge that keeps running long after its acknowledgement byte
//   slow       a correct bridge that takes 3 s over its set-up before the status byte
//   wait-eof   answers status 1, then reads until the end of its input and ends with 7: it only
//              ends if no copy of pwdrive's end of the pipe leaked into this process
//   mid-chunk  answers status 0, reads the first data command's word, length and 1,000 bytes of
//              its chunk, signals the event named in PW_FAKE_BRIDGE_EVENT and reads no more: a
//              parent's send of a chunk larger than the pipe holds is then blocked
//   late-status  signals the event PW_FAKE_BRIDGE_EVENT once it has the request, answers status 0
//              PW_FAKE_BRIDGE_DELAY_MS (1,600) later, then reads nothing and never acknowledges
//   untouched  a correct bridge whose plug-in never makes the output file: whatever is at the
//              path stays as it was; the finish is acknowledged and it ends with 0
//   fail-finish  a correct bridge that ends with -1 after acknowledging the finish (the file
//              stays)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wire/wire.h"

namespace {

constexpr std::uint32_t kPcmChunk = static_cast<std::uint32_t>(pw::LinkCommand::PcmChunk);
constexpr std::uint32_t kFinish = static_cast<std::uint32_t>(pw::LinkCommand::FinishEncoding);
constexpr std::uint32_t kCancel = static_cast<std::uint32_t>(pw::LinkCommand::CancelEncoding);

HANDLE g_in = nullptr;
HANDLE g_out = nullptr;
FILE* g_log = nullptr;

// Exactly count bytes unless the pipe ends; each byte is logged.
std::uint32_t Receive(void* buffer, std::uint32_t count) {
  std::uint32_t total = 0;
  while (total < count) {
    DWORD got = 0;
    if (!ReadFile(g_in, static_cast<char*>(buffer) + total, count - total, &got, nullptr) ||
        got == 0) {
      break;
    }
    total += got;
  }
  if (g_log && total) {
    std::fwrite(buffer, 1, total, g_log);
    std::fflush(g_log);
  }
  return total;
}

bool Receive32(std::uint32_t* value) {
  unsigned char b[4];
  if (Receive(b, 4) != 4) return false;
  *value = pw::LittleEndian32(b);
  return true;
}

void Send(unsigned char byte) {
  DWORD written = 0;
  WriteFile(g_out, &byte, 1, &written, nullptr);
}

char g_record[pw::kPathRecordSize];

// The event the test named in PW_FAKE_BRIDGE_EVENT, signalled to say where this bridge is.
void Signal() {
  const char* name = std::getenv("PW_FAKE_BRIDGE_EVENT");
  HANDLE event = name ? OpenEventA(EVENT_MODIFY_STATE, FALSE, name) : nullptr;
  if (event != nullptr) {
    SetEvent(event);
    CloseHandle(event);
  }
}

bool ReceiveRequest(bool* config) {
  char* record = g_record;
  if (Receive(record, sizeof g_record) != sizeof g_record) return false;
  *config = std::memcmp(record, pw::kConfigRecord, sizeof pw::kConfigRecord) == 0;
  if (*config) return true;
  unsigned char flag;
  std::uint32_t length;
  if (Receive(&flag, 1) != 1 || !Receive32(&length)) return false;
  static unsigned char block[1 << 20];
  return length <= sizeof block && Receive(block, length) == length;
}

// The command loop of a correct bridge; returns the exit code. chunkLimit < 0: no limit.
int Commands(int chunkLimit, bool ack) {
  static unsigned char chunk[1 << 20];
  for (int chunks = 0;; ++chunks) {
    if (chunkLimit >= 0 && chunks == chunkLimit) return pw::kExitFailure;
    std::uint32_t command = 0, length = 0;
    if (!Receive32(&command)) return pw::kExitFailure;
    if (command == kPcmChunk) {
      if (!Receive32(&length) || length > sizeof chunk || Receive(chunk, length) != length) {
        return pw::kExitFailure;
      }
    } else if (command == kFinish || command == kCancel) {
      // What the bridge leaves behind: the file after a finish, none after a cancel.
      if (command == kCancel) DeleteFileA(g_record);
      if (ack) Send(pw::kAcknowledgement);
      return command == kFinish ? pw::kExitSuccess : pw::kExitFailure;
    }
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  unsigned long in = 0, out = 0;
  if (std::sscanf(commandLine, "%lx %lx", &in, &out) != 2) return 90;
  g_in = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(in));
  g_out = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(out));
  const char* mode = std::getenv("PW_FAKE_BRIDGE");
  std::string how = mode ? mode : "record";
  if (const char* log = std::getenv("PW_FAKE_BRIDGE_LOG")) {
    g_log = std::fopen(log, "wb");
    if (FILE* line = std::fopen((std::string(log) + ".cmdline").c_str(), "wb")) {
      std::fputs(commandLine, line);
      std::fclose(line);
    }
  }

  if (how == "silent") {
    Sleep(120000);
    return 91;
  }
  bool config = false;
  if (!ReceiveRequest(&config)) return 92;
  if (how == "crash") return static_cast<int>(0xC0000005);
  if (how == "slow") Sleep(3000);
  if (how == "wait-eof") {
    Send(pw::kStatusPluginNotLoaded);
    unsigned char byte;
    while (Receive(&byte, 1) == 1) {
    }
    return 7;
  }
  if (config) {
    Send(pw::kStatusReady);
    return pw::kExitSuccess;
  }
  if (how == "late-status") {
    Signal();
    const char* delay = std::getenv("PW_FAKE_BRIDGE_DELAY_MS");
    Sleep(delay ? static_cast<DWORD>(std::strtoul(delay, nullptr, 10)) : 1600);
  }
  if (how != "untouched") {
    if (FILE* file = std::fopen(g_record, "wb")) std::fclose(file);  // as the plug-in makes it
  }
  Send(pw::kStatusReady);
  if (how == "stall" || how == "late-status") {
    Sleep(120000);
    return 93;
  }
  if (how == "mid-chunk") {
    static unsigned char part[1000];
    std::uint32_t command = 0, length = 0;
    if (Receive32(&command) && Receive32(&length) && Receive(part, sizeof part) == sizeof part) {
      Signal();
    }
    Sleep(120000);
    return 94;
  }
  if (how == "hangup") return Commands(2, true);
  if (how == "no-ack") return Commands(-1, false);
  int code = Commands(-1, true);
  if (how == "linger") Sleep(120000);
  if (how == "fail-finish") return pw::kExitFailure;
  return code;
}
