// The time-to-ready limit: a program that only answers one byte on the parent's pipe, started
// as the bridge is: "<read hex> <write hex>".
#include <windows.h>

#include <cstdio>

#include "link/wire.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  unsigned int in = 0;
  unsigned int out = 0;
  if (std::sscanf(commandLine, "%x %x", &in, &out) != 2) return 2;
  const char status = pw::kStatusReady;
  DWORD moved = 0;
  WriteFile(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(out)), &status, 1, &moved, nullptr);
  return 0;
}
