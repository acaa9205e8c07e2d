// One ordered log shared by every fake, so tests can check the order of calls across rooms: the
// pipes and the plug-in's library (fake_system.h), the tag-set library (fake_quillcore.h) and the
// encoder plug-in (fake_plugin.h) each write their calls into it, with their arguments.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pw::fake {

// Whether the fakes record what they are asked. Off, no fake keeps anything that takes memory
// (log entries, lists of handles, lengths, blocks or copies), so a benchmark that counts the heap
// allocations of a run counts only the bridge's own. On after ResetLog.
void SetRecording(bool on);
bool Recording();

// Appends one event made of its parts ("ReadPipe ", 261 gives "ReadPipe 261"); nothing is built
// while recording is off.
void Record(std::string event);
template <typename... Parts>
void Log(const Parts&... parts) {
  if (!Recording()) return;
  std::string event;
  auto append = [&event](const auto& part) {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(part)>>) {
      event += std::to_string(part);
    } else {
      event += part;
    }
  };
  (append(parts), ...);
  Record(std::move(event));
}

std::vector<std::string>& Events();
void ResetLog();

}  // namespace pw::fake
