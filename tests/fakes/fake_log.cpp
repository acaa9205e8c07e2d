/*
 * Holds the process-wide event list and its recording switch; Record appends whatever the switch
 * says, because Log checks it before building an event.
 */
#include "tests/fakes/fake_log.h"

namespace pw::fake {

namespace {
std::vector<std::string> g_events;
bool g_recording = true;
}  // namespace

void SetRecording(bool on) {
  g_recording = on;
}
bool Recording() {
  return g_recording;
}

void Record(std::string event) {
  g_events.push_back(std::move(event));
}
std::vector<std::string>& Events() {
  return g_events;
}
void ResetLog() {
  g_events.clear();
  g_recording = true;
}

}  // namespace pw::fake
