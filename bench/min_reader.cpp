// The data path's limit: a program that only reads the parent's pipe into one 256,000-byte
// buffer until the parent closes it. It answers one byte when it starts and one when the pipe
// has ended, so the parent times the same span as for the bridge. Started as the bridge is:
// "<read hex> <write hex>".
#include <windows.h>

#include "bench/floor_child.h"
#include "wire/wire.h"

static char g_buffer[pw::kChunkBufferSize];

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!pw::bench::HandlesFrom(commandLine, &read, &write)) return 2;
  pw::bench::SendByte(write, pw::kStatusReady);
  DWORD moved = 0;
  while (ReadFile(read, g_buffer, sizeof g_buffer, &moved, nullptr) && moved > 0) {
  }
  pw::bench::SendByte(write, pw::kStatusReady);
  return 0;
}
