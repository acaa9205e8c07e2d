// pwdrive.exe: the reference parent of pipewright.exe. It plays the part of the output plug-in
// that normally starts the bridge: two pipes, the request, the audio in chunks, finish or
// cancel, and a plain report of every answer, with no wait left unbounded; every way out ends
// the run as the parent-side library's teardown does.
//
// Its parts: options.h (the command line), request.h (the path and the tag block),
// audio_input.h and wav_header.h (the audio), run.h (the exchange and its report), progress.h;
// the bridge process and the exchange itself come from the parent-side library (parent/).
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "parent/protocol.h"
#include "tools/audio_input.h"
#include "tools/console.h"
#include "tools/options.h"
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

// The folder of a path, with its last separator; empty for a bare name.
std::wstring FolderOf(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder pwdrive.exe lives in.
std::wstring OwnFolder() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
    if (n == 0) return std::wstring();
    if (n < self.size()) {
      self.resize(n);
      return FolderOf(self);
    }
    self.resize(self.size() * 2);
  }
}

// pipewright.exe beside pwdrive.exe, else in the folder above it: a release archive unpacks
// pwdrive.exe into kit\ and the bridge beside that folder.
std::wstring DefaultBridge() {
  const std::wstring own = OwnFolder();
  const std::wstring beside = own + L"pipewright.exe";
  if (own.empty() || IsFile(beside)) return beside;
  const std::wstring above = FolderOf(own.substr(0, own.size() - 1)) + L"pipewright.exe";
  return IsFile(above) ? above : beside;
}

// The default bridge, when it has no quillcore.dll beside it (the release archive's, with the
// stand-in in kit\), finds the one beside pwdrive.exe: that folder goes first on the PATH the
// bridge inherits. Windows looks beside the program first, so a bridge installed beside the
// host's library keeps it; a bridge named with --bridge is started as it is, so that a missing
// library shows.
void LendQuillcore(const std::wstring& bridgePath) {
  const std::wstring own = OwnFolder();
  if (own.empty() || IsFile(FolderOf(bridgePath) + L"quillcore.dll") ||
      !IsFile(own + L"quillcore.dll")) {
    return;
  }
  std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  if (!path.empty()) {
    path.resize(GetEnvironmentVariableW(L"PATH", &path[0], static_cast<DWORD>(path.size())));
  }
  std::wstring folder = own.substr(0, own.size() - 1);
  SetEnvironmentVariableW(L"PATH", (folder + (path.empty() ? L"" : L";") + path).c_str());
  Say("no quillcore.dll beside the bridge: it uses the one in %s\n", Shown(folder).c_str());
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
  if (!o.log.empty() && !OpenRunLog(o.log, &error)) {
    Complain("%s", error.c_str());
    return kExitRefused;
  }
  Note("start: pwdrive %s", PW_VERSION);  // not its command line: that holds the tag texts

  g_cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(nullptr, FALSE);  // a process group of its own gets Ctrl+C as well
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  // Everything that can be refused is refused before the bridge starts.
  std::wstring bridgePath = FullPath(o.bridge.empty() ? DefaultBridge() : o.bridge);
  DWORD attributes = GetFileAttributesW(bridgePath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    Complain("the bridge was not found at %s%s", Shown(bridgePath).c_str(),
             o.bridge.empty() ? " (name it with --bridge PATH)" : "");
    return kExitRefused;
  }

  Request request;
  if (!BuildPath(o, &request, &error) || (!o.config && !BuildTagBlock(o, &request, &error))) {
    Complain("%s", error.c_str());
    return kExitRefused;
  }

  AudioInput input;
  bool lengthKnown = false;
  std::uint64_t length = 0;
  if (o.toneSeconds > 0) {
    const auto frames = static_cast<std::uint64_t>(std::llround(o.toneSeconds * 44100.0));
    input.OpenTone(frames);
    lengthKnown = true;
    length = frames * 4;
    Say("input: a tone of %d Hz, %g seconds (%s frames)\n", AudioInput::kToneHz, o.toneSeconds,
        WithThousands(frames).c_str());
  } else if (!o.config) {
    std::string inputName = o.input == L"-" ? "standard input" : Shown(o.input);
    if (!input.Open(o.input, &error)) {
      Complain("%s %s", inputName.c_str(), error.c_str());
      return kExitRefused;
    }
    if (o.raw) {
      lengthKnown = input.IsFile();
      length = input.Size();
    } else {
      WavAudio wav;
      if (!ReadWavHeader(input, input.IsFile() ? input.Size() : 0, &wav, &error)) {
        if (!input.ReadError().empty()) {
          Complain("%s cannot be read: %s", inputName.c_str(), input.ReadError().c_str());
        } else {
          Complain(
              "%s is %s; needed: a WAV file with %s (or headerless PCM of that format with "
              "--raw)",
              inputName.c_str(), error.c_str(), kNeededFormat);
        }
        return kExitRefused;
      }
      for (const std::string& warning : wav.warnings) {
        Complain("warning: %s: %s", inputName.c_str(), warning.c_str());
      }
      lengthKnown = wav.lengthKnown;
      length = wav.length;
    }
  }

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
  if (!bridge.Start(launch)) {
    Complain("%s", bridge.LastError().message.c_str());
    return kExitFailed;
  }
  Say("bridge started: %s (process %lu)\n", Shown(bridge.Process().CommandLine()).c_str(),
      static_cast<unsigned long>(bridge.Process().ProcessId()));
  Note("bridge started: %s (process %lu)", Shown(bridge.Process().CommandLine()).c_str(),
       static_cast<unsigned long>(bridge.Process().ProcessId()));
  Run run(o, request, bridge, g_cancel);
  if (o.config) {
    Say("request: \"Config\" (configuration mode)\n");
    return run.Configure();
  }
  Say("request: output %s, tags flag %u, tag block %u bytes, tags %s, ANSI code page %u\n",
      request.path.c_str(), request.tagsFlag, static_cast<unsigned>(request.tagBlock.size()),
      request.tagSummary.c_str(), GetACP());
  const int result = run.Encode(input, lengthKnown, length);
  bridge.Stop();  // a run that went wrong leaves no unfinished file
  if (bridge.OutputRemoved()) {
    Say("the unfinished output file %s was deleted\n", request.path.c_str());
  }
  return result;
}

}  // namespace
}  // namespace pwdrive

int main() {
  return pwdrive::NoteEnd(pwdrive::Main());
}
