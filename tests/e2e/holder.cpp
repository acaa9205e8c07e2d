// pw_holder.exe: another program on a busy Windows machine, for the Windows-side tests. Virus
// scanners, search indexers, sync clients and media libraries open a file the moment it has been
// written and keep it open for a moment; a plug-in runs helper processes of its own.
//
//   pw_holder.exe hold <file> <access> <share> <ms> <event>
//       waits (at most 30 s) until the event <event> is set (the stand-in plug-in sets it the
//       moment it has closed the output file: PWAAC_CLOSED_EVENT), opens <file> for <access>
//       ("r" or "rw") with the sharing <share> ("none", "r", "rw", "rd" or "rwd": read, write,
//       delete), sets the event "<event>-held", keeps the file open for <ms> ms and closes it;
//       with <ms> "release" it keeps the file until the event "<event>-release" is set (at most
//       60 s), so that a test lets it go once it has seen the bridge meet it
//   pw_holder.exe hold-now <file> <access> <share> <event>
//       opens <file> at once, as a player holds a file it plays, sets "<event>-held" and keeps
//       it until "<event>-release" is set (at most 60 s)
//   pw_holder.exe readonly <file> <event>
//       at the same moment gives <file> the read-only attribute instead, and sets "<event>-held"
//   pw_holder.exe linger <ms>
//       lives for <ms> ms, touching nothing (a plug-in's helper process)
//   pw_holder.exe errormode
//       ends with its error mode as its exit code: what the system passed on from its parent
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
  if (argc == 2 && Is(argv[1], "errormode")) return static_cast<int>(GetErrorMode());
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
  const bool now = argc == 6 && Is(argv[1], "hold-now");
  if (!now && (argc != 7 || !Is(argv[1], "hold"))) return 1;
  const char* file = argv[2];
  const char* access = argv[3];
  const char* share = argv[4];
  const char* eventName = now ? argv[5] : argv[6];
  DWORD accessBits = 0;
  if (Is(access, "r")) accessBits = GENERIC_READ;
  if (Is(access, "rw")) accessBits = GENERIC_READ | GENERIC_WRITE;
  DWORD shareBits = ~0u;
  if (Is(share, "none")) shareBits = 0;
  if (Is(share, "r")) shareBits = FILE_SHARE_READ;
  if (Is(share, "rw")) shareBits = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (Is(share, "rd")) shareBits = FILE_SHARE_READ | FILE_SHARE_DELETE;
  if (Is(share, "rwd")) shareBits = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (accessBits == 0 || shareBits == ~0u) return 1;
  const bool onRelease = now || Is(argv[5], "release");
  const DWORD ms = onRelease ? 0 : static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10));
  HANDLE release =
      onRelease ? CreateEventA(nullptr, TRUE, FALSE, (std::string(eventName) + "-release").c_str())
                : nullptr;
  if (onRelease && release == nullptr) return 0x10000 | static_cast<int>(GetLastError());

  HANDLE opened = INVALID_HANDLE_VALUE;
  auto open = [&] {
    opened = CreateFileA(file, accessBits, shareBits, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    return opened != INVALID_HANDLE_VALUE ? 0 : 0x10000 | static_cast<int>(GetLastError());
  };
  int result = 0;
  if (now) {
    result = open();
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, (std::string(eventName) + "-held").c_str());
    if (held != nullptr) SetEvent(held);
  } else {
    result = AtTheMoment(eventName, open);
  }
  if (opened == INVALID_HANDLE_VALUE) return result;
  if (onRelease) {
    if (WaitForSingleObject(release, 60000) != WAIT_OBJECT_0) result = 2;
  } else {
    Sleep(ms);
  }
  CloseHandle(opened);
  return result;
}
