// Other programs of the test world beside the bridge (the holder program, a crashing program, a
// plug-in's helper process): starting one with variables of its own, waiting for it, its exit
// code, and the processes another process started, such as Wine's debugger. Every process a test
// starts through Program is ended when the Program goes out of scope.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pwtest {

using Environment = std::vector<std::pair<std::string, std::string>>;

// This process's environment with `extra` set (replacing variables of the same names), as the
// ANSI block CreateProcessA takes.
std::string EnvironmentBlockWith(const Environment& extra);

class Program {
 public:
  Program() = default;
  ~Program();  // ends the process if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // commandLine as CreateProcessA takes it, program first; inherits no handle. False (and a
  // test failure) when it could not be started.
  bool Start(const std::string& commandLine, const Environment& env = {});
  bool Wait(uint32_t timeoutMs);  // false while it still runs
  uint32_t ExitCode() const;      // once it has ended
  uint32_t Id() const { return id_; }
  void Kill();

 private:
  void* process_ = nullptr;
  uint32_t id_ = 0;
};

// The processes that the process `parentId` started whose program file is `exeName` (such as
// "winedbg.exe"; any case), by their ids.
std::vector<uint32_t> ChildProcesses(uint32_t parentId, const std::string& exeName);
// Every process of that program file, whoever started it.
std::vector<uint32_t> ProcessesNamed(const std::string& exeName);
bool ProcessRunning(uint32_t id);
// Ends a process that the test world caused to start; false when there is none with that id.
bool KillProcess(uint32_t id);

}  // namespace pwtest
