// The time-to-ready limit: a program that only answers one byte on the parent's pipe, started
// as the bridge is: "<read hex> <write hex>".
#include <windows.h>

#include "bench/floor_child.h"
#include "wire/wire.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!pw::bench::HandlesFrom(commandLine, &read, &write)) return 2;
  pw::bench::SendByte(write, pw::kStatusReady);
  return 0;
}
