#include "runlog/run_log.h"

#include "platform/log_file.h"

namespace pw::runlog {

namespace {

// Set once by Open, read-only afterwards: the crash observer may read them from any thread.
sys::AppendFile g_file = sys::kNoAppendFile;
std::uint64_t g_start = 0;
char g_prefix[64] = {};  // "<program>[<process id>] "
std::size_t g_prefixSize = 0;
// The crash's line: static storage, since a stack overflow leaves the exception filter little
// stack; constant-initialized, so no guard of a first use runs inside the filter.
LogLine g_crashLine;

void Begin(LogLine& line) {
  line.Text(g_prefix).Text("+");
  // Seconds() ends in " s"; the prefix's time reads "+0.004s".
  const std::uint64_t ms = (sys::ClockMicroseconds() - g_start + 500) / 1000;
  line.Number(ms / 1000).Text(".");
  const char digits[4] = {static_cast<char>('0' + ms % 1000 / 100),
                          static_cast<char>('0' + ms % 100 / 10), static_cast<char>('0' + ms % 10),
                          '\0'};
  line.Text(digits).Text("s ");
}

void LogRetry(const files::RetryReport& report) {
  LogLine line = NewLine();
  DescribeRetry(report, line);
  Write(line);
}

// Inside the exception filter, which calls this once: one line in g_crashLine, one write. No
// heap, no C runtime formatting.
void LogCrash(const sys::CrashReport& report) {
  g_crashLine.Clear();
  Begin(g_crashLine);
  DescribeCrash(report, g_crashLine);
  Write(g_crashLine);
}

}  // namespace

bool Open(const char* path, const char* program) {
  const sys::AppendFile file = sys::OpenForAppending(path);
  if (file == sys::kNoAppendFile) return false;
  LogLine prefix;
  prefix.Text(program).Text("[").Number(sys::CurrentProcessId()).Text("] ");
  g_prefixSize = prefix.Size() < sizeof g_prefix ? prefix.Size() : sizeof g_prefix - 1;
  for (std::size_t i = 0; i < g_prefixSize; ++i) g_prefix[i] = prefix.Data()[i];
  g_prefix[g_prefixSize] = '\0';
  g_start = sys::ClockMicroseconds();
  g_file = file;
  files::RetryObserver().Set(LogRetry);
  sys::CrashObserver().Set(LogCrash);
  return true;
}

bool OpenFromEnvironment(const char* program) {
  char path[1024];
  if (!sys::ReadEnvironment(kVariable, path, sizeof path)) return false;
  return Open(path, program);
}

bool On() {
  return g_file != sys::kNoAppendFile;
}

LogLine NewLine() {
  LogLine line;
  if (On()) Begin(line);
  return line;
}

void Write(LogLine& line) {
  if (!On()) return;
  line.Finish();
  sys::Append(g_file, line.Data(), static_cast<std::uint32_t>(line.Size()));
}

std::uint64_t Clock() {
  return On() ? sys::ClockMicroseconds() : 0;
}

void DescribeRetry(const files::RetryReport& report, LogLine& line) {
  line.Text("held: ").Text(report.operation).Text(" ").Quoted(report.path).Text(": ");
  line.Error(report.error);
  if (report.delayMs != 0) {
    line.Text("; try ").Number(static_cast<std::uint64_t>(report.retry) + 1).Text(" in ");
    line.Number(report.delayMs).Text(" ms");
  } else {
    line.Text("; gave up after ").Number(static_cast<std::uint64_t>(report.retry));
    line.Text(" tries in ").Number(report.waitedMs).Text(" ms");
  }
}

void DescribeCrash(const sys::CrashReport& report, LogLine& line) {
  line.Text("crash: ").Exception(report.code).Text(" at ");
  line.Hex(reinterpret_cast<std::uintptr_t>(report.address));
  if (report.module != nullptr) {
    const auto base = reinterpret_cast<std::uintptr_t>(report.module);
    line.Text(" in ");
    if (report.modulePath != nullptr && report.modulePath[0] != '\0') {
      line.Quoted(report.modulePath).Text(" ");
    }
    line.Text("(base ").Hex(base).Text(", offset ");
    line.Hex(reinterpret_cast<std::uintptr_t>(report.address) - base, 1).Text(")");
  } else {
    line.Text(" in no module");
  }
  line.Text("; the process ends at once with exit code ").ExitCode(report.exitCode);
}

void CloseForTesting() {
  g_file = sys::kNoAppendFile;
  files::RetryObserver().Set(nullptr);
  sys::CrashObserver().Set(nullptr);
}

}  // namespace pw::runlog
