// Plays the parent for the two Windows-side benchmarks, each bridge run side by side with its
// limit in one run, alternating, medians compared:
//
//  1. Data path: PCM through the pipe, the bridge and the stand-in plug-in set to discard the
//     audio, against a minimal reader that only reads the pipe into a 256,000-byte buffer (the
//     limit). Timed from the status byte (the reader's first byte) to the acknowledgement byte
//     (the reader's last byte, sent when the pipe has ended). A third program reads the records
//     one by one as the protocol asks and hands nothing on: the floor of any bridge.
//  2. Time to ready: from the start of CreateProcess to the status byte, against a minimal
//     program that only answers one byte on the same pipe.
//
//   pw_bench_parent.exe <bin folder> <plug-in folder> [MB per run] [repeats]
//
// The bin folder holds pipewright.exe, pw_min_reader.exe, pw_record_reader.exe, pw_min_answer.exe.
// The plug-in folder (holding aac.dll) goes into HKLM\Software\ahead\shared, value AudioPlugIn;
// PWAAC_OPTIONS=discard,no-hostcheck is set for the children: the plug-in stores nothing and
// leaves the host object alone, so the figures are the bridge's own. Every child is started and
// driven through the parent-side library (parent/) as pwdrive.exe drives the bridge: only its two
// pipe ends inherited, each wait bounded; reads look at the pipe every millisecond.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/wire.h"
#include "parent/bridge_process.h"
#include "parent/protocol.h"
#include "parent/records.h"
#include "plugin/plugin_locator.h"

namespace {

using pw::parent::ReadResult;

constexpr std::uint32_t kChunk = pw::kChunkBufferSize;
constexpr DWORD kWaitMs = 60000;

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void Fail(const char* what) {
  std::printf("bench_parent: %s (error %lu)\n", what, GetLastError());
  std::fflush(stdout);
  std::exit(1);
}

[[noreturn]] void Fail(const std::string& what) {
  std::printf("bench_parent: %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

std::wstring Widen(const std::string& ansi) {
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &out[0], n);
  return out;
}

// One child with the parent's two pipe ends, on the parent-side library; any failure ends the
// benchmark.
struct Child {
  pw::parent::BridgeProcess process;

  void Start(const std::string& exe) {
    pw::parent::LaunchOptions options;
    options.exe = Widen(exe);
    options.pipeBufferSize = 0;  // the system's default, as the bridge's own parent may take
    std::string error;
    if (!process.Start(options, &error)) Fail(error);
  }

  void Send(const std::string& bytes) {
    if (!process.Write(bytes)) Fail("WriteFile to the child");
  }

  // One byte from the child, within kWaitMs.
  char ReceiveByte() {
    std::string byte;
    if (process.Receive(1, kWaitMs, &byte) != ReadResult::Complete) {
      Fail("the child did not answer");
    }
    return byte[0];
  }

  void CloseInput() { process.CloseInput(); }

  std::uint32_t Finish() {
    std::uint32_t code = 0;
    if (!pw::parent::AwaitExit(process, kWaitMs, &code)) Fail("the child did not end in time");
    return code;
  }
};

// The request: discarded, the plug-in writes no file.
const std::string kRequest = pw::parent::Request("bench.m4a", 0, "");

enum class Reader { kBridge, kRecords, kPipe };

// MB/s (10^6 bytes) of PCM through one child.
double DataPath(const std::string& exe, Reader kind, std::uint32_t chunks) {
  static const std::string kRecord = [] {
    std::string pcm(kChunk, '\0');
    for (std::uint32_t i = 0; i < kChunk; ++i) pcm[i] = static_cast<char>(i * 7);
    return pw::parent::PcmCommand(pcm);
  }();
  Child child;
  child.Start(exe);
  child.Send(kRequest);
  if (child.ReceiveByte() != pw::kStatusReady) {
    Fail("the bridge did not report ready (status byte 1)");
  }
  const double start = Now();
  for (std::uint32_t i = 0; i < chunks; ++i) child.Send(kRecord);
  child.Send(pw::parent::FinishCommand());
  if (kind == Reader::kPipe) child.CloseInput();  // it reads to the end of the pipe
  // The minimal reader answers its last byte as it answered its first.
  const char last = kind == Reader::kPipe ? pw::kStatusReady : pw::kAcknowledgement;
  if (child.ReceiveByte() != last) Fail("no acknowledgement byte");
  const double seconds = Now() - start;
  if (child.Finish() != 0) Fail("a data path child did not exit with 0");
  return static_cast<double>(chunks) * kChunk / 1e6 / seconds;
}

// Milliseconds from process start to the first byte.
double TimeToReady(const std::string& exe, bool isBridge) {
  const double start = Now();
  Child child;
  child.Start(exe);
  child.Send(kRequest);
  if (child.ReceiveByte() != pw::kStatusReady) Fail("no ready byte");
  const double ms = (Now() - start) * 1000;
  if (isBridge) {
    child.Send(pw::parent::FinishCommand());
    child.ReceiveByte();
  }
  if (child.Finish() != 0) Fail("a child did not exit with 0");
  return ms;
}

void SetPluginDirectory(const std::string& dir) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, pw::PluginLocator::kRegistryKey, 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    Fail("RegCreateKeyEx");
  }
  if (RegSetValueExA(key, pw::PluginLocator::kRegistryValue, 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(dir.c_str()),
                     static_cast<DWORD>(dir.size() + 1)) != ERROR_SUCCESS) {
    Fail("RegSetValueEx");
  }
  RegCloseKey(key);
}

void Report(const char* name, const char* unit, const std::vector<double>& bridge,
            const std::vector<double>& limit, const char* limitName) {
  auto [bMin, bMax] = std::minmax_element(bridge.begin(), bridge.end());
  auto [lMin, lMax] = std::minmax_element(limit.begin(), limit.end());
  std::printf(
      "%s: bridge %.1f %s (runs %.1f to %.1f), %s %.1f %s (runs %.1f to %.1f), ratio %.3f\n", name,
      Median(bridge), unit, *bMin, *bMax, limitName, Median(limit), unit, *lMin, *lMax,
      Median(bridge) / Median(limit));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: pw_bench_parent <bin folder> <plug-in folder> [MB per run] [repeats]\n");
    return 2;
  }
  const std::string bin = argv[1];
  const std::string bridge = bin + "\\pipewright.exe";
  const std::string reader = bin + "\\pw_min_reader.exe";
  const std::string records = bin + "\\pw_record_reader.exe";
  const std::string answerer = bin + "\\pw_min_answer.exe";
  const double megabytes = argc > 3 ? std::atof(argv[3]) : 256;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 7;
  const auto chunks = static_cast<std::uint32_t>(megabytes * 1e6 / kChunk);
  SetPluginDirectory(argv[2]);
  SetEnvironmentVariableA("PWAAC_OPTIONS", "discard,no-hostcheck");

  // Warm-up: the first start of each program fills the caches.
  TimeToReady(bridge, true);
  TimeToReady(answerer, false);
  DataPath(reader, Reader::kPipe, 4);
  DataPath(records, Reader::kRecords, 4);

  std::vector<double> bridgeRate;
  std::vector<double> readerRate;
  std::vector<double> recordRate;
  for (int i = 0; i < repeats; ++i) {
    bridgeRate.push_back(DataPath(bridge, Reader::kBridge, chunks));
    readerRate.push_back(DataPath(reader, Reader::kPipe, chunks));
    recordRate.push_back(DataPath(records, Reader::kRecords, chunks));
  }
  std::printf("data path: %u chunks of 256,000 bytes (%.1f MB) per run, %d runs each\n", chunks,
              chunks * static_cast<double>(kChunk) / 1e6, repeats);
  Report("data path", "MB/s", bridgeRate, readerRate, "minimal reader");
  Report("data path", "MB/s", bridgeRate, recordRate, "record-by-record reader");
  const double dataRatio = Median(bridgeRate) / Median(readerRate);
  std::printf("goal data path: at least 0.97 of the limit (%.3f): %s\n", dataRatio,
              dataRatio >= 0.97 ? "met" : "MISSED");

  std::vector<double> bridgeReady;
  std::vector<double> answerReady;
  const int readyRepeats = repeats * 5;
  for (int i = 0; i < readyRepeats; ++i) {
    bridgeReady.push_back(TimeToReady(bridge, true));
    answerReady.push_back(TimeToReady(answerer, false));
  }
  std::printf("time to ready: %d runs each\n", readyRepeats);
  Report("time to ready", "ms", bridgeReady, answerReady, "one-byte answerer");
  const double readyRatio = Median(bridgeReady) / Median(answerReady);
  std::printf("goal time to ready: at most 1.2 times the limit (%.3f): %s\n", readyRatio,
              readyRatio <= 1.2 ? "met" : "MISSED");
  std::fflush(stdout);
  return 0;
}
