// Reading Wine's relay trace of one bridge: which calls it made into the system, with which
// arguments.
//
// A bridge started with traceCalls (harness_bridge.h) gets WINEDEBUG=-all,+pid,+relay in its own
// environment block; the test process itself keeps WINEDEBUG=-all and traces nothing. The
// prefix's RelayInclude (scripts/wine-env.sh) limits the trace to user32.MessageBoxA,
// kernel32.DeleteFileA, advapi32.RegOpenKeyExA, kernel32.LoadLibraryA,
// kernel32.SetCurrentDirectoryA, kernel32.ReadFile, kernel32.WriteFile, kernel32.CreateFileA
// and kernel32.MoveFileExA, called from the bridge or the plug-in (calls between system DLLs
// are not traced). Wine writes the trace to the Unix stderr a process inherited: for the
// bridge, the test process's stderr, which is not its STARTUPINFO hStdError. The ctest command
// (pw_e2e_test in e2e.cmake) sends that stderr to a file and names it in PW_TRACE_FILE (a Unix
// or a Windows path). Each line starts with "<pid>:<tid>:" in hex:
//   0214:0218:Call user32.MessageBoxA(00000000,00427100 "Connection ...",00427130
//   "Fatal Error",00000000) ret=00402678
//   0214:0218:Call KERNEL32.ReadFile(00000038,006efbd4,00000105,006efb3c,00000000) ret=...
// (the DLL name is spelled as the caller imported it). After the bridge has ended, BridgeTrace
// reads the file from where it stood at the start and keeps the lines of the bridge's pid. That
// also drops the lines of the processes the bridge causes to start: its first message box starts
// the desktop process (explorer.exe), which inherits the trace setting and the stderr file.
// Strings in the trace are C-escaped (TracedArguments() decodes them, the calls are the raw
// lines) and cut after about 290 characters. Checked on Wine 8.0: a run by hand needs
// `PW_TRACE_FILE=/tmp/t wine link_tests.exe 2>/tmp/t`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pwtest {

// The Windows path of the file that receives this process's stderr, from PW_TRACE_FILE; empty
// when it is not set.
std::string TraceFilePath();

struct MessageBoxCall {
  uint32_t owner;
  std::string text;
  std::string caption;
  uint32_t type;
};

// One argument of a traced call: the number, and for a string argument its text, decoded.
struct TraceArgument {
  uint32_t value = 0;
  bool hasText = false;
  std::string text;
  bool cut = false;  // Wine wrote only the start of the text ("..." after the closing quote)
};
// The arguments of the call in a trace line, in order; empty when the line is no call or
// cannot be read.
std::vector<TraceArgument> TracedArguments(const std::string& line);

// A text as it stands in a trace line: in double quotes, backslashes and quotes escaped, line
// breaks and tabs as \n \r \t, every other byte outside printable ASCII as \xNN.
std::string TraceQuoted(const std::string& text);

// The trace of one bridge process.
class BridgeTrace {
 public:
  // At the bridge's start: whether its calls are traced; notes where the trace file ends.
  void Begin(bool traced);
  // After the bridge has ended: keeps the lines of its process id written since Begin (once).
  void Collect(uint32_t pid);
  bool Traced() const { return traced_; }

  // The collected lines that call `function` ("user32.MessageBoxA", or "MessageBoxA" from any
  // DLL; any case). A failure of the running test when the bridge was not traced, there is no
  // trace file, or nothing has been collected yet.
  std::vector<std::string> Calls(const std::string& function) const;
  // The MessageBoxA calls, as passed; an unreadable line fails the running test.
  std::vector<MessageBoxCall> MessageBoxes() const;

 private:
  bool traced_ = false;
  bool collected_ = false;
  unsigned long long start_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace pwtest
