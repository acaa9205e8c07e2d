"""The oldest Windows that has each function the released programs import.

Each entry is the "minimum supported client" that Microsoft's documentation of the function
gives, as (major, minor) of the Windows version: 5.0 Windows 2000, 5.1 XP, 6.0 Vista, 6.1
Windows 7. Where the documentation starts at XP for a function that Windows 2000 already had,
the entry says 5.1: only the functions of Vista and later decide anything here.

A function missing from this table fails the release check: look its floor up and add it. Wine
binds an import it does not have to a stub and runs on, so the floor is read from the import
tables, never found by running.
"""

XP = (5, 1)
VISTA = (6, 0)
WIN7 = (6, 1)

# The functions of each system DLL, by the oldest Windows that has them.
_BY_FLOOR = {
    "kernel32.dll": {
        XP: """
            AddVectoredExceptionHandler AssignProcessToJobObject CloseHandle CompareFileTime
            CreateEventA CreateEventW CreateFileA CreateJobObjectW GetFileInformationByHandle
            IsProcessInJob SetInformationJobObject
            CreateFileW CreateNamedPipeW CreatePipe CreateProcessA CreateProcessW CreateSemaphoreA CreateThread
            DeleteCriticalSection DeleteFileA DisableThreadLibraryCalls DuplicateHandle
            EnterCriticalSection ExitProcess FlushFileBuffers FormatMessageA FormatMessageW
            FreeLibrary GetACP GetCommandLineA GetCommandLineW GetConsoleMode
            GetCurrentDirectoryA GetCurrentProcess GetCurrentProcessId GetCurrentThread
            GetCurrentThreadId GetEnvironmentVariableA GetEnvironmentVariableW
            GetCPInfoExW GetExitCodeProcess GetFileAttributesA GetFileAttributesExA GetFileAttributesExW
            GetFileAttributesW GetFileInformationByHandle GetFileSizeEx GetFileType GetFullPathNameA GetFullPathNameW
            GetHandleInformation GetLastError GetOverlappedResult GetModuleFileNameA GetModuleFileNameW
            GetModuleHandleA GetModuleHandleExA GetModuleHandleExW GetModuleHandleW
            GetProcAddress GetProcessAffinityMask GetStartupInfoA GetStdHandle
            GetSystemTimeAsFileTime GetThreadContext GetThreadPriority GetTickCount
            InitializeCriticalSection IsBadReadPtr IsDBCSLeadByte IsDBCSLeadByteEx
            IsDebuggerPresent LeaveCriticalSection LoadLibraryA LoadLibraryW LocalFree LockFileEx
            MoveFileExA MoveFileExW MultiByteToWideChar OpenProcess OutputDebugStringA
            PeekNamedPipe QueryPerformanceCounter QueryPerformanceFrequency RaiseException
            ReadFile ReleaseSemaphore RemoveVectoredExceptionHandler ResetEvent ResumeThread
            SetConsoleCtrlHandler SetCurrentDirectoryA SetEndOfFile SetEnvironmentVariableA SetEnvironmentVariableW
            SetErrorMode SetEvent SetFileAttributesA SetFilePointerEx SetHandleInformation
            SetLastError SetProcessAffinityMask SetThreadContext SetThreadPriority
            SetUnhandledExceptionFilter Sleep SuspendThread SwitchToThread TerminateProcess
            TlsAlloc TlsGetValue TlsSetValue TryEnterCriticalSection UnlockFileEx VirtualProtect
            VirtualQuery
            WaitForMultipleObjects WaitForSingleObject WideCharToMultiByte WriteConsoleW WriteFile
        """,
        VISTA: """
            CancelIoEx CancelSynchronousIo DeleteProcThreadAttributeList GetErrorMode GetFileInformationByHandleEx GetTickCount64
            InitializeProcThreadAttributeList SetFileInformationByHandle UpdateProcThreadAttribute
        """,
    },
    "advapi32.dll": {
        XP: "RegCloseKey RegOpenKeyExA RegOpenKeyExW RegQueryValueExA RegQueryValueExW",
    },
    "shell32.dll": {
        XP: "CommandLineToArgvW",
    },
    "user32.dll": {
        XP: "MessageBoxA",
    },
    # The system's C runtime, in every Windows NT: these are its classic functions.
    "msvcrt.dll": {
        XP: """
            __getmainargs __initenv __iob_func __mb_cur_max __p__acmdln __p__commode __p__fmode
            __set_app_type __setusermatherr __wgetmainargs _amsg_exit _beginthreadex _cexit
            _close _endthreadex _errno _fileno _fpreset _get_osfhandle _initterm _iob _lock
            _onexit _open_osfhandle _read _set_error_mode _setjmp3 _setmode _strdup _ultoa _unlock _wfopen
            _write abort atoi calloc exit fclose fflush fopen fprintf fputc fputs fputwc free
            fwprintf fwrite getc getenv isalpha islower isspace isupper isxdigit localeconv longjmp
            malloc memchr memcmp memcpy memmove memset printf realloc setlocale signal sprintf
            strchr strcmp strerror strlen strncmp strncpy strtol strtoul tolower ungetc vfprintf
            wcslen
        """,
    },
}

FLOORS = {
    dll: {name: floor for floor, names in floors.items() for name in names.split()}
    for dll, floors in _BY_FLOOR.items()
}

# Libraries the programs import that belong to the host or to the kit, not to Windows.
NOT_SYSTEM = {"quillcore.dll"}
