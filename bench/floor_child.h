// What the floor programs of the Windows-side benchmarks share: they are started as the bridge
// is, "<read hex> <write hex>", and read records exactly, as the bridge does. Kept as small as the
// floors must be.
#pragma once

#include <windows.h>

#include <cstdio>

namespace pw::bench {

// The two pipe handles of the command line; false when it does not hold two numbers.
inline bool HandlesFrom(const char* commandLine, HANDLE* read, HANDLE* write) {
  unsigned int in = 0;
  unsigned int out = 0;
  if (std::sscanf(commandLine, "%x %x", &in, &out) != 2) return false;
  *read = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(in));
  *write = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(out));
  return true;
}

// Reads until count bytes have arrived or the pipe ends; the count that arrived.
inline DWORD ReceiveExact(HANDLE in, void* buffer, DWORD count) {
  DWORD total = 0;
  while (total < count) {
    DWORD moved = 0;
    if (!ReadFile(in, static_cast<char*>(buffer) + total, count - total, &moved, nullptr) ||
        moved == 0) {
      break;
    }
    total += moved;
  }
  return total;
}

inline void SendByte(HANDLE out, char byte) {
  DWORD moved = 0;
  WriteFile(out, &byte, 1, &moved, nullptr);
}

}  // namespace pw::bench
