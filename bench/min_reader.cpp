// The data path's limit: a program that only reads the parent's pipe into one 256,000-byte
// buffer until the parent closes it. It answers one byte when it starts and one when the pipe
// has ended, so the parent times the same span as for the bridge. Started as the bridge is:
// "<read hex> <write hex>".
#include <windows.h>

#include <cstdio>

#include "link/wire.h"

static char g_buffer[pw::kChunkBufferSize];

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  unsigned int in = 0;
  unsigned int out = 0;
  if (std::sscanf(commandLine, "%x %x", &in, &out) != 2) return 2;
  HANDLE read = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(in));
  HANDLE write = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(out));
  const char byte = pw::kStatusReady;
  DWORD moved = 0;
  WriteFile(write, &byte, 1, &moved, nullptr);
  while (ReadFile(read, g_buffer, sizeof g_buffer, &moved, nullptr) && moved > 0) {
  }
  WriteFile(write, &byte, 1, &moved, nullptr);
  return 0;
}
