// The Windows-side test harness: plays the parent for pipewright.exe under Wine.
//
// Pipes. Start() creates both anonymous pipes with inheritable handles, clears
// HANDLE_FLAG_INHERIT on the parent's own two ends before CreateProcessA and closes the
// parent's copies of the bridge's ends right after it, so the bridge sees end-of-file as soon as
// the test closes its write end. The harness keeps one extra, non-inheritable copy of the
// bridge's read end: after the bridge has ended, UnreadInput() peeks it for the bytes the test
// sent that the bridge never read ("nothing read" becomes a number).
//
// No wait is unbounded. Reads poll PeekNamedPipe against a deadline. A watchdog thread kills
// the bridge (TerminateProcess) when BridgeOptions::timeoutMs has passed since Start() and closes
// the extra read end, so a Send() blocked on a full pipe fails instead of hanging; a bridge
// killed that way fails the running test. Exit codes come from GetExitCodeProcess after the
// process handle was signalled: the full 32 bits, 0xFFFFFFFF for -1.
//
// Traced calls. A bridge started with traceCalls gets WINEDEBUG=-all,+pid,+relay in its own
// environment block; the test process itself keeps WINEDEBUG=-all and traces nothing. The
// prefix's RelayInclude (scripts/wine-env.sh) limits the trace to user32.MessageBoxA,
// kernel32.DeleteFileA, advapi32.RegOpenKeyExA, kernel32.LoadLibraryA,
// kernel32.SetCurrentDirectoryA, kernel32.ReadFile, kernel32.WriteFile, kernel32.CreateFileA
// and kernel32.MoveFileExA, called from the bridge or the plug-in (calls between system DLLs
// are not traced). Wine writes the trace to the Unix stderr a process inherited: for the
// bridge, the test process's stderr, which is not its
// STARTUPINFO hStdError. The ctest command (pw_e2e_test in e2e.cmake) sends that stderr to a
// file and names it in PW_TRACE_FILE (a Unix or a Windows path). Each line starts with
// "<pid>:<tid>:" in hex:
//   0214:0218:Call user32.MessageBoxA(00000000,00427100 "Connection ...",00427130
//   "Fatal Error",00000000) ret=00402678
//   0214:0218:Call KERNEL32.ReadFile(00000038,006efbd4,00000105,006efb3c,00000000) ret=...
// (the DLL name is spelled as the caller imported it). After the bridge has ended, the harness
// reads the file from where it stood at Start() and keeps the lines of the bridge's pid. That
// also drops the lines of the processes the bridge causes to start: its first message box starts
// the desktop process (explorer.exe), which inherits the trace setting and the stderr file.
// Strings in the trace are C-escaped (MessageBoxes() decodes them, TracedCalls() gives the raw
// lines) and cut after about 290 characters. Checked on Wine 8.0: a run by hand needs
// `PW_TRACE_FILE=/tmp/t wine link_tests.exe 2>/tmp/t`.
//
// Message boxes: the tests run without DISPLAY, where MessageBoxA returns at once (-1) and
// shows nothing; the harness also removes DISPLAY from the bridge's environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pwtest {

std::string BinDir();      // directory of the running test exe (= <build>/bin), no trailing '\'
std::string BridgePath();  // BinDir() + "\\pipewright.exe", or the bridge named in PW_BRIDGE_EXE
std::string MakeTempDir(const std::string& tag);  // a fresh, empty Windows directory for one test
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
bool CopyFileTo(const std::string& from, const std::string& to);
bool WriteFileBytes(const std::string& path, const std::string& bytes);  // created or replaced

// Text helpers
std::string Hex(const std::string& bytes);        // two lower-case hex digits a byte
std::string Lower(std::string text);              // ASCII letters to lower case
std::string AnsiToUtf8(const std::string& ansi);  // system code page to UTF-8, by Windows itself

// The folder the ctest command names in the environment variable `variable`, where a test
// leaves files for a Linux-side check. Empty when the variable is not set.
std::string ArtifactsDir(const char* variable);
// The same folder, made (with its parents) and without an earlier run's manifest.txt, so an
// earlier run's files cannot pass for this one's. Empty when the variable is not set.
std::string FreshArtifactsDir(const char* variable);

// Wire records
std::string U32(uint32_t v);                      // 4 bytes little-endian
std::string PathRecord(const std::string& path);  // 261 bytes, zero-padded (longer text is cut)
std::string Request(const std::string& path, uint8_t tagsFlag, const std::string& tagBlock);
// path record, flag, length, block
std::string ConfigRequest();                     // PathRecord("Config")
std::string PcmCommand(const std::string& pcm);  // U32(0) U32(len) pcm
std::string FinishCommand();
std::string CancelCommand();  // U32(1), U32(2)
struct Tags {
  std::vector<std::pair<std::string, std::string>> texts;
  uint32_t number = 0;
};
std::string TagBlock(const Tags& tags);  // serialized with PwTagWriter (number 0: left out)
std::string Tone(double seconds, uint32_t seed = 1);  // 16-bit stereo 44.1 kHz PCM, not silence

// The plug-in directory registry value, HKLM\Software\ahead\shared, value AudioPlugIn (REG_SZ)
void SetPluginDirectory(const std::string& dir);
void DeletePluginDirectoryValue();
void DeletePluginKey();
// A directory holding the stand-in plug-in (bin\<dllName> copied as aac.dll) and set in the
// registry. Empty (and a test failure) when bin\<dllName> is missing.
std::string PreparePluginDirectory(const std::string& tag, const std::string& dllName = "aac.dll");

struct MessageBoxCall {
  uint32_t owner;
  std::string text;
  std::string caption;
  uint32_t type;
};
struct BridgeOptions {
  std::string exe;  // empty: BridgePath()
  // Empty: "<read hex> <write hex>" of the real inherited handles. Otherwise the text after the
  // program name, in which {read} and {write} (lower-case hex) and {READ} and {WRITE}
  // (upper-case hex) stand for the real handles; " " gives an empty command line.
  std::string commandLine;
  std::string commandLineSuffix;                         // appended after the two handles
  std::string workingDir;                                // empty: the test's current directory
  std::vector<std::pair<std::string, std::string>> env;  // extra variables for the bridge
  bool traceCalls = true;      // records MessageBoxA (and the other traced calls) of this bridge
  uint32_t timeoutMs = 60000;  // overall deadline: the bridge is killed after it (test fails)
};

class Bridge {  // plays the parent for one bridge process
 public:
  Bridge();
  ~Bridge();  // kills a bridge still running, closes every handle
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  bool Start(const BridgeOptions& options = {});
  bool Send(const std::string& bytes);  // all of it
  bool SendInPieces(const std::string& bytes, size_t pieceSize, uint32_t pauseMs = 0);
  void CloseInput();   // parent closes its write end
  void CloseOutput();  // parent closes its read end: the bridge's next write fails
  std::string Receive(size_t count, uint32_t timeoutMs = 10000);  // what arrived, maybe fewer
  bool Wait(uint32_t timeoutMs = 60000);                // false on timeout (bridge killed)
  uint32_t ExitCode() const;                            // full 32 bits, 0xFFFFFFFF for -1
  std::string ReceiveRest(uint32_t timeoutMs = 10000);  // every byte left, until EOF
  std::vector<MessageBoxCall> MessageBoxes() const;     // as passed to MessageBoxA
  std::vector<std::string> TracedCalls(const std::string& function) const;  // raw trace lines

  // Waits until the bridge has read every byte sent so far. False when it ended first or the
  // timeout passed. Send, WaitUntilRead, Send: the two pieces reach the bridge's reads apart.
  bool WaitUntilRead(uint32_t timeoutMs = 10000);

  // After Wait(): bytes the test sent that the bridge never read.
  uint32_t UnreadInput() const;
  uint32_t ProcessId() const { return pid_; }
  bool Killed() const;  // the watchdog or a timed-out Wait() ended the bridge

 private:
  bool Exited() const;
  void CollectTrace();
  std::vector<std::string> ReadTrace() const;
  void Cleanup();

  void* process_ = nullptr;
  void* toBridge_ = nullptr;    // parent's write end
  void* fromBridge_ = nullptr;  // parent's read end
  void* watchdog_ = nullptr;    // thread
  void* stopWatchdog_ = nullptr;
  uint32_t pid_ = 0;
  uint32_t exitCode_ = 0;
  uint32_t timeoutMs_ = 0;
  void* volatile unreadProbe_ = nullptr;  // taken atomically by whoever closes it
  volatile long killed_ = 0;
  bool traced_ = false;
  bool traceCollected_ = false;
  bool failureReported_ = false;
  unsigned long long traceStart_ = 0;
  std::vector<std::string> trace_;

  static unsigned long __stdcall WatchdogMain(void* self);
};

struct RunResult {
  bool finished;
  uint32_t exitCode;
  std::string output;
  std::vector<MessageBoxCall> boxes;
  uint32_t unreadInput = 0;  // bytes of input the bridge never read
};
RunResult RunOnce(const std::string& input, const BridgeOptions& options = {});
// send, close, wait, collect

// Filters of Bridge::TracedCalls(function), any case:
// TracedWith: the lines that contain `needle` anywhere.
std::vector<std::string> TracedWith(const Bridge& bridge, const std::string& function,
                                    const std::string& needle);
// TracedNaming: the lines that pass `text` as a whole string argument, TraceQuoted(text).
std::vector<std::string> TracedNaming(const Bridge& bridge, const std::string& function,
                                      const std::string& text);
// A text as it stands in a trace line: in double quotes, backslashes and quotes C-escaped.
std::string TraceQuoted(const std::string& text);

}  // namespace pwtest
