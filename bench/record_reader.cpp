// The protocol's own floor for the data path: reads the parent's records exactly as the protocol
// asks, by length alone (the 4-byte command word, the 4-byte chunk length, the chunk into one
// 256,000-byte buffer), hands nothing on, and answers the status and acknowledgement bytes.
// Against it the bridge's own cost shows apart from the cost of reading the records one by one.
#include <windows.h>

#include <cstdint>

#include "bench/floor_child.h"
#include "wire/wire.h"

using pw::bench::ReceiveExact;

static char g_chunk[pw::kChunkBufferSize];

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  HANDLE in = nullptr;
  HANDLE write = nullptr;
  if (!pw::bench::HandlesFrom(commandLine, &in, &write)) return 2;
  char request[pw::kPathRecordSize + 1 + 4];  // the path record, the tags flag, length 0
  if (ReceiveExact(in, request, sizeof request) != sizeof request) return 1;
  pw::bench::SendByte(write, pw::kStatusReady);
  for (;;) {
    std::uint32_t command = 0;
    std::uint32_t length = 0;
    if (ReceiveExact(in, &command, 4) != 4) return 1;
    if (command == static_cast<std::uint32_t>(pw::LinkCommand::FinishEncoding)) break;
    if (command != static_cast<std::uint32_t>(pw::LinkCommand::PcmChunk) ||
        ReceiveExact(in, &length, 4) != 4 || length > sizeof g_chunk) {
      return 1;
    }
    ReceiveExact(in, g_chunk, length);
  }
  pw::bench::SendByte(write, pw::kAcknowledgement);
  return 0;
}
