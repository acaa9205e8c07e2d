// The run log: off unless a file is named for it (the bridge: PIPEWRIGHT_LOG in its environment;
// pwdrive.exe: --log FILE). One line per step, each appended whole with one write, so that
// several processes may share one file; nothing of the audio and no tag text goes into it, only
// lengths. Off, it opens, reads and writes nothing. The README's troubleshooting section shows
// what it says.
#pragma once

#include <cstdint>

#include "platform/crash.h"
#include "platform/retry.h"
#include "runlog/log_line.h"

namespace pw::runlog {

constexpr char kVariable[] = "PIPEWRIGHT_LOG";

// Opens `path` for appending; every line then starts "<program>[<process id>] +<seconds>s ",
// the seconds since the log was opened. From then on the log also hears of every retry on a
// held file (platform/retry.h) and of a crash (platform/crash.h). False, with the log off, when
// the file cannot be opened: the run goes on as without it.
bool Open(const char* path, const char* program);
// Open with the file that PIPEWRIGHT_LOG names; false, off, when it names none.
bool OpenFromEnvironment(const char* program);
bool On();

// A new line that starts with the prefix and the time.
LogLine NewLine();
// Finishes the line and appends it with one write; nothing happens while the log is off.
void Write(LogLine& line);
inline void Write(LogLine&& line) {
  Write(line);
}

// The clock in microseconds while the log is on; 0 while it is off, without asking the system,
// so that timing the audio costs nothing then.
std::uint64_t Clock();

// What the log says of a retry and of a crash (the observers' lines, after the prefix).
void DescribeRetry(const files::RetryReport& report, LogLine& line);
void DescribeCrash(const sys::CrashReport& report, LogLine& line);

// Off again, as in a fresh process, its observers removed (for the native tests).
void CloseForTesting();

}  // namespace pw::runlog
