/*
 * Reads two hexadecimal handle numbers from a command line, then passes buffers through them with
 * loops that repeat a pipe call until the whole count has moved or the pipe gives out.
 */
#include "link/parent_link.h"

#include <cstdio>

#include "platform/system.h"

namespace pw {

bool ParentLink::FromCommandLine(const char* commandLine, ParentLink* link) {
  if (commandLine == nullptr) return false;
  unsigned int readHandle = 0;
  unsigned int writeHandle = 0;
  // "1a4 1b0" gives 420 and 432. Scanning into locals keeps link unchanged when only one number is
  // found.
  if (std::sscanf(commandLine, "%x %x", &readHandle, &writeHandle) != 2) return false;
  link->readHandle_ = readHandle;
  link->writeHandle_ = writeHandle;
  return true;
}

void ParentLink::KeepFromChildProcesses() const {
  sys::KeepFromChildProcesses(readHandle_);
  sys::KeepFromChildProcesses(writeHandle_);
}

std::uint32_t ParentLink::ReceiveExact(void* buffer, std::uint32_t count) const {
  std::uint32_t total = 0;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (total < count) {
    std::uint32_t moved = 0;
    // A successful call that moves zero bytes also ends the loop, which could otherwise spin
    // forever.
    if (!sys::ReadPipe(readHandle_, bytes + total, count - total, &moved) || moved == 0) break;
    total += moved;
  }
  return total;
}

std::uint32_t ParentLink::SendExact(const void* buffer, std::uint32_t count) const {
  std::uint32_t total = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (total < count) {
    std::uint32_t moved = 0;
    if (!sys::WritePipe(writeHandle_, bytes + total, count - total, &moved) || moved == 0) break;
    total += moved;
  }
  return total;
}

}  // namespace pw
