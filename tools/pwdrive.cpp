// pwdrive.exe: the reference parent of pipewright.exe. It plays the part of the output plug-in
// that normally starts the bridge: two pipes, the request, the audio in chunks, finish or
// cancel, and a plain report of every answer, with no wait left unbounded; every way out ends
// the run as the parent-side library's teardown does. With --check it encodes nothing and says
// what is wrong with the install.
//
// Its parts: options.h (the command line), request.h (the path and the tag block),
// output_file.h (the output's checks and identity), audio_input.h and wav_header.h (the audio),
// run.h (the exchange and its report), progress.h, bridge_place.h (where the bridge is),
// install_check.h with plugin_setting.h and pe_image.h (--check); the bridge process and the
// exchange itself come from the parent-side library (parent/).
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "parent/protocol.h"
#include "platform/crash.h"
#include "tools/audio_input.h"
#include "tools/bridge_place.h"
#include "tools/console.h"
#include "tools/install_check.h"
#include "tools/options.h"
#include "tools/output_file.h"
#include "tools/paths.h"
#include "tools/plugin_setting.h"
#include "tools/request.h"
#include "tools/run.h"
#include "tools/wav_header.h"

namespace pwdrive {
namespace {

HANDLE g_cancel = nullptr;    // set by Ctrl+C
HANDLE g_finished = nullptr;  // set when the run has been reported

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  SetEvent(g_cancel);
  // A closing console ends the process as soon as this returns: give the cancel the few
  // seconds the system allows.
  if (event == CTRL_CLOSE_EVENT) WaitForSingleObject(g_finished, 4500);
  return TRUE;
}

// The input and, for WAV files, its header; false (refused) with the complaint made.
bool OpenInput(const Options& o, AudioInput* input, bool* lengthKnown, std::uint64_t* length) {
  std::string error;
  if (o.toneSeconds > 0) {
    const auto frames = static_cast<std::uint64_t>(std::llround(o.toneSeconds * 44100.0));
    input->OpenTone(frames);
    *lengthKnown = true;
    *length = frames * 4;
    Say("input: a tone of %d Hz, %g %s (%s frames)\n", AudioInput::kToneHz, o.toneSeconds,
        o.toneSeconds == 1 ? "second" : "seconds", WithThousands(frames).c_str());
    return true;
  }
  const std::string inputName = o.input == L"-" ? "standard input" : Shown(o.input);
  if (!input->Open(o.input, &error)) {
    Complain("%s %s", inputName.c_str(), error.c_str());
    return false;
  }
  if (o.raw) {
    if (input->BeginsWithWavHeader()) {
      Complain(
          "warning: %s begins with a RIFF/WAVE header, which --raw sends to the bridge as "
          "audio; leave out --raw to send only the audio of a WAV file",
          inputName.c_str());
    }
    *lengthKnown = input->IsFile();
    *length = input->Size();
    return true;
  }
  WavAudio wav;
  if (!ReadWavHeader(*input, input->IsFile() ? input->Size() : 0, &wav, &error)) {
    if (!input->ReadError().empty()) {
      Complain("%s cannot be read: %s", inputName.c_str(), ShownAnsi(input->ReadError()).c_str());
    } else {
      Complain(
          "%s is %s; needed: a WAV file with %s (or headerless PCM of that format with "
          "--raw)",
          inputName.c_str(), error.c_str(), kNeededFormat);
    }
    return false;
  }
  for (const std::string& warning : wav.warnings) {
    Complain("warning: %s: %s", inputName.c_str(), warning.c_str());
  }
  *lengthKnown = wav.lengthKnown;
  *length = wav.length;
  return true;
}

int Main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) {
    Complain("cannot read the command line");
    return kExitRefused;
  }
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, &o, &error)) {
    Complain("%s (see --help)", error.c_str());
    return kExitRefused;
  }
  if (o.help) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  if (o.version) {
    Say("%s", VersionText().c_str());
    return kExitDone;
  }
  const std::wstring bridgePath = FullPath(o.bridge.empty() ? DefaultBridge() : o.bridge);
  if (o.check) return CheckInstall(bridgePath, o.bridge.empty());
  if (!o.log.empty() && !OpenRunLog(o.log, &error)) {
    Complain("%s", error.c_str());
    return kExitRefused;
  }
  Note("start: pwdrive %s", PW_VERSION);  // not its command line: that holds the tag texts

  SetConsoleCtrlHandler(nullptr, FALSE);  // a process group of its own gets Ctrl+C as well

  // Everything that can be refused is refused before the bridge starts.
  if (!IsFilePath(bridgePath)) {
    Complain("the bridge was not found at %s%s", Shown(bridgePath).c_str(),
             o.bridge.empty() ? " (name it with --bridge PATH)" : "");
    return kExitRefused;
  }

  Request request;
  if (!BuildPath(o, &request, &error) || (!o.config && !BuildTagBlock(o, &request, &error))) {
    Complain("%s", error.c_str());
    return kExitRefused;
  }
  // What the plug-in will need: a folder that takes the new file.
  if (!o.config && !CheckOutputPlace(request.fullPath, &error)) {
    Complain("%s", error.c_str());
    return kExitRefused;
  }

  AudioInput input;
  bool lengthKnown = false;
  std::uint64_t length = 0;
  if (!o.config && !OpenInput(o, &input, &lengthKnown, &length)) return kExitRefused;

  // Until now Ctrl+C ends pwdrive as it ends any console program (nothing has been started, and
  // a read of a WAV header that has not come cannot be given up); from now on it cancels the run.
  g_cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  // A write the bridge does not take within the timeout ends it, and so does a run given up that
  // does not end within it after its cancel; Ctrl+C at the console is pwdrive's to handle, so
  // the bridge gets a process group of its own.
  if (o.bridge.empty()) LendQuillcore(bridgePath);
  pw::parent::LaunchOptions launch;
  launch.exe = bridgePath;
  launch.creationFlags = CREATE_NEW_PROCESS_GROUP;
  launch.stallLimitMs = o.timeoutMs;
  launch.stopWaitMs = o.timeoutMs;
  pw::parent::BridgeRun bridge;
  // What is at the output now, so that afterwards a file this run did not write is known.
  if (!o.config) request.before = Identify(request.fullPath);
  if (!bridge.Start(launch)) {
    Complain("%s", ShownAnsi(bridge.LastError().message).c_str());
    return kExitFailed;
  }
  const std::string started = Shown(bridge.Process().CommandLine());
  const auto process = static_cast<unsigned long>(bridge.Process().ProcessId());
  Say("bridge started: %s (process %lu)\n", started.c_str(), process);
  Note("bridge started: %s (process %lu)", started.c_str(), process);
  Run run(o, request, bridge, g_cancel);
  if (o.config) {
    Say("request: \"Config\" (configuration mode)\n");
    return run.Configure();
  }
  Say("request: output %s, tags flag %u, tag block %u bytes, tags %s, ANSI code page %u\n",
      ShownAnsi(request.path).c_str(), request.tagsFlag,
      static_cast<unsigned>(request.tagBlock.size()), request.tagSummary.c_str(), GetACP());
  const int result = run.Encode(input, lengthKnown, length);
  bridge.Stop();  // a run that went wrong leaves no unfinished file
  if (bridge.OutputRemoved()) {
    Say("the unfinished output file %s was deleted\n", ShownAnsi(request.path).c_str());
  }
  return result;
}

int Finished(int result) {
  if (g_finished != nullptr) SetEvent(g_finished);
  return NoteEnd(result);
}

}  // namespace
}  // namespace pwdrive

int main() {
  // A crash ends pwdrive at once with the exception's code, with no dialog and no debugger, as it
  // ends the bridge (platform/crash.h).
  pw::sys::EndQuietlyOnCrash();
  return pwdrive::Finished(pwdrive::Main());
}
