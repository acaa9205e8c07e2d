/*
 * Builds the command lines for the holder program, sets up the bridge's options and keeps the
 * folders and manifest that busy_files.py reads. One event name ties a run together: NewEventName
 * makes it, the holder's command line carries it, and Announcing passes it on in
 * PWAAC_CLOSED_EVENT. WaitUntilHeld and ReleaseHolder add "-held" and "-release" to that name to
 * hear from the holder and to let it go. ReleaseOnRetry does the release from a thread of its own,
 * once the run log shows a retry.
 */
#include "tests/e2e/busy_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace busytest {

namespace {

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string Holder() {
  return Quoted(pwtest::BinDir() + "\\pw_holder.exe");
}

// Static, so the directory is asked for once per process and all cases share it.
std::string Artifacts() {
  static const std::string dir = pwtest::FreshArtifactsDir(kArtifactsVariable);
  return dir;
}

}  // namespace

std::string TagBlock() {
  pwtest::Tags tags;
  tags.texts = {{"Title", "Busy machine"},
                {"AlbumArtist", "Album artist"},
                {"URL", "http://example.invalid/busy"},
                {"Copyright", "(c) 2001"},
                {"EncodedBy", "pipewright"},
                {"Comment", "held for a moment"}};
  return pwtest::TagBlock(tags);
}

// The reference stays valid until the program ends, so a case table may keep its address.
const std::string& ShortTone() {
  static const std::string tone = pwtest::Tone(0.5, 3);
  return tone;
}

// Without an artifacts directory the test is marked failed, yet the caller still gets a usable
// folder.
std::string CaseFolder(const std::string& name) {
  const std::string artifacts = Artifacts();
  if (artifacts.empty()) {
    ADD_FAILURE() << kArtifactsVariable << " is not set";
    return pwtest::MakeTempDir("busy-" + name);
  }
  const std::string dir = artifacts + "\\" + name;
  CreateDirectoryA(dir.c_str(), nullptr);
  for (const std::string& left : pwtest::FolderContents(dir)) {  // an earlier run's files
    const std::string path = dir + "\\" + left;
    // DeleteFileA refuses a read-only file, so the attribute is cleared first.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  }
  if (!pwtest::FolderContents(dir).empty()) ADD_FAILURE() << "cannot empty " << dir;
  return dir;
}

// The PCM is written only on the first call for a pcmName, so one name must stand for the same
// samples throughout. A manifest entry reads, for example, "unmoved
// killed-during-the-copy/killed.m4a long-tone.pcm".
void HandOver(const std::string& kind, const std::string& caseName, const std::string& file,
              const std::string& pcmName, const std::string& pcm) {
  static std::set<std::string> written;
  const std::string artifacts = Artifacts();
  if (artifacts.empty()) return;
  if (written.insert(pcmName).second) {
    ASSERT_TRUE(pwtest::WriteFileBytes(artifacts + "\\" + pcmName, pcm));
  }
  ASSERT_TRUE(pwtest::AddToManifest(artifacts, kind + " " + caseName + "/" + file + " " + pcmName));
}

// The process id separates test programs running side by side, the count separates cases: process
// 312 gets "pw-busy-312-1", then "pw-busy-312-2".
std::string NewEventName() {
  static int count = 0;
  return "pw-busy-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
}

std::string HoldCommand(const std::string& file, const std::string& access,
                        const std::string& share, uint32_t ms, const std::string& event) {
  return Holder() + " hold " + Quoted(file) + " " + access + " " + share + " " +
         std::to_string(ms) + " " + event;
}

std::string HoldUntilReleasedCommand(const std::string& file, const std::string& access,
                                     const std::string& share, const std::string& event) {
  return Holder() + " hold " + Quoted(file) + " " + access + " " + share + " release " + event;
}

std::string HoldNowCommand(const std::string& file, const std::string& access,
                           const std::string& share, const std::string& event) {
  return Holder() + " hold-now " + Quoted(file) + " " + access + " " + share + " " + event;
}

namespace {
// Creates the event or opens the one already there, so either side may come first. It is
// manual-reset: once set it stays set for a later wait, as long as some handle to it is open.
HANDLE NamedEvent(const std::string& name) {
  return CreateEventA(nullptr, TRUE, FALSE, name.c_str());
}
}  // namespace

bool WaitUntilHeld(const std::string& event) {
  HANDLE held = NamedEvent(event + "-held");
  const bool came = held != nullptr && WaitForSingleObject(held, 30000) == WAIT_OBJECT_0;
  if (held != nullptr) CloseHandle(held);
  return came;
}

// A second call for the same event changes nothing, so a test may call it after the watcher has.
void ReleaseHolder(const std::string& event) {
  HANDLE release = NamedEvent(event + "-release");
  if (release == nullptr) return;
  SetEvent(release);
  CloseHandle(release);
}

struct ReleaseOnRetry::State {
  std::string logPath;
  std::string event;
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> seen{false};
  std::thread watcher;
};

ReleaseOnRetry::ReleaseOnRetry(const std::string& logPath, const std::string& event)
    : state_(new State) {
  State* state = state_;
  state->logPath = logPath;
  state->event = event;
  // The log is read again each millisecond until it holds the line: a wait for the bridge's own
  // word, not for a time.
  state->watcher = std::thread([state] {
    // The wait for `stop` is also the pause between two reads.
    while (WaitForSingleObject(state->stop, 1) == WAIT_TIMEOUT) {
      if (pwtest::ReadFileBytes(state->logPath).find(" held: ") != std::string::npos) {
        state->seen = true;
        break;
      }
    }
    // Reached on both ways out of the loop, so the holder is let go even if the line never came.
    ReleaseHolder(state->event);
  });
}

// The watcher uses the state through a bare pointer, so it must be joined before the handle is
// closed and the state deleted.
ReleaseOnRetry::~ReleaseOnRetry() {
  SetEvent(state_->stop);
  state_->watcher.join();
  CloseHandle(state_->stop);
  delete state_;
}

bool ReleaseOnRetry::Seen() const {
  return state_->seen;
}

std::string ReadOnlyCommand(const std::string& file, const std::string& event) {
  return Holder() + " readonly " + Quoted(file) + " " + event;
}

std::string LingerCommand(uint32_t ms) {
  return Holder() + " linger " + std::to_string(ms);
}

pwtest::BridgeOptions Announcing(const std::string& logPath, const std::string& event,
                                 const std::string& pluginOptions) {
  pwtest::BridgeOptions options = pwtest::WithPlugin(logPath, pluginOptions);
  if (!event.empty()) options.env.push_back({"PWAAC_CLOSED_EVENT", event});
  options.timeoutMs = 60000;
  return options;
}

size_t CallsOn(const pwtest::Bridge& bridge, const std::string& function, const std::string& path) {
  return pwtest::TracedNaming(bridge, function, path).size();
}

}  // namespace busytest
