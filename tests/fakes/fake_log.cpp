#include "tests/fakes/fake_log.h"

namespace pw::fake {

namespace {
std::vector<std::string> g_events;
}

void Log(const std::string& event) {
  g_events.push_back(event);
}
std::vector<std::string>& Events() {
  return g_events;
}
void ResetLog() {
  g_events.clear();
}

}  // namespace pw::fake
