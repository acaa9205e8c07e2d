// pwdrive's run with one started bridge: the request, the audio in chunks, finish or cancel, a
// plain report of every answer and of how the bridge ended, and pwdrive's own exit code for it.
// Every wait is bounded by --timeout; the wait for the status byte and the audio's also end at
// Ctrl+C.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "parent/protocol.h"
#include "tools/audio_input.h"
#include "tools/options.h"
#include "tools/request.h"

namespace pwdrive {

// pwdrive's own exit codes.
constexpr int kExitDone = 0;       // the bridge finished and ended with 0
constexpr int kExitFailed = 1;     // the bridge failed, ended early or did not answer
constexpr int kExitRefused = 2;    // nothing was started: bad options, input or output path
constexpr int kExitCancelled = 3;  // the user pressed Ctrl+C and the run was cancelled

// "-1 (0xFFFFFFFF)", with what a few well-known codes mean.
std::string ExitCodeWords(std::uint32_t code);

// --log FILE: opens pwdrive's run log (runlog/run_log.h) and names the file to the bridge it
// starts (PIPEWRIGHT_LOG in the environment it inherits). False with *error set when the path
// cannot be given to the bridge; a file that cannot be opened is only warned about.
bool OpenRunLog(const std::wstring& file, std::string* error);
// A line of pwdrive's run log, printf-style; nothing while the log is off. No tag text goes in.
void Note(const char* format, ...);
// The last line, "end: exit code <result>"; returns the result.
int NoteEnd(int result);

class Run {
 public:
  // `cancel` is an event set when the user asks to cancel (Ctrl+C).
  Run(const Options& o, const Request& request, pw::parent::BridgeRun& bridge, HANDLE cancel)
      : o_(o), request_(request), bridge_(bridge), cancel_(cancel) {}

  int Configure();
  // The audio comes from `input`, positioned at its first byte: `length` bytes when lengthKnown,
  // else to its end.
  int Encode(AudioInput& input, bool lengthKnown, std::uint64_t length);

 private:
  int LostBridge(const std::string& when);
  int ReportEnd(int result, const char* waitingFor = "ended", DWORD waitMs = 0);
  bool AwaitStatus(unsigned char* status, int* result, HANDLE interrupt);
  void SayStatus(unsigned char status);
  int Finish(std::uint64_t sent);
  int Cancel(std::uint64_t sent, const char* reason);
  bool AwaitAck(const char* after);
  std::string TimeoutText() const;

  const Options& o_;
  const Request& request_;
  pw::parent::BridgeRun& bridge_;
  HANDLE cancel_;
};

}  // namespace pwdrive
