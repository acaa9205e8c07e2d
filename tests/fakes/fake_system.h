// A recording fake of platform/system.h and platform/log_file.h, the system layer of the native
// tests, fuzzers and benchmarks (what answers pw_system and pw_log_file for a program that calls
// pw_use_fakes): scripted pipes, an in-memory registry value and a table of loadable libraries,
// where the fake encoder plug-in (fake_plugin.h) registers its exports, and the run log's
// variable, files and clock. Every call is written to the shared fake log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace pw::fake {

struct SystemFake {
  // Parent to bridge: delivered in pieces (cycled; empty = as much as asked), then ReadFile
  // fails as on a closed pipe. With zeroReadAtEnd the end shows as a successful read of 0 bytes.
  std::string input;
  std::size_t inputPos = 0;
  // Instead of input: a parent that makes its bytes as they are read (for streams of gigabytes).
  // It gives at most count bytes into buffer; 0 is the end of the pipe.
  std::function<std::uint32_t(void* buffer, std::uint32_t count)> inputSource;
  std::vector<std::uint32_t> pieces;
  bool zeroReadAtEnd = false;
  std::uint32_t readCalls = 0;
  std::vector<std::uint32_t> readHandles;

  // Bridge to parent: accepts up to outputLimit bytes, then WriteFile fails.
  std::string output;
  std::size_t outputLimit = std::numeric_limits<std::size_t>::max();
  std::uint32_t writeCalls = 0;
  std::vector<std::uint32_t> writeHandles;

  std::vector<std::uint32_t> keptFromChildProcesses;  // handles whose inheritance was cleared
  std::vector<std::pair<std::string, std::string>> messages;  // text, caption
  bool windowStationVisible = true;  // false: a service's station, where no one sees a box
  std::vector<std::string> removedFiles;
  const char* removedFileAddress = nullptr;  // where the last path handed to RemoveFile was
  std::uint32_t removeError = 0;             // not 0: RemoveFile fails with this error
  // LookAtFile: a scripted answer for a path (the last one stays), else what the real file
  // system says (stat: device, inode, modification time, size), where the native tests and the
  // fake plug-in make their files.
  std::map<std::string, std::vector<sys::FileFacts>> fileFacts;
  std::vector<std::string> lookedAt;

  // HKLM registry: whether the key opens, and the raw bytes of the value (none: missing).
  bool keyExists = true;
  std::optional<std::string> registryValue;
  int openKeys = 0;  // opened minus closed

  // The ANSI code page's lead bytes (none: a single-byte code page such as 1252).
  std::vector<std::pair<std::uint8_t, std::uint8_t>> leadByteRanges;
  void UseCodePage932() { leadByteRanges = {{0x81, 0x9F}, {0xE0, 0xFC}}; }

  std::string currentDirectory = "C:\\start\\";
  bool changeDirectoryFails = false;
  // Loadable libraries by exact path, each with its exports by name. Looked up by the caller's
  // text as it is, with no copy made.
  using Exports = std::map<std::string, void*, std::less<>>;
  std::map<std::string, Exports, std::less<>> libraries;
  std::uint32_t libraryError = 126;  // what OpenLibrary reports for a path not in the table

  // The run log's needs: the environment's variables, the files opened for appending (by path,
  // with every byte appended and the count of appends; a path in unopenable is refused), the
  // clock (it moves clockStepUs at every reading) and the process's id.
  std::map<std::string, std::string> environment;
  std::vector<std::string> unopenable;
  std::map<std::string, std::string> appended;
  std::vector<std::string> appendFiles;  // by handle
  std::uint32_t appendCalls = 0;
  std::uint64_t clockUs = 5000000;
  std::uint64_t clockStepUs = 1000;
  std::uint64_t readPipeUs = 0;  // how long each ReadPipe takes on that clock
  std::uint32_t processId = 4242;
};

SystemFake& System();
void ResetSystem();

}  // namespace pw::fake
