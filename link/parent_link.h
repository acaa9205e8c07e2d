// The link to the parent: two inherited pipe handles, through which the records of wire/wire.h
// cross.
#pragma once

#include <cstdint>

#include "wire/wire.h"

namespace pw {

class ParentLink {
 public:
  // Scans "%x %x": the read handle, then the write handle. False when the text does not yield
  // two numbers; the handles are not validated.
  static bool FromCommandLine(const char* commandLine, ParentLink* link);

  // Clears the inheritance flag of both handles, so that a process the plug-in starts with
  // handle inheritance holds no copy of them: the parent sees the end of each pipe as soon as
  // the bridge's process has ended. The handles stay open.
  void KeepFromChildProcesses() const;

  // Move exactly count bytes, looping over partial transfers. A smaller result means the pipe
  // failed or was closed; the bytes that did arrive stay in the buffer.
  std::uint32_t ReceiveExact(void* buffer, std::uint32_t count) const;
  std::uint32_t SendExact(const void* buffer, std::uint32_t count) const;

  std::uint32_t readHandle() const { return readHandle_; }
  std::uint32_t writeHandle() const { return writeHandle_; }

 private:
  std::uint32_t readHandle_ = 0;
  std::uint32_t writeHandle_ = 0;
};

}  // namespace pw
