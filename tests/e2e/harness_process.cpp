/*
 * Starts, waits for and ends helper programs, and finds processes by program name or parent. A
 * Program keeps its process handle from Start() to its destructor, so the exit code stays readable
 * after the process has ended; the destructor kills first and closes the handle last, because
 * Kill() needs it. ProcessRunning() and KillProcess() take an id instead and open a handle of
 * their own for each call.
 */
#include "tests/e2e/harness_process.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>

namespace pwtest {

namespace {

std::string NameOf(const std::string& entry) {
  return entry.substr(0, entry.find('=', 1));  // "=C:=C:\..." keeps its leading '='
}

// Windows ignores case in variable and file names. The sizes are compared first, since the bounded
// comparison alone would take "PATH" for the start of "PATHEXT".
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

std::string EnvironmentBlockWith(const Environment& extra) {
  std::vector<std::string> vars;
  if (char* strings = GetEnvironmentStringsA()) {
    // The block is a run of zero-terminated strings closed by an empty one, so each step goes past
    // one string and its zero.
    for (const char* p = strings; *p != '\0'; p += std::strlen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsA(strings);
  }
  for (const auto& [name, value] : extra) {
    // Old entries go before the new one is added, so a "Path" is replaced by "PATH" and a later
    // pair in `extra` wins over an earlier one of the same name.
    vars.erase(std::remove_if(vars.begin(), vars.end(),
                              [&](const std::string& v) { return SameText(NameOf(v), name); }),
               vars.end());
    vars.push_back(name + "=" + value);
  }
  // Two variables become "A=1\0B=2\0\0". The zeros are added as one-character strings because a
  // "\0" literal would append nothing.
  std::string block;
  for (const std::string& v : vars) block += v + std::string(1, '\0');
  return block + std::string(1, '\0');
}

Program::~Program() {
  Kill();
  if (process_ != nullptr) CloseHandle(static_cast<HANDLE>(process_));
}

bool Program::Start(const std::string& commandLine, const Environment& env) {
  // CreateProcessA takes a writable buffer for the command line, hence the copy.
  std::string line = commandLine;
  std::string block = EnvironmentBlockWith(env);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, &block[0], nullptr, &startup,
                      &info)) {
    ADD_FAILURE() << "cannot start " << commandLine << " (error " << GetLastError() << ")";
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  id_ = info.dwProcessId;
  return true;
}

bool Program::Wait(uint32_t timeoutMs) {
  return process_ != nullptr &&
         WaitForSingleObject(static_cast<HANDLE>(process_), timeoutMs) == WAIT_OBJECT_0;
}

uint32_t Program::ExitCode() const {
  // Stays 0 when nothing was started; a process still running reads as STILL_ACTIVE (259), so
  // Wait() has to succeed first.
  DWORD code = 0;
  if (process_ != nullptr) GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
  return code;
}

void Program::Kill() {
  // A process that has already ended is left alone and keeps its own exit code.
  if (process_ == nullptr || Wait(0)) return;
  TerminateProcess(static_cast<HANDLE>(process_), 0xDEADDEADu);
  // TerminateProcess only requests the end, so this waits until the process is really gone.
  Wait(10000);
}

namespace {

// The processes of that program file, of the one parent or (anyParent) of any.
std::vector<uint32_t> Processes(bool anyParent, uint32_t parentId, const std::string& exeName) {
  std::vector<uint32_t> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32 entry = {};
  // Process32First fails unless dwSize is set.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    std::string name = entry.szExeFile;
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    name = name.substr(name.find_last_of("\\/") + 1);
    if ((anyParent || entry.th32ParentProcessID == parentId) && SameText(name, exeName))
      found.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

std::vector<uint32_t> ChildProcesses(uint32_t parentId, const std::string& exeName) {
  return Processes(false, parentId, exeName);
}

std::vector<uint32_t> ProcessesNamed(const std::string& exeName) {
  return Processes(true, 0, exeName);
}

bool ProcessRunning(uint32_t id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return false;
  // Opening the process proves nothing yet, since an ended one can still be opened while someone
  // holds a handle to it; only the wait tells.
  bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

bool KillProcess(uint32_t id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return false;
  TerminateProcess(process, 0xDEADDEADu);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
  return true;
}

}  // namespace pwtest
