// pw_holder.exe: another program on a busy Windows machine, for the Windows-side tests. Virus
// scanners, search indexers, sync clients and media libraries open a file the moment it has been
// written and keep it open for a moment; a plug-in runs helper processes of its own.
//
//   pw_holder.exe hold <file> <access> <share> <ms> <event>
//       waits (at most 30 s) until the event <event> is set (the stand-in plug-in sets it the
//       moment it has closed the output file: PWAAC_CLOSED_EVENT), opens <file> for <access>
//       ("r" or "rw") with the sharing <share> ("none", "r", "rw" or "rwd": read, write, delete),
//       sets the event "<event>-held", keeps the file open for <ms> ms and closes it
//   pw_holder.exe readonly <file> <event>
//       at the same moment gives <file> the read-only attribute instead, and sets "<event>-held"
//   pw_holder.exe linger <ms>
//       lives for <ms> ms, touching nothing (a plug-in's helper process)
//
// Exit code: 0 done; 1 bad arguments; 2 the event never came; 0x10000 plus the system's error
// code when the file could not be opened or changed.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool Is(const char* a, const char* b) {
  return std::strcmp(a, b) == 0;
}

// Waits for <event>, then runs `act` on the file, and sets "<event>-held" whatever it gave.
template <typename Act>
int AtTheMoment(const char* eventName, Act act) {
  HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, eventName);
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, (std::string(eventName) + "-held").c_str());
  if (closed == nullptr || held == nullptr) return 0x10000 | static_cast<int>(GetLastError());
  if (WaitForSingleObject(closed, 30000) != WAIT_OBJECT_0) return 2;
  const int result = act();
  SetEvent(held);
  return result;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const int argc = __argc;
  char** argv = __argv;
  if (argc == 3 && Is(argv[1], "linger")) {
    Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (argc == 4 && Is(argv[1], "readonly")) {
    const char* file = argv[2];
    return AtTheMoment(argv[3], [file] {
      return SetFileAttributesA(file, FILE_ATTRIBUTE_READONLY)
                 ? 0
                 : 0x10000 | static_cast<int>(GetLastError());
    });
  }
  if (argc != 7 || !Is(argv[1], "hold")) return 1;
  const char* file = argv[2];
  const char* access = argv[3];
  const char* share = argv[4];
  DWORD accessBits = 0;
  if (Is(access, "r")) accessBits = GENERIC_READ;
  if (Is(access, "rw")) accessBits = GENERIC_READ | GENERIC_WRITE;
  DWORD shareBits = ~0u;
  if (Is(share, "none")) shareBits = 0;
  if (Is(share, "r")) shareBits = FILE_SHARE_READ;
  if (Is(share, "rw")) shareBits = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (Is(share, "rwd")) shareBits = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (accessBits == 0 || shareBits == ~0u) return 1;
  const DWORD ms = static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10));

  HANDLE opened = INVALID_HANDLE_VALUE;
  const int result = AtTheMoment(argv[6], [&] {
    opened = CreateFileA(file, accessBits, shareBits, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    return opened != INVALID_HANDLE_VALUE ? 0 : 0x10000 | static_cast<int>(GetLastError());
  });
  if (opened == INVALID_HANDLE_VALUE) return result;
  Sleep(ms);
  CloseHandle(opened);
  return 0;
}
