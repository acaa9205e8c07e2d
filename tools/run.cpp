/*
 * Carries out one exchange with a bridge that has already been started, and turns its outcome into
 * pwdrive's exit code, reporting each step on the console and in the run log. Configure and Encode
 * are the ways in. Encode sends the audio and passes on to Finish when the input ends, or to
 * Cancel or LostBridge when the run breaks off. AwaitStatus, AwaitAck and ReportEnd do the waiting
 * for the bridge's answers and its end. Finish and Cancel judge the output file against
 * `request_.before`, which must therefore be taken before the bridge starts.
 */
#include "tools/run.h"

#include <cstdarg>
#include <cstdio>

#include "parent/bridge_process.h"
#include "runlog/run_log.h"
#include "tools/console.h"
#include "tools/plugin_setting.h"
#include "tools/progress.h"
#include "tools/wav_header.h"
#include "wire/wire.h"

namespace pwdrive {

namespace {

using pw::parent::ReadResult;

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string TimeText(DWORD ms) {
  char text[32];
  // %g leaves out needless zeros: 1500 ms gives "1.5 s" and 30000 ms gives "30 s".
  std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
  return text;
}

// The line's text comes as a message does (UTF-8); the log holds it in the ANSI code page, as
// the bridge's lines.
void NoteText(const char* format, va_list args) {
  char text[1024];
  // A longer text is cut to 1023 bytes and still ends in a zero.
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = AnsiOf(text);
  for (char& c : line) {
    // Without the cast, a byte above 0x7F would be negative where char is signed, and accented
    // letters would turn into question marks.
    if (static_cast<unsigned char>(c) < 0x20) c = '?';  // one line, whatever a path holds
  }
  pw::runlog::Write(pw::runlog::NewLine().Text(line.c_str()));
}

// A complaint (standard error) that goes into the run log too.
void Fault(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes in as an argument, not as the format, so a percent sign in a path is
  // printed as it stands.
  Complain("%s", text);
  Note("problem: %s", text);
}

}  // namespace

// False only when the path cannot be put into the ANSI code page. A log that does not open brings
// a warning and true, so the run goes on without it.
bool OpenRunLog(const std::wstring& file, std::string* error) {
  const std::wstring full = FullPath(file);
  bool lossy = false;
  const std::string path = pw::parent::AnsiFromWide(full, CP_ACP, &lossy);
  if (lossy) {
    *error = "the log file " + Shown(full) + " has characters that the ANSI code page " +
             std::to_string(GetACP()) + " cannot hold; the bridge takes ANSI paths only";
    return false;
  }
  // This has to come before the bridge is started, because a child process gets its environment at
  // its creation.
  SetEnvironmentVariableA(pw::runlog::kVariable, path.c_str());
  if (!pw::runlog::Open(path.c_str(), "pwdrive")) {
    Complain(
        "warning: the log file %s cannot be opened (a missing folder, a folder, a read-only "
        "file?): going on without a run log",
        Shown(full).c_str());
  }
  return true;
}

void Note(const char* format, ...) {
  // Without a run log the arguments are not even formatted.
  if (!pw::runlog::On()) return;
  va_list args;
  va_start(args, format);
  NoteText(format, args);
  va_end(args);
}

int NoteEnd(int result) {
  Note("end: exit code %d", result);
  return result;
}

std::string ExitCodeWords(std::uint32_t code) {
  // The signed form shows system codes as negative numbers: 0xC0000005 becomes -1073741819. The
  // hexadecimal form beside it is the one people look up.
  std::string text = std::to_string(static_cast<std::int32_t>(code)) + " (" + Hex32(code) + ")";
  if (code == 0xC0000135) {
    text +=
        ": the system did not start it, a DLL it imports is missing (quillcore.dll belongs "
        "beside it)";
  } else if (code == 0xC0000005) {
    text += ": it crashed (access violation)";
  } else if (code == 0xC000013A) {
    text += ": it was ended by Ctrl+C";
  }
  return text;
}

std::string Run::TimeoutText() const {
  return TimeText(o_.timeoutMs);
}

// Reports why the bridge stopped taking bytes, then how it ended.
int Run::LostBridge(const std::string& when) {
  // A stalled bridge was ended by pwdrive, so its exit code would say nothing about the cause and
  // ReportEnd is passed over.
  if (bridge_.Process().Stalled()) {
    Fault("the bridge stopped reading %s; nothing moved for %s, so pwdrive ended it", when.c_str(),
          TimeoutText().c_str());
    return kExitFailed;
  }
  Fault("the bridge closed its end of the pipe %s", when.c_str());
  return ReportEnd(kExitFailed);
}

// Waits (bounded) for the bridge to end and reports its exit code.
int Run::ReportEnd(int result, const char* waitingFor, DWORD waitMs) {
  // Zero stands for the run's own timeout; Finish passes a longer wait.
  if (waitMs == 0) waitMs = o_.timeoutMs;
  std::uint32_t code = 0;
  if (!bridge_.AwaitExit(waitMs, &code)) {
    Fault("the bridge has not %s within %s; pwdrive ends it", waitingFor, TimeText(waitMs).c_str());
    return kExitFailed;
  }
  Say("bridge exit code: %s\n", ExitCodeWords(code).c_str());
  Note("bridge exit code: %s", ExitCodeWords(code).c_str());
  // A nonzero exit code lowers only a success. A result of kExitCancelled or kExitFailed stays as
  // the caller gave it.
  if (result == kExitDone && code != 0) result = kExitFailed;
  return result;
}

// The status byte, bounded, and given up at `interrupt` (Ctrl+C) when there is one. False when
// the run cannot go on (the result is in *result).
bool Run::AwaitStatus(unsigned char* status, int* result, HANDLE interrupt) {
  switch (bridge_.ReadStatus(o_.timeoutMs, status, interrupt)) {
    case ReadResult::Complete:
      return true;
    case ReadResult::Interrupted:
      *result = Cancel(0, "Ctrl+C");
      return false;
    case ReadResult::Closed:
      // The pipe is closed, so the bridge is ending by itself and its exit code can still tell
      // why; the timeout case below has no such code to wait for.
      Fault("the bridge ended without sending the status byte");
      *result = ReportEnd(kExitFailed);
      return false;
    case ReadResult::TimedOut:
    default:
      Fault("no status byte from the bridge within %s; pwdrive ends it", TimeoutText().c_str());
      bridge_.Process().Kill();
      *result = kExitFailed;
      return false;
  }
}

void Run::SayStatus(unsigned char status) {
  // Every value is noted, even one outside the protocol; the callers go on only with kStatusReady.
  Note("status byte %u received", status);
  if (status == pw::kStatusReady) {
    Say("status byte: 0 (ready: the plug-in is loaded and the encoder is set up)\n");
  } else if (status == pw::kStatusPluginNotLoaded) {
    // What the registry holds, as the bridge reads it: the first thing to look at.
    const std::string found = DescribePluginSetting();
    Say("status byte: 1 (the plug-in did not load: aac.dll is looked for in the folder named by "
        "HKLM\\Software\\ahead\\shared, value AudioPlugIn)\n");
    Say("  %s\n", found.c_str());
    Say("  pwdrive.exe --check looks at the whole install; --log FILE has the bridge write why "
        "it did not load the plug-in\n");
    Note("the registry: %s", found.c_str());
  } else {
    Say("status byte: %u (not a value the bridge sends: 0 ready, 1 not loaded)\n", status);
  }
}

int Run::Configure() {
  if (!bridge_.SendConfigRequest()) return LostBridge("before it took the request");
  Note("request sent: \"Config\" (configuration mode)");
  unsigned char status = 0;
  int result = kExitFailed;
  if (!AwaitStatus(&status, &result, nullptr)) return result;
  SayStatus(status);
  if (status == pw::kStatusReady) Say("the plug-in's settings are open; waiting for the bridge\n");
  // A ready status is not yet success: ReportEnd still turns kExitDone into kExitFailed if the
  // bridge exits with another code than 0.
  return ReportEnd(status == pw::kStatusReady ? kExitDone : kExitFailed);
}

int Run::Encode(AudioInput& input, bool lengthKnown, std::uint64_t length) {
  if (!bridge_.SendRequest(request_.path, request_.tagsFlag, request_.tagBlock)) {
    return LostBridge("before it took the request");
  }
  Note("request sent: output \"%s\", tags flag %u, tag block %u bytes",
       ShownAnsi(request_.path).c_str(), request_.tagsFlag,
       static_cast<unsigned>(request_.tagBlock.size()));
  unsigned char status = 0;
  int result = kExitFailed;
  if (!AwaitStatus(&status, &result, cancel_)) return result;
  SayStatus(status);
  // With any other status no audio is sent and no finish or cancel follows; what remains is to
  // report how the bridge ended.
  if (status != pw::kStatusReady) return ReportEnd(kExitFailed);

  // Reading starts only once the bridge is ready. If it cannot start, the bridge is already
  // waiting for audio and has to be told to cancel.
  if (!input.StartReading(lengthKnown, length)) {
    Fault("cannot start reading the input");
    return Cancel(0, nullptr);
  }
  Progress progress(lengthKnown, length);
  std::uint64_t sent = 0;
  std::uint32_t chunks = 0;
  // The order matters: below, index 0 is taken as Ctrl+C and the other index as the end of the
  // bridge process. Watching the process lets a slow input, such as a quiet pipe, be given up when
  // the bridge is gone.
  HANDLE interrupts[2] = {cancel_, bridge_.Process().Process()};
  for (;;) {
    unsigned char* buffer = nullptr;
    std::uint32_t size = 0;
    DWORD which = 0;
    AudioInput::Next next = input.Wait(interrupts, 2, &which, &buffer, &size);
    if (next == AudioInput::Next::End) break;
    if (next == AudioInput::Next::Failed) {
      progress.Interrupt();
      Fault("reading the input failed after %s bytes: %s; cancelling", WithThousands(sent).c_str(),
            ShownAnsi(input.ReadError()).c_str());
      return Cancel(sent, nullptr);
    }
    if (next == AudioInput::Next::Interrupted) {
      progress.Interrupt();
      if (which == 0) return Cancel(sent, "Ctrl+C");
      return LostBridge("after " + WithThousands(sent) + " bytes of audio");
    }
    // The chunk goes out of the input's own buffer, so Done may be called only after the send has
    // returned. `sent` grows after that too, which keeps a failed chunk out of the byte counts in
    // the messages.
    if (!bridge_.SendChunkInPlace(buffer, size)) {
      progress.Interrupt();
      return LostBridge("after " + WithThousands(sent) + " bytes of audio");
    }
    input.Done();
    sent += size;
    ++chunks;
    progress.Update(sent, false);
  }
  progress.Update(sent, true);
  // A short input is a warning only: what did arrive is finished as usual and the exit code does
  // not change for it.
  if (input.Shortfall() > 0) {
    Fault("warning: the input ended %s bytes before the length its header announced",
          WithThousands(input.Shortfall()).c_str());
  }
  Say("audio sent: %s bytes (%s) in %s\n", WithThousands(sent).c_str(), Seconds(sent).c_str(),
      Counted(chunks, "chunk", "chunks").c_str());
  Note("audio sent: %llu bytes in %s", static_cast<unsigned long long>(sent),
       Counted(chunks, "chunk", "chunks").c_str());
  return Finish(sent);
}

int Run::Finish(std::uint64_t sent) {
  // The finish counts as done only after three things in turn: the acknowledgement, an exit code
  // of 0, and a look at the file itself.
  if (!bridge_.SendFinish()) return LostBridge("before the finish command");
  Note("finish sent");
  if (!AwaitAck("finish")) return kExitFailed;
  // The bridge still writes the extra tags and rewrites the file after the acknowledgement:
  // the rewrite copies the whole file, so the wait grows with it (10 MB a second).
  Say("waiting for the bridge to end: the file is final only then\n");
  // The sum is in milliseconds: 600,000,000 bytes add 60,000, one minute, to the timeout. The cap
  // of 86,400,000, a whole day, keeps the value within a DWORD.
  std::uint64_t budget = o_.timeoutMs + sent / 10000;
  int result = ReportEnd(kExitDone, "ended after its acknowledgement byte",
                         static_cast<DWORD>(budget < 86400000 ? budget : 86400000));
  const std::string shown = ShownAnsi(request_.path);
  if (result != kExitDone) {
    // If pwdrive killed the bridge, ReportEnd has already said that it did not end in time, and a
    // remark on its exit code would mislead.
    if (!bridge_.Process().Killed()) {
      Fault(
          "the bridge did not end with 0 after the finish: the output file %s is not a "
          "finished encode (--log FILE says why)",
          shown.c_str());
    }
    return result;
  }
  // The exit code is the bridge's word; the file is checked all the same, since a bridge, or a
  // plug-in, may leave what was there before.
  const FileIdentity after = Identify(request_.fullPath);
  if (!after.known) {  // not even its attributes can be read: nothing to hold against the bridge
    Say("output file is final: %s\n", shown.c_str());
    Note("output file is final: \"%s\"", shown.c_str());
    return kExitDone;
  }
  // The checks run from no file, to a folder, to an old file, so that each message names the first
  // thing that is wrong.
  if (!after.exists) {
    Fault("the bridge ended with 0 but there is no file at %s", shown.c_str());
    return kExitFailed;
  }
  if (after.folder) {
    Fault("the bridge ended with 0 but %s is a folder", shown.c_str());
    return kExitFailed;
  }
  if (SameUnchangedFile(request_.before, after)) {
    Fault(
        "the bridge ended with 0 but %s is the file that was there before this run, unchanged "
        "(the same file, size and last write): the plug-in wrote no new file (--log FILE says "
        "more)",
        shown.c_str());
    return kExitFailed;
  }
  Say("output file is final: %s (%s bytes)\n", shown.c_str(), WithThousands(after.size).c_str());
  Note("output file is final: \"%s\" (%llu bytes)", shown.c_str(),
       static_cast<unsigned long long>(after.size));
  return kExitDone;
}

// Sends cancel; reason null when an error rather than the user asked for it. Before the status
// byte has come, the cancel waits in the pipe: after status 0 the bridge reads it.
int Run::Cancel(std::uint64_t sent, const char* reason) {
  unsigned char status = 0;
  // Whether the status byte has already been read decides both the wording here and whether it
  // must still be read after the cancel is sent.
  const bool ready = bridge_.StatusRead(&status);
  if (reason && ready) {
    Fault("%s: cancelling after %s bytes (%s) of audio", reason, WithThousands(sent).c_str(),
          Seconds(sent).c_str());
  } else if (reason) {
    Fault("%s: cancelling before the bridge was ready", reason);
  }
  // The cancel goes out before any wait for the status, so a bridge that becomes ready later finds
  // it in the pipe in place of audio.
  if (!bridge_.SendCancel()) return LostBridge("before the cancel command");
  Note("cancel sent (%s)", reason ? reason : "after the problem above");
  if (!ready) {
    int result = kExitFailed;
    // No interrupt is passed, since the Ctrl+C event is a manual-reset one and stays set: it would
    // end this wait at once and lead straight back into Cancel.
    if (!AwaitStatus(&status, &result, nullptr)) return result;
    SayStatus(status);
    // A bridge that did not become ready does not take the cancel, so no acknowledgement is
    // awaited from it.
    if (status != pw::kStatusReady) return ReportEnd(kExitFailed);
  }
  if (!AwaitAck("cancel")) return kExitFailed;
  int result = ReportEnd(kExitCancelled);
  // ReportEnd leaves kExitCancelled alone whatever the exit code, so a different result here means
  // that the bridge did not end in time.
  if (result != kExitCancelled) return result;
  const std::string shown = ShownAnsi(request_.path);
  const FileIdentity after = Identify(request_.fullPath);
  // `known` is tested first, because a file whose attributes cannot be read has not been shown to
  // be gone.
  if (after.known && !after.exists) {
    Say("cancelled: the output file %s was deleted by the bridge\n", shown.c_str());
    Note("cancelled: the output file was deleted by the bridge");
  } else if (SameUnchangedFile(request_.before, after)) {
    Say("cancelled: the file %s that was there before the run is left as it was\n", shown.c_str());
    Note("cancelled: the file that was there before the run is left as it was");
  } else {
    Say("cancelled, but the output file %s is still there\n", shown.c_str());
    Note("cancelled, but the output file \"%s\" is still there", shown.c_str());
  }
  // A cancel that followed an error ends as a failure even when the bridge carried it out
  // properly; only one the user asked for returns kExitCancelled.
  return reason ? kExitCancelled : kExitFailed;
}

bool Run::AwaitAck(const char* after) {
  unsigned char ack = 0;
  switch (bridge_.ReadAcknowledgement(o_.timeoutMs, &ack)) {
    case ReadResult::Complete:
      Note("acknowledgement byte %u received", ack);
      if (ack == pw::kAcknowledgement) {
        Say("acknowledgement byte: 1 (the encoder has ended)\n");
      } else {
        Say("acknowledgement byte: %u (the bridge sends 1)\n", ack);
      }
      // Another value than the expected one is reported but still counts as an answer; the callers
      // go on to judge the run by how the bridge ends.
      return true;
    case ReadResult::Closed:
      Fault("the bridge ended without acknowledging the %s", after);
      // Called for its report alone: the result is dropped because both callers return kExitFailed
      // when this method returns false.
      ReportEnd(kExitFailed);
      return false;
    case ReadResult::TimedOut:
    default:
      Fault("no acknowledgement of the %s within %s; pwdrive ends the bridge", after,
            TimeoutText().c_str());
      bridge_.Process().Kill();
      return false;
  }
}

}  // namespace pwdrive
