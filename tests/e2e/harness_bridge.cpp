/*
 * Runs one pipewright.exe as a child with a pipe each way and lets a test feed it, read its
 * answers and check how it ended. Start() creates the pipes, builds the command line and
 * environment and launches; sending, receiving and Wait() follow, and RunOnce() does the whole
 * sequence in one call. A duplicate of the bridge's read handle, the probe, is shared by Send(),
 * WaitUntilRead() and UnreadInput() to count the bytes the bridge has not read yet. A bridge that
 * had to be killed fails the running test once, whichever method notices it first.
 */
#include "tests/e2e/harness_bridge.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "parent/bridge_process.h"
#include "tests/e2e/harness_files.h"

namespace pwtest {

namespace {

// Both pipes get the library's quota. Send() never queues more than this for a bridge that has
// ended.
constexpr DWORD kPipeSize = pw::parent::kDefaultPipeBufferSize;
constexpr uint32_t kKilledExitCode = 0xDEADDEADu;

HANDLE H(void* handle) {
  return static_cast<HANDLE>(handle);
}

// The search resumes behind the inserted text, so a replacement that contains the search text is
// not replaced again. The search text must not be empty, or the loop would never end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The sizes are compared first because _strnicmp looks only at the first a.size() characters:
// "Path" equals "PATH", but "PATH" must not equal "PATHEXT".
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// "NAME=value" -> "NAME"; the hidden "=C:=C:\..." entries keep their leading '='.
std::string VariableName(const std::string& entry) {
  // Starting at 1 skips a leading '=': for "=C:=C:\dir" the search finds index 3 and the name is
  // "=C:". An entry without '=' is returned whole.
  size_t equals = entry.find('=', 1);
  return entry.substr(0, equals);
}

// The test's own variables are applied last, so they win over the inherited ones and over the
// changes made here; a test can even set DISPLAY or WINEDEBUG itself.
std::string EnvironmentBlock(const BridgeOptions& options) {
  std::vector<std::string> vars;
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* p = strings; *p != '\0'; p += std::strlen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsA(strings);
  }
  auto drop = [&vars](const std::string& name) {
    vars.erase(
        std::remove_if(vars.begin(), vars.end(),
                       [&name](const std::string& v) { return SameName(VariableName(v), name); }),
        vars.end());
  };
  // No display: MessageBoxA must return at once instead of waiting for a click.
  drop("DISPLAY");
  drop("WAYLAND_DISPLAY");
  if (options.traceCalls) {
    drop("WINEDEBUG");
    vars.push_back("WINEDEBUG=-all,+pid,+relay");
  }
  for (const auto& [name, value] : options.env) {
    drop(name);
    vars.push_back(name + "=" + value);
  }
  std::string block;
  for (const std::string& v : vars) {
    block += v;
    block.push_back('\0');
  }
  // A second zero ends the whole block: "A=1" and "B=2" become A=1\0B=2\0\0.
  block.push_back('\0');
  return block;
}

}  // namespace

Bridge::Bridge() : process_(std::make_unique<pw::parent::BridgeProcess>()) {}

Bridge::~Bridge() {
  // Ends a bridge still running; a kill by the watchdog before that fails the test.
  process_->Close();
  ReportKill();
  CloseProbe();
}

// Shares failureReported_ with Wait(), so one kill is reported once even though the destructor
// asks again.
void Bridge::ReportKill() {
  if (process_->Killed() && !failureReported_) {
    failureReported_ = true;
    ADD_FAILURE() << "pipewright.exe did not end within its deadline of " << timeoutMs_
                  << " ms; killed";
  }
}

// The exchange leaves null behind, so a second call, such as the destructor's after a failed
// Start(), closes nothing twice.
void Bridge::CloseProbe() {
  void* probe = unreadProbe_.exchange(nullptr);
  if (probe != nullptr) CloseHandle(H(probe));
}

bool Bridge::Start(const BridgeOptions& options) {
  if (started_) {
    ADD_FAILURE() << "Bridge::Start called twice";
    return false;
  }
  if (!process_->CreatePipes(kPipeSize)) {
    ADD_FAILURE() << process_->LastError().message;
    return false;
  }
  HANDLE childRead = process_->BridgeReadEnd();
  HANDLE childWrite = process_->BridgeWriteEnd();
  HANDLE probe = nullptr;
  // The duplicate keeps the pipe's read end open in this process, so unread bytes can still be
  // counted after the bridge has ended. It also means that a write to an ended bridge does not
  // fail by itself, which is why Send() checks for that. It is not inheritable, so the bridge does
  // not get it.
  DuplicateHandle(GetCurrentProcess(), childRead, GetCurrentProcess(), &probe, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  unreadProbe_ = probe;

  std::wstring args = process_->HandleArguments();
  if (!options.commandLine.empty()) {
    // A custom command line replaces the library's handle arguments entirely. The closing brace
    // keeps "{read}" from matching inside "{read10}"; the latter gives the handle in decimal, so
    // 0x1C becomes 28.
    std::string text = options.commandLine;
    using pw::parent::HandleText;
    ReplaceAll(text, "{read}", HandleText(childRead, false));
    ReplaceAll(text, "{write}", HandleText(childWrite, false));
    ReplaceAll(text, "{READ}", HandleText(childRead, true));
    ReplaceAll(text, "{WRITE}", HandleText(childWrite, true));
    ReplaceAll(text, "{read10}", std::to_string(reinterpret_cast<uintptr_t>(childRead)));
    ReplaceAll(text, "{write10}", std::to_string(reinterpret_cast<uintptr_t>(childWrite)));
    args = pw::parent::WideFromAnsi(text);
  }
  args += pw::parent::WideFromAnsi(options.commandLineSuffix);

  pw::parent::LaunchOptions launch;
  launch.exe = pw::parent::WideFromAnsi(options.exe.empty() ? BridgePath() : options.exe);
  launch.arguments = args;
  launch.workingDir = pw::parent::WideFromAnsi(options.workingDir);
  launch.environment = EnvironmentBlock(options);
  launch.deadlineMs = options.timeoutMs;
  launch.killExitCode = kKilledExitCode;
  timeoutMs_ = options.timeoutMs;
  trace_.Begin(options.traceCalls);
  if (!process_->Launch(launch)) {
    ADD_FAILURE() << process_->LastError().message;
    process_->Close();
    CloseProbe();
    return false;
  }
  // Set only after a successful launch; until then Wait() returns false and no trace is collected.
  started_ = true;
  return true;
}

bool Bridge::Exited() const {
  return process_->Exited();
}

// False can come after part of the bytes went out, since longer input is written in pieces of at
// most kPipeSize.
bool Bridge::Send(const std::string& bytes) {
  if (bytes.empty()) return process_->Write(bytes);  // whether the write end is open
  size_t sent = 0;
  while (sent < bytes.size()) {
    DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - sent, kPipeSize));
    if (Exited()) {
      // Nothing drains the pipe any more: queue only what fits, never block.
      DWORD queued = 0;
      void* probe = unreadProbe_;
      // With 100 bytes still queued, a piece of kPipeSize - 100 bytes is written; one byte more
      // returns false.
      if (probe == nullptr || !PeekNamedPipe(H(probe), nullptr, 0, nullptr, &queued, nullptr) ||
          queued + piece > kPipeSize) {
        return false;
      }
    }
    if (!process_->Write(bytes.data() + sent, piece)) return false;
    sent += piece;
  }
  return true;
}

bool Bridge::SendInPieces(const std::string& bytes, size_t pieceSize, uint32_t pauseMs) {
  // A step of 0 would never advance the loop.
  if (pieceSize == 0) pieceSize = 1;
  for (size_t at = 0; at < bytes.size(); at += pieceSize) {
    if (at > 0 && pauseMs > 0) Sleep(pauseMs);
    if (!Send(bytes.substr(at, pieceSize))) return false;
  }
  return true;
}

void Bridge::CloseInput() {
  process_->CloseInput();
}

void Bridge::CloseOutput() {
  process_->CloseOutput();
}

std::string Bridge::Receive(size_t count, uint32_t timeoutMs) {
  std::string out;
  process_->Receive(count, timeoutMs, &out);
  return out;
}

std::string Bridge::ReceiveRest(uint32_t timeoutMs) {
  return Receive(static_cast<size_t>(-1), timeoutMs);
}

// True only if the bridge ended in time and was not killed, so an end brought about by the
// watchdog also gives false. On a timeout the flag is set before ReportKill() runs, which keeps
// that call from adding a second failure.
bool Bridge::Wait(uint32_t timeoutMs) {
  if (!started_) return false;
  bool inTime = process_->WaitForExit(timeoutMs);
  if (!inTime) {
    process_->Kill();
    if (!failureReported_) {
      failureReported_ = true;
      ADD_FAILURE() << "pipewright.exe did not end within " << timeoutMs << " ms; killed";
    }
  }
  ReportKill();
  CollectTrace();
  return inTime && !Killed();
}

uint32_t Bridge::ExitCode() const {
  uint32_t code = 0;
  process_->ExitCode(&code);
  return code;
}

uint32_t Bridge::ProcessId() const {
  return process_->ProcessId();
}

bool Bridge::Killed() const {
  return process_->Killed();
}

bool Bridge::WaitUntilRead(uint32_t timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    // Taken before the peek: if the bridge reads its last bytes and ends in between, the peek sees
    // 0 and the answer is still true.
    bool ended = Exited();
    void* probe = unreadProbe_;
    DWORD queued = 0;
    if (probe == nullptr || !PeekNamedPipe(H(probe), nullptr, 0, nullptr, &queued, nullptr)) {
      return false;
    }
    if (queued == 0) return true;
    // The unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    if (ended || GetTickCount() - start >= timeoutMs) return false;
    Sleep(1);
  }
}

// 0 also stands for a missing probe or a failed peek, not just for input read to the end.
uint32_t Bridge::UnreadInput() const {
  void* probe = unreadProbe_;
  DWORD available = 0;
  if (probe == nullptr || !PeekNamedPipe(H(probe), nullptr, 0, nullptr, &available, nullptr)) {
    return 0;
  }
  return available;
}

// Does nothing while the bridge runs, so calls and message boxes should be asked for after it has
// ended.
void Bridge::CollectTrace() const {
  if (started_ && Exited()) trace_.Collect(ProcessId());
}

std::vector<std::string> Bridge::TracedCalls(const std::string& function) const {
  CollectTrace();
  return trace_.Calls(function);
}

std::vector<MessageBoxCall> Bridge::MessageBoxes() const {
  CollectTrace();
  return trace_.MessageBoxes();
}

RunResult RunOnce(const std::string& input, const BridgeOptions& options) {
  RunResult result{false, 0, "", {}};
  Bridge bridge;
  if (!bridge.Start(options)) return result;
  bridge.Send(input);
  bridge.CloseInput();
  // Output is drained before Wait(), because a bridge blocked on a full output pipe could not end.
  result.output = bridge.ReceiveRest(options.timeoutMs);
  result.finished = bridge.Wait(options.timeoutMs);
  // Picks up what was written after the first read gave up at its deadline.
  result.output += bridge.ReceiveRest(0);
  result.exitCode = bridge.ExitCode();
  if (options.traceCalls) result.boxes = bridge.MessageBoxes();
  // Has to be asked before bridge goes out of scope, as its destructor closes the probe.
  result.unreadInput = bridge.UnreadInput();
  return result;
}

// Case is ignored for the needle but not for the function name passed on, and the lines come back
// unchanged. An empty needle matches every line.
std::vector<std::string> TracedWith(const Bridge& bridge, const std::string& function,
                                    const std::string& needle) {
  std::vector<std::string> found;
  const std::string lowerNeedle = Lower(needle);
  for (const std::string& line : bridge.TracedCalls(function)) {
    if (Lower(line).find(lowerNeedle) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::vector<std::string> TracedNaming(const Bridge& bridge, const std::string& function,
                                      const std::string& text) {
  return TracedWith(bridge, function, TraceQuoted(text));
}

}  // namespace pwtest
