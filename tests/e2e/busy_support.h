// What the busy-machine tests share (busy_*_test.cpp, one program, busy_tests): the holder
// program (pw_holder.exe) and the moment it takes the file, an encode with the five extra items,
// and the folders and checks for busy_files.py.
#pragma once

#include <cstdint>
#include <string>

#include "tests/e2e/harness.h"

namespace busytest {

constexpr char kArtifactsVariable[] = "PW_BUSY_ARTIFACTS";

// The tags of every encode here: a title for the plug-in, and the five extra items.
std::string TagBlock();
// The audio of every short encode here, and its name among the artifacts ("tone.pcm").
const std::string& ShortTone();
constexpr char kShortToneName[] = "tone.pcm";

// A fresh folder for one case's output, inside the artifacts folder, so that busy_files.py can
// read the file where the bridge left it: "<artifacts>\<name>".
std::string CaseFolder(const std::string& name);
// Records a check of <case>\<file> for busy_files.py (the manifest line "<kind> <case>/<file>
// <pcm>"), and writes the audio it must decode to as <pcm> once.
void HandOver(const std::string& kind, const std::string& caseName, const std::string& file,
              const std::string& pcmName, const std::string& pcm);

// A name for the event pair of one run: the stand-in plug-in sets it the moment it has closed the
// output (PWAAC_CLOSED_EVENT) and waits for "<name>-held", which the holder sets.
std::string NewEventName();
// The holder program's command line (tests/e2e/holder.cpp).
std::string HoldCommand(const std::string& file, const std::string& access,
                        const std::string& share, uint32_t ms, const std::string& event);
// The same holder keeping the file until ReleaseHolder(event) instead of for a fixed time.
std::string HoldUntilReleasedCommand(const std::string& file, const std::string& access,
                                     const std::string& share, const std::string& event);
// A holder that opens the file at once, as a player holds what it plays, and keeps it until
// ReleaseHolder(event); WaitUntilHeld(event) returns once it holds it.
std::string HoldNowCommand(const std::string& file, const std::string& access,
                           const std::string& share, const std::string& event);
bool WaitUntilHeld(const std::string& event);
void ReleaseHolder(const std::string& event);

// Lets the holder of `event` go once the run log at logPath has a line of the bridge meeting it
// ("held: ..."), or when this object ends: the holder keeps the file exactly until the bridge
// has been seen retrying, however busy the machine, and the bridge's bound of about two seconds
// is all the time left for the rest.
class ReleaseOnRetry {
 public:
  ReleaseOnRetry(const std::string& logPath, const std::string& event);
  ~ReleaseOnRetry();
  ReleaseOnRetry(const ReleaseOnRetry&) = delete;
  ReleaseOnRetry& operator=(const ReleaseOnRetry&) = delete;
  bool Seen() const;  // after the end: whether the line came

 private:
  struct State;
  State* state_;
};

std::string ReadOnlyCommand(const std::string& file, const std::string& event);
std::string LingerCommand(uint32_t ms);

// The options of a bridge whose plug-in logs to logPath and announces the closed file under
// `event` (none when empty).
pwtest::BridgeOptions Announcing(const std::string& logPath, const std::string& event,
                                 const std::string& pluginOptions = "");

// How many traced calls of `function` the bridge (or its plug-in) made on exactly `path`.
size_t CallsOn(const pwtest::Bridge& bridge, const std::string& function, const std::string& path);

}  // namespace busytest
