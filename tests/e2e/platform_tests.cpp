// The bridge's Win32 layer (platform/win32/) where Windows answers otherwise than Wine, under
// Wine with the calls in question faked in this program's import table (import_hook.h): the
// POSIX-semantics rename that Wine refuses, which errors of the three retried calls count as
// "held", a sleep that lasts a scheduler tick (about 15.6 ms on Windows, about 1 ms under Wine),
// the error mode a parent passes on (Wine passes none), and a window station nobody sees.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/crash.h"
#include "platform/files.h"
#include "platform/log_file.h"
#include "platform/retry.h"
#include "platform/system.h"
#include "tests/e2e/harness_files.h"
#include "tests/e2e/import_hook.h"

namespace {

using pwtest::ImportHook;

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0],
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? n - 1 : 0);
  return wide;
}

// ---- a sleep of Windows' length, on a clock of the test's own -----------------------------

// Every Sleep lasts the whole scheduler ticks it reaches into, as on Windows without a raised
// timer resolution; GetTickCount64 reads the clock that the sleeps move.
struct TickClock {
  static constexpr double kTickMs = 15.625;
  static double nowMs;
  static int sleeps;
  static void WINAPI Sleep(DWORD ms) {
    ++sleeps;
    nowMs += std::ceil(ms / kTickMs) * kTickMs;
  }
  static ULONGLONG WINAPI TickCount() { return static_cast<ULONGLONG>(nowMs); }

  TickClock() {
    nowMs = 100000;
    sleeps = 0;
  }
  double Passed() const { return nowMs - 100000; }
  ImportHook sleep{"kernel32.dll", "Sleep", reinterpret_cast<void*>(&TickClock::Sleep)};
  ImportHook ticks{"kernel32.dll", "GetTickCount64", reinterpret_cast<void*>(&TickClock::TickCount)};
};
double TickClock::nowMs = 0;
int TickClock::sleeps = 0;

std::vector<pw::files::RetryReport> g_reports;
void Record(const pw::files::RetryReport& report) {
  g_reports.push_back(report);
}

// ---- the POSIX-semantics rename -------------------------------------------------------------

struct RenameCall {
  int calls = 0;
  FILE_INFO_BY_HANDLE_CLASS infoClass = FileBasicInfo;
  DWORD size = 0;
  std::string bytes;
};
RenameCall g_rename;
ImportHook* g_setInformation = nullptr;

// What Windows 10 1607 and later do: the rename with POSIX semantics is taken (here: recorded
// and answered as done). Every other class goes to the real call (the delete mark).
BOOL WINAPI TakeRename(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD size) {
  if (infoClass != static_cast<FILE_INFO_BY_HANDLE_CLASS>(22)) {
    return g_setInformation->Original<decltype(&SetFileInformationByHandle)>()(file, infoClass,
                                                                                info, size);
  }
  ++g_rename.calls;
  g_rename.infoClass = infoClass;
  g_rename.size = size;
  g_rename.bytes.assign(static_cast<const char*>(info), size);
  return TRUE;
}

// The rename that replaces the output while other programs hold it (if they allowed deletion):
// FileRenameInfoEx (22), with the flags FILE_RENAME_FLAG_REPLACE_IF_EXISTS and
// FILE_RENAME_FLAG_POSIX_SEMANTICS, no root directory, and the target's name in UTF-16 with its
// length in bytes and room for a terminating zero in the buffer size given. Wine answers this
// class with ERROR_INVALID_PARAMETER, so the layer stops trying it: this test runs first.
TEST(Win32Files, TheRenameWithPosixSemanticsIsAskedForAsWindowsTakesIt) {
  const std::string dir = pwtest::MakeTempDir("platform-posix-rename");
  const std::string target = dir + "\\song \xE9t\xE9.m4a";  // é: a character beyond ASCII
  const std::string source = target + ".pw1.tmp";
  ASSERT_TRUE(pwtest::WriteFileBytes(target, "older"));
  pw::files::FileApi& files = pw::files::System();
  pw::files::FileHandle temp = pw::files::kNoFile;
  ASSERT_TRUE(files.CreateTemporary(source.c_str(), &temp));
  {
    ImportHook hook("kernel32.dll", "SetFileInformationByHandle",
                    reinterpret_cast<void*>(&TakeRename));
    ASSERT_TRUE(hook.Installed());
    g_setInformation = &hook;
    EXPECT_TRUE(files.Replace(temp, source.c_str(), target.c_str()));
    g_setInformation = nullptr;
  }
  files.Close(temp);
  DeleteFileA(source.c_str());  // taken as done, but never renamed

  ASSERT_EQ(g_rename.calls, 1);
  EXPECT_EQ(static_cast<int>(g_rename.infoClass), 22) << "FileRenameInfoEx";
  ASSERT_GE(g_rename.size, 12u);
  const auto* info = reinterpret_cast<const FILE_RENAME_INFO*>(g_rename.bytes.data());
  EXPECT_EQ(info->Flags, 0x1u | 0x2u) << "REPLACE_IF_EXISTS | POSIX_SEMANTICS";
  EXPECT_EQ(info->RootDirectory, nullptr);
  const std::wstring wanted = Wide(target);
  ASSERT_EQ(info->FileNameLength, wanted.size() * sizeof(WCHAR));
  EXPECT_GE(g_rename.size, offsetof(FILE_RENAME_INFO, FileName) + info->FileNameLength +
                               sizeof(WCHAR))
      << "the size given leaves out part of the name or its zero";
  EXPECT_EQ(std::wstring(info->FileName, wanted.size()), wanted);
  EXPECT_EQ(info->FileName[wanted.size()], L'\0');
}

// ---- which errors count as "held" ---------------------------------------------------------

// The three calls that are tried again (the open for the extra items, the rewrite's rename onto
// the output, the deletion on cancel), each made to fail once, on its first try on the path,
// with a chosen error; the real call answers after that. Held means tried again.
struct Faked {
  std::string path;
  DWORD error = 0;
  int failures = 1;  // how many of the first calls on the path fail with `error`
  int calls = 0;     // calls on the path
};
Faked g_faked;
ImportHook* g_hook = nullptr;
ImportHook* g_refused = nullptr;

template <typename Function, typename... Args>
auto FailFirst(const char* path, Args... args) {
  using Result = decltype(g_hook->Original<Function>()(args...));
  if (path != nullptr && g_faked.path == path && ++g_faked.calls <= g_faked.failures) {
    SetLastError(g_faked.error);
    if constexpr (std::is_same_v<Result, HANDLE>) {
      return INVALID_HANDLE_VALUE;
    } else {
      return Result{FALSE};
    }
  }
  return g_hook->Original<Function>()(args...);
}

HANDLE WINAPI FakedCreate(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  return FailFirst<decltype(&CreateFileA)>(path, path, access, share, security, disposition, flags,
                                           templateFile);
}
BOOL WINAPI FakedMove(LPCSTR from, LPCSTR to, DWORD flags) {
  return FailFirst<decltype(&MoveFileExA)>(to, from, to, flags);
}
BOOL WINAPI FakedDelete(LPCSTR path) {
  return FailFirst<decltype(&DeleteFileA)>(path, path);
}
// As Windows answers the POSIX-semantics rename while a holder does not share deletion; the
// classic rename then takes its turn.
BOOL WINAPI RenameRefused(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info,
                          DWORD size) {
  if (infoClass != static_cast<FILE_INFO_BY_HANDLE_CLASS>(22)) {
    return g_refused->Original<decltype(&SetFileInformationByHandle)>()(file, infoClass, info,
                                                                         size);
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}
void WINAPI NoSleep(DWORD) {}

enum class State { kPlainFile, kReadOnlyFile, kFolder, kMissing };

void Prepare(const std::string& path, State state) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
  RemoveDirectoryA(path.c_str());
  if (state == State::kFolder) {
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
  }
  if (state == State::kPlainFile || state == State::kReadOnlyFile) {
    ASSERT_TRUE(pwtest::WriteFileBytes(path, "older"));
  }
  if (state == State::kReadOnlyFile) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

// A sharing violation (32) and a lock violation (33) are what another program's handle gives,
// whatever the path; access denied (5) means a holder only on a plain, writable file (Windows
// refuses a rename onto a file that anyone holds open, whatever its sharing, with it), and is
// final on a read-only file, a folder or a path that names nothing; a missing file (2) is never
// waited for.
TEST(Win32Files, WhichErrorsOfTheThreeRetriedCallsCountAsHeld) {
  const std::string dir = pwtest::MakeTempDir("platform-held");
  const std::string path = dir + "\\out.m4a";
  const struct {
    const char* name;
    State state;
  } states[] = {{"a plain file", State::kPlainFile},
                {"a read-only file", State::kReadOnlyFile},
                {"a folder", State::kFolder},
                {"a missing path", State::kMissing}};
  const DWORD errors[] = {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED,
                          ERROR_FILE_NOT_FOUND};
  const char* operations[] = {"open", "replace", "remove"};
  pw::files::FileApi& files = pw::files::System();
  ImportHook noSleep("kernel32.dll", "Sleep", reinterpret_cast<void*>(&NoSleep));
  ImportHook refused("kernel32.dll", "SetFileInformationByHandle",
                     reinterpret_cast<void*>(&RenameRefused));
  g_refused = &refused;
  pw::files::RetryObserver().Set(Record);
  for (const char* operation : operations) {
    const std::string op = operation;
    ImportHook hook("kernel32.dll",
                    op == "open" ? "CreateFileA" : op == "replace" ? "MoveFileExA" : "DeleteFileA",
                    op == "open"      ? reinterpret_cast<void*>(&FakedCreate)
                    : op == "replace" ? reinterpret_cast<void*>(&FakedMove)
                                      : reinterpret_cast<void*>(&FakedDelete));
    ASSERT_TRUE(hook.Installed());
    g_hook = &hook;
    for (const auto& state : states) {
      for (DWORD error : errors) {
        SCOPED_TRACE(op + " on " + state.name + ", error " + std::to_string(error));
        Prepare(path, state.state);
        const std::string source = path + ".pw1.tmp";
        pw::files::FileHandle temp = pw::files::kNoFile;
        if (op == "replace") {
          ASSERT_TRUE(files.CreateTemporary(source.c_str(), &temp));
        }
        g_faked = Faked{path, error, 1, 0};
        g_reports.clear();
        if (op == "open") {
          pw::files::FileHandle opened = pw::files::kNoFile;
          const pw::files::Access access = pw::files::Access::kReadWrite;
          if (files.OpenExisting(path.c_str(), access, &opened)) files.Close(opened);
        } else if (op == "replace") {
          files.Replace(temp, source.c_str(), path.c_str());
          files.Close(temp);
        } else {
          pw::sys::RemoveFile(path.c_str());
        }
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                          (error == ERROR_ACCESS_DENIED && state.state == State::kPlainFile);
        EXPECT_EQ(g_faked.calls > 1, held) << g_faked.calls << " tries";
        EXPECT_EQ(!g_reports.empty(), held) << g_reports.size() << " retries reported";
        if (!g_reports.empty()) {
          EXPECT_EQ(std::string(g_reports[0].operation), op);
          EXPECT_EQ(g_reports[0].error, error);
        }
      }
    }
    g_hook = nullptr;
  }
  pw::files::RetryObserver().Set(nullptr);
  g_refused = nullptr;
  Prepare(path, State::kMissing);
}

// A cancel whose output is a folder: the one deletion fails with access denied, which on a
// folder is final: no wait, no report.
TEST(Win32Files, DeletingAFolderIsOneTryAndNoRetry) {
  const std::string dir = pwtest::MakeTempDir("platform-delete-folder") + "\\song.m4a";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  ImportHook hook("kernel32.dll", "DeleteFileA", reinterpret_cast<void*>(&FakedDelete));
  g_hook = &hook;
  g_faked = Faked{dir, 0, 0, 0};  // counted, none made to fail
  g_reports.clear();
  pw::files::RetryObserver().Set(Record);
  std::uint32_t error = 0;
  EXPECT_FALSE(pw::sys::RemoveFile(dir.c_str(), &error));
  pw::files::RetryObserver().Set(nullptr);
  g_hook = nullptr;
  EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(g_faked.calls, 1);
  EXPECT_TRUE(g_reports.empty());
}

// ---- time, not tries ----------------------------------------------------------------------

BOOL WINAPI AlwaysHeld(LPCSTR) {
  SetLastError(ERROR_SHARING_VIOLATION);
  return FALSE;
}

// Where a sleep lasts a tick, the waits for a holder still end two seconds after the first try:
// fewer tries, not 27 tries' worth of ticks.
TEST(Win32Files, TheWaitForAHolderIsTimePassedWhereASleepLastsATick) {
  TickClock clock;
  ASSERT_TRUE(clock.sleep.Installed() && clock.ticks.Installed());
  ImportHook held("kernel32.dll", "DeleteFileA", reinterpret_cast<void*>(&AlwaysHeld));
  g_reports.clear();
  pw::files::RetryObserver().Set(Record);
  EXPECT_FALSE(pw::sys::RemoveFile("C:\\held.m4a"));
  pw::files::RetryObserver().Set(nullptr);
  EXPECT_GE(clock.Passed(), pw::files::kRetryBudgetMs);
  EXPECT_LT(clock.Passed(), pw::files::kRetryBudgetMs + pw::files::kLongestRetryDelayMs)
      << "waited " << clock.Passed() << " ms in " << TickClock::sleeps << " sleeps";
  EXPECT_LT(TickClock::sleeps, 26) << "counted in tries";
  ASSERT_FALSE(g_reports.empty());
  EXPECT_EQ(g_reports.back().delayMs, 0u);
  EXPECT_GE(g_reports.back().waitedMs, pw::files::kRetryBudgetMs);
}

// The run log's writers take turns by a lock on one byte; one that holds it is waited for about
// 200 ms, in time passed: where a sleep lasts a tick, that is 13 sleeps, not 200 (3 s).
TEST(Win32System, TheRunLogsWaitForItsLockIsTimePassed) {
  const std::string path = pwtest::MakeTempDir("platform-log-lock") + "\\run.log";
  const pw::sys::AppendFile log = pw::sys::OpenForAppending(path.c_str());
  ASSERT_NE(log, pw::sys::kNoAppendFile);
  HANDLE other = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED at = {};
  at.OffsetHigh = 0x7FFFFFFF;
  ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  {
    TickClock clock;
    EXPECT_TRUE(pw::sys::Append(log, "line\n", 5)) << "written all the same";
    EXPECT_GE(clock.Passed(), 200.0);
    EXPECT_LE(TickClock::sleeps, 14) << "waited " << clock.Passed() << " ms";
  }
  UnlockFileEx(other, 0, 1, 0, &at);
  CloseHandle(other);
  CloseHandle(reinterpret_cast<HANDLE>(log));
  EXPECT_EQ(pwtest::ReadFileBytes(path), "line\n");
}

// ---- the error mode a parent passes on ----------------------------------------------------

UINT g_setMode = 0;
UINT WINAPI ParentsMode() {
  return SEM_NOALIGNMENTFAULTEXCEPT;  // what a parent of its own might have set
}
UINT WINAPI KeepMode(UINT mode) {
  g_setMode = mode;
  return SEM_NOALIGNMENTFAULTEXCEPT;
}

// Windows passes the parent's error mode on to the bridge (Wine passes none): the bridge adds its
// three bits to it and keeps the parent's.
TEST(Win32Crash, TheErrorModeKeepsTheParentsBits) {
  const std::terminate_handler terminate = std::get_terminate();
  {
    ImportHook get("kernel32.dll", "GetErrorMode", reinterpret_cast<void*>(&ParentsMode));
    ImportHook set("kernel32.dll", "SetErrorMode", reinterpret_cast<void*>(&KeepMode));
    ASSERT_TRUE(get.Installed() && set.Installed());
    pw::sys::EndQuietlyOnCrash();
  }
  // This program's own crash handling back as it was.
  SetUnhandledExceptionFilter(nullptr);
  std::signal(SIGABRT, SIG_DFL);
  std::set_terminate(terminate);
  _set_error_mode(_OUT_TO_DEFAULT);
  EXPECT_EQ(g_setMode, static_cast<UINT>(SEM_NOALIGNMENTFAULTEXCEPT | SEM_FAILCRITICALERRORS |
                                          SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX))
      << std::hex << g_setMode;
}

// ---- a window station nobody sees ---------------------------------------------------------

DWORD g_stationFlags = 0;
ImportHook* g_procAddress = nullptr;
HWINSTA WINAPI FakeStation() {
  return reinterpret_cast<HWINSTA>(0x1234);
}
BOOL WINAPI FakeInformation(HANDLE object, int index, PVOID buffer, DWORD size, LPDWORD needed) {
  if (object != reinterpret_cast<HANDLE>(0x1234) || index != UOI_FLAGS ||
      size < sizeof(USEROBJECTFLAGS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  USEROBJECTFLAGS flags = {};
  flags.dwFlags = g_stationFlags;
  *static_cast<USEROBJECTFLAGS*>(buffer) = flags;
  if (needed != nullptr) *needed = sizeof flags;
  return TRUE;
}
FARPROC WINAPI FakeStationCalls(HMODULE module, LPCSTR name) {
  if (std::string(name) == "GetProcessWindowStation") {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeStation));
  }
  if (std::string(name) == "GetUserObjectInformationA") {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeInformation));
  }
  return g_procAddress->Original<decltype(&GetProcAddress)>()(module, name);
}

// A service's window station (session 0) lacks WSF_VISIBLE: no message box can be seen there, so
// none would ever be closed. The desktop Wine gives a program is visible.
TEST(Win32System, MessagesAreSeenOnlyOnAVisibleWindowStation) {
  EXPECT_TRUE(pw::sys::MessagesCanBeSeen()) << "Wine's own station";
  ImportHook hook("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&FakeStationCalls));
  ASSERT_TRUE(hook.Installed());
  g_procAddress = &hook;
  g_stationFlags = 0;
  EXPECT_FALSE(pw::sys::MessagesCanBeSeen());
  g_stationFlags = WSF_VISIBLE;
  EXPECT_TRUE(pw::sys::MessagesCanBeSeen());
  g_procAddress = nullptr;
}

}  // namespace
