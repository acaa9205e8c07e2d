// The protocol's own floor for the data path: reads the parent's records exactly as the protocol
// asks, by length alone (the 4-byte command word, the 4-byte chunk length, the chunk into one
// 256,000-byte buffer), hands nothing on, and answers the status and acknowledgement bytes.
// Against it the bridge's own cost shows apart from the cost of reading the records one by one.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "link/wire.h"

static char g_chunk[pw::kChunkBufferSize];
static HANDLE g_in;

static DWORD ReceiveExact(void* buffer, DWORD count) {
  DWORD total = 0;
  while (total < count) {
    DWORD moved = 0;
    if (!ReadFile(g_in, static_cast<char*>(buffer) + total, count - total, &moved, nullptr) ||
        moved == 0) {
      break;
    }
    total += moved;
  }
  return total;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  unsigned int in = 0;
  unsigned int out = 0;
  if (std::sscanf(commandLine, "%x %x", &in, &out) != 2) return 2;
  g_in = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(in));
  HANDLE write = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(out));
  char request[pw::kPathRecordSize + 1 + 4];  // the path record, the tags flag, length 0
  if (ReceiveExact(request, sizeof request) != sizeof request) return 1;
  DWORD moved = 0;
  const char status = pw::kStatusReady;
  WriteFile(write, &status, 1, &moved, nullptr);
  for (;;) {
    std::uint32_t command = 0;
    std::uint32_t length = 0;
    if (ReceiveExact(&command, 4) != 4) return 1;
    if (command == static_cast<std::uint32_t>(pw::LinkCommand::FinishEncoding)) break;
    if (command != static_cast<std::uint32_t>(pw::LinkCommand::PcmChunk) ||
        ReceiveExact(&length, 4) != 4 || length > sizeof g_chunk) {
      return 1;
    }
    ReceiveExact(g_chunk, length);
  }
  const char ack = pw::kAcknowledgement;
  WriteFile(write, &ack, 1, &moved, nullptr);
  return 0;
}
