// pw_soak.exe [ROUNDS]: a busy machine's runs under Wine, each with files of its own, counted by
// what went wrong. Not part of the test command: a stress run to compare builds side by side
// (it uses only the parent-side library's interface and the harness's oldest helpers, so the same
// source builds against an older tree). It takes pipewright.exe, aac.dll, quillcore.dll and pwdrive.exe from its own folder,
// sets HKLM\Software\ahead\shared\AudioPlugIn as it goes and deletes the key at the end.
//
//   deleted     an older file at the output, held open by a player (reading, sharing reading and
//               deletion, so the plug-in's create fails while its Start succeeds), gone or
//               changed after the run: ended by a cancel, a finish, the parent gone in the
//               audio, a status byte nobody takes, or the library's teardown after the plug-in
//               crashed in its WritePcm
//   planted     a plug-in that loaded although the registry named no full directory: aac.dll
//               lies in the drive's root, the bridge's current folder and a folder of the
//               value's name
//   unplayable  a file left at the output when the parent went away (its pipe closed in the
//               audio, or its read end before the status byte)
//   stranded    a bridge still running 5 s after its parent (pwdrive.exe) was killed at a random
//               moment of its first 600 ms (it starts its bridge within them)
//
// Exit code 0; the figures are printed, one line each.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "parent/bridge_process.h"
#include "parent/protocol.h"
#include "tests/e2e/harness_files.h"
#include "tests/e2e/harness_process.h"
#include "wire/records.h"

namespace {

using pw::parent::BridgeProcess;
using pw::parent::BridgeRun;
using pw::parent::LaunchOptions;
using pw::parent::ReadResult;

std::string g_bin;
std::string g_work;
std::mt19937 g_random(20240601);

using pwtest::BinDir;
using pwtest::ReadFileBytes;
using pwtest::WriteFileBytes;

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void SetRegistry(const char* value) {  // null: no key
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\ahead\\shared");
  if (value == nullptr) return;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\ahead\\shared", 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (std::strcmp(value, "(no value)") != 0) {
    RegSetValueExA(key, "AudioPlugIn", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(std::strlen(value) + 1));
  }
  RegCloseKey(key);
}

LaunchOptions Bridge(const pwtest::Environment& extra = {}) {
  LaunchOptions options;
  options.exe = pw::parent::WideFromAnsi(g_bin + "\\pipewright.exe");
  options.environment = pwtest::EnvironmentBlockWith(extra);
  options.deadlineMs = 30000;
  return options;
}

std::string Tone(double seconds) {
  std::string pcm(static_cast<std::size_t>(seconds * 44100) * 4, '\0');
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>((i * 37) & 0x7F);
  return pcm;
}

// ---- deleted --------------------------------------------------------------------------------

int DeletedRound(int round) {
  const std::string path = g_work + "\\older-" + std::to_string(round) + ".m4a";
  const std::string older = "an older song, round " + std::to_string(round);
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
  if (!WriteFileBytes(path, older)) return 0;
  HANDLE player = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::string tone = Tone(0.05);
  const int how = static_cast<int>(g_random() % 5);
  if (how == 4) {  // the library's teardown after the plug-in crashed
    BridgeRun run;
    if (run.Start(Bridge({{"PWAAC_OPTIONS", "crash-in-write"}})) && run.SendRequest(path, 1, "")) {
      std::uint8_t status = 0;
      run.ReadStatus(30000, &status);
      run.SendChunk(tone.data(), static_cast<std::uint32_t>(tone.size()));
      run.Stop();
    }
  } else {
    BridgeProcess bridge;
    if (bridge.Start(Bridge())) {
      if (how == 3) bridge.CloseOutput();  // a status byte nobody takes
      std::string input = pw::parent::Request(path, 1, "") + pw::parent::PcmCommand(tone);
      if (how == 0) input += pw::parent::CancelCommand();
      if (how == 1) input += pw::parent::FinishCommand();
      bridge.Write(input);
      bridge.CloseInput();  // how 2: the parent gone after the audio
      bridge.WaitForExit(30000);
    }
  }
  if (player != INVALID_HANDLE_VALUE) CloseHandle(player);
  return ReadFileBytes(path) != older ? 1 : 0;
}

// ---- planted --------------------------------------------------------------------------------

int PlantedRound(int round, const std::string& cwd) {
  const char* values[] = {nullptr, "(no value)", "", "pwplant", "\\", "\\pwplant", "%PWBIN%"};
  const char* value = values[round % 7];
  SetRegistry(value);
  const std::string log = g_work + "\\planted.log";
  DeleteFileA(log.c_str());
  LaunchOptions options = Bridge({{"PWAAC_LOG", log}});
  options.workingDir = pw::parent::WideFromAnsi(cwd);
  BridgeRun run;
  std::uint8_t status = 1;
  if (run.Start(options) && run.SendRequest(g_work + "\\planted.m4a", 0, "")) {
    run.ReadStatus(30000, &status);
    if (status == 0) run.SendCancel();
    std::uint32_t code = 0;
    run.AwaitExit(30000, &code);
  }
  return status == 0 || Exists(log) ? 1 : 0;
}

// ---- unplayable -----------------------------------------------------------------------------

int UnplayableRound(int round) {
  const std::string path = g_work + "\\gone-" + std::to_string(round) + ".m4a";
  DeleteFileA(path.c_str());
  BridgeProcess bridge;
  if (!bridge.Start(Bridge())) return 0;
  const bool beforeStatus = round % 2 == 1;
  if (beforeStatus) bridge.CloseOutput();
  const std::string tone = Tone(0.1 + (g_random() % 10) * 0.05);
  std::string input = pw::parent::Request(path, 1, "") + pw::parent::PcmCommand(tone);
  input += pw::parent::U32(0) + pw::parent::U32(4000) + tone.substr(0, g_random() % 4000);
  bridge.Write(input);
  bridge.CloseInput();
  bridge.WaitForExit(30000);
  bridge.Close();
  return Exists(path) ? 1 : 0;
}

// ---- stranded -------------------------------------------------------------------------------

// The bridge pwdrive started, by the id its log names ("bridge started: ... (process N)"); 0
// when it started none.
DWORD BridgeOf(const std::string& log) {
  const std::string text = ReadFileBytes(log);
  const std::size_t at = text.find("(process ");
  return at == std::string::npos ? 0 : std::strtoul(text.c_str() + at + 9, nullptr, 10);
}

void Stranded(int rounds, int* kills, int* withBridge, int* stranded) {
  std::vector<DWORD> parents;
  for (int round = 0; round < rounds; ++round) {
    const std::string log = g_work + "\\stranded-" + std::to_string(round) + ".log";
    DeleteFileA(log.c_str());
    std::string command = "\"" + g_bin + "\\pwdrive.exe\" --log \"" + log +
                          "\" --timeout 20 --tone 3 \"" + g_work + "\\stranded-" +
                          std::to_string(round) + ".m4a\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
      continue;
    }
    Sleep(g_random() % 600);
    TerminateProcess(info.hProcess, 9);
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    ++*kills;
    parents.push_back(info.dwProcessId);
    if (BridgeOf(log) != 0) ++*withBridge;
  }
  Sleep(5000);
  for (DWORD parent : parents) {
    for (std::uint32_t bridge : pwtest::ChildProcesses(parent, "pipewright.exe")) {
      ++*stranded;
      pwtest::KillProcess(bridge);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  g_bin = BinDir();
  char temp[MAX_PATH + 1] = {};
  GetTempPathA(sizeof temp, temp);
  g_work = std::string(temp) + "pw-soak";
  CreateDirectoryA(g_work.c_str(), nullptr);
  const std::string plugin = g_work + "\\plugin";
  CreateDirectoryA(plugin.c_str(), nullptr);
  CopyFileA((g_bin + "\\aac.dll").c_str(), (plugin + "\\aac.dll").c_str(), FALSE);

  SetRegistry(plugin.c_str());
  int deleted = 0;
  for (int round = 0; round < rounds; ++round) deleted += DeletedRound(round);
  std::printf("deleted: %d of %d older files held by a player were deleted or changed\n", deleted,
              rounds);
  int unplayable = 0;
  for (int round = 0; round < rounds; ++round) unplayable += UnplayableRound(round);
  std::printf("unplayable: %d of %d runs whose parent went away left a file at the output\n",
              unplayable, rounds);

  // Planted: aac.dll in the root of the current drive, in the bridge's current folder and in a
  // folder of the value's name in both.
  const std::string cwd = g_work + "\\cwd";
  const std::string root = cwd.substr(0, 3);
  std::vector<std::string> plants;
  for (const std::string& folder : {cwd, cwd + "\\pwplant", root + "pwplant", cwd + "\\%PWBIN%"}) {
    CreateDirectoryA(folder.c_str(), nullptr);
  }
  for (const std::string& dll : {root + "aac.dll", cwd + "\\aac.dll", cwd + "\\pwplant\\aac.dll",
                                 root + "pwplant\\aac.dll", cwd + "\\%PWBIN%\\aac.dll"}) {
    if (CopyFileA((g_bin + "\\aac.dll").c_str(), dll.c_str(), FALSE)) plants.push_back(dll);
  }
  int planted = 0;
  for (int round = 0; round < rounds; ++round) planted += PlantedRound(round, cwd);
  for (const std::string& dll : plants) DeleteFileA(dll.c_str());
  RemoveDirectoryA((root + "pwplant").c_str());
  std::printf("planted: %d of %d runs with no full directory in the registry loaded a plug-in\n",
              planted, rounds);

  SetRegistry(plugin.c_str());
  int kills = 0, withBridge = 0, stranded = 0;
  Stranded(rounds, &kills, &withBridge, &stranded);
  std::printf("stranded: %d bridges still ran 5 s after %d parents were killed (%d had logged "
              "the bridge's start)\n",
              stranded, kills, withBridge);
  SetRegistry(nullptr);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\ahead");
  return 0;
}
