// Plays the parent for the three Windows-side benchmarks. Each compares the bridge with the floor
// any bridge must meet, both measured side by side in this one run, interleaved (the machine is
// shared and noisy): throughput as the median of the ratios of the runs made next to each other,
// in one round; times as the median.
//
//  1. Data path (MB/s): PCM through the pipe, the bridge and the stand-in plug-in set to discard
//     the audio, timed from the status byte to the acknowledgement byte. The floor is the
//     record-by-record reader (pw_record_reader.exe): the same reads, each record exactly as the
//     protocol asks, and no plug-in. Also shown: the drain reader (pw_min_reader.exe), which reads
//     the pipe in large reads, so that the cost of exact reads under Wine stays visible. The
//     bridge runs once more with its run log on (PIPEWRIGHT_LOG), measured against itself with
//     the log off: the audio is only counted while it streams, so the log must cost nothing
//     there.
//  2. Time to ready (ms): from CreateProcess to the status byte. The floor (pw_ready_floor.exe)
//     makes exactly the loads any bridge must make first: the tag-set library, the registry value,
//     the current directory, the plug-in and its two exports. Also shown: a program that only
//     answers one byte (pw_min_answer.exe).
//  3. Tag step (ms): the bridge's own, from the acknowledgement byte to its exit, on a file with
//     the movie box last that the stand-in plug-in has just written. The floor, on the same file
//     freshly written by the same kind of run without tags: the flush of that file, which any
//     durable rewrite must pay, then one copy beside it through a 1 MiB buffer, flushed and
//     renamed over it. Both parts are printed.
//
//   pw_bench_parent.exe <bin folder> <plug-in folder> <work folder> [data MB] [repeats] [tag MB]
//
// The bin folder holds pipewright.exe and the floors. The plug-in folder (holding aac.dll) goes
// into HKLM\Software\ahead\shared, value AudioPlugIn. The plug-in leaves the host object alone
// (no-hostcheck) and, but for the tag step, stores nothing (discard), so the figures are the
// bridge's own. Every child is started and driven through the parent-side library's raw level
// (parent/bridge_process.h; the floors answer as no bridge does), with the pipes pwdrive.exe
// makes: only the child's two ends inherited, each wait bounded.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/report.h"
#include "parent/bridge_process.h"
#include "parent/tag_block.h"
#include "plugin/plugin_locator.h"
#include "wire/records.h"
#include "wire/wire.h"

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

// One child with the parent's two pipe ends, on the parent-side library; any failure ends the
// benchmark.
struct Child {
  pw::parent::BridgeProcess process;

  void Start(const std::string& exe) {
    pw::parent::LaunchOptions options;
    options.exe = pw::parent::WideFromAnsi(exe);
    options.pipeBufferSize = pw::parent::kDefaultPipeBufferSize;  // as pwdrive.exe makes them
    options.killWaitMs = kWaitMs;
    if (!process.Start(options)) Fail(process.LastError().message);
  }

  void Send(const std::string& bytes) {
    if (!process.Write(bytes)) Fail(process.LastError().message);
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
    process.CloseInput();
    if (!process.WaitForExit(kWaitMs) || !process.ExitCode(&code)) {
      Fail("the child did not end in time");
    }
    return code;
  }
};

using pw::bench::Fastest;
using pw::bench::Goal;
using pw::bench::Median;

// The request: discarded, the plug-in writes no file. The bridge then ends a finish with -1,
// since it made no file; the floors end with 0.
const std::string kRequest = pw::parent::Request("bench.m4a", 0, "");
constexpr std::uint32_t kBridgeExitWithoutFile = pw::parent::kExitCodeFailure;

// One data command of a full buffer; the bytes are not zeros, so no copy can skip them.
const std::string& FullChunk() {
  static const std::string record = [] {
    std::string pcm(kChunk, '\0');
    for (std::uint32_t i = 0; i < kChunk; ++i) pcm[i] = static_cast<char>(i * 7 + (i >> 9));
    return pw::parent::PcmCommand(pcm);
  }();
  return record;
}

enum class Reader { kBridge, kRecords, kDrain };

// The run log of the bridges started while it is set (PIPEWRIGHT_LOG); null: off.
void SetRunLog(const char* path) {
  SetEnvironmentVariableA("PIPEWRIGHT_LOG", path);
}

// MB/s (10^6 bytes) of PCM through one child.
double DataPath(const std::string& exe, Reader kind, std::uint32_t chunks) {
  Child child;
  child.Start(exe);
  child.Send(kRequest);
  if (child.ReceiveByte() != pw::kStatusReady) {
    Fail("the bridge did not report ready (status byte 1)");
  }
  const double start = Now();
  for (std::uint32_t i = 0; i < chunks; ++i) child.Send(FullChunk());
  child.Send(pw::parent::FinishCommand());
  if (kind == Reader::kDrain) child.CloseInput();  // it reads to the end of the pipe
  // The drain reader answers its last byte as it answered its first.
  const char last = kind == Reader::kDrain ? pw::kStatusReady : pw::kAcknowledgement;
  if (child.ReceiveByte() != last) Fail("no acknowledgement byte");
  const double seconds = Now() - start;
  const std::uint32_t expected = kind == Reader::kBridge ? kBridgeExitWithoutFile : 0;
  if (child.Finish() != expected) Fail("a data path child did not end as it should");
  return static_cast<double>(chunks) * kChunk / 1e6 / seconds;
}

// Milliseconds from process start to the first byte. The bridge is then finished; the floors end
// by themselves.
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
  if (child.Finish() != (isBridge ? kBridgeExitWithoutFile : 0)) {
    Fail("a child did not end as it should");
  }
  return ms;
}

// The five extra items, in the stand-in tag-set library's serialized form.
std::string ExtraItemsBlock() {
  pw::parent::TagBlock block;
  block.Text(pw::tagkey::kAlbumArtist, "Various Artists");
  block.Text(pw::tagkey::kUrl, "http://example.invalid/album");
  block.Text(pw::tagkey::kCopyright, "(c) 2001 Label");
  block.Text(pw::tagkey::kEncodedBy, "pipewright");
  block.Text(pw::tagkey::kComment, "recording, take 3");
  return block.Bytes();
}

// One encode of `chunks` full buffers into `path` by the bridge and the stand-in plug-in, which
// stores the audio with the movie box last; the milliseconds from the acknowledgement byte to the
// bridge's exit. With tags that is the bridge's tag step; without, its exit alone.
double Encode(const std::string& bridge, const std::string& path, std::uint32_t chunks, bool tags) {
  Child child;
  child.Start(bridge);
  child.Send(pw::parent::Request(path, tags ? 1 : 0, ExtraItemsBlock()));
  if (child.ReceiveByte() != pw::kStatusReady) Fail("the bridge did not report ready");
  for (std::uint32_t i = 0; i < chunks; ++i) child.Send(FullChunk());
  child.Send(pw::parent::FinishCommand());
  if (child.ReceiveByte() != pw::kAcknowledgement) Fail("no acknowledgement byte");
  const double acknowledged = Now();
  if (child.Finish() != 0) Fail("the bridge did not exit with 0");
  return (Now() - acknowledged) * 1000;
}

struct FloorParts {
  double flushMs;
  double copyMs;
};

// The floor of a durable rewrite of the file: flush it, copy it beside itself through 1 MiB,
// flush the copy and rename it over the file.
FloorParts DurableCopy(const std::string& path) {
  static std::vector<char> buffer(1u << 20);
  const std::string temp = path + ".copy.tmp";
  const double start = Now();
  HANDLE source = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (source == INVALID_HANDLE_VALUE) Fail("cannot open the encoded file");
  if (!FlushFileBuffers(source)) Fail("FlushFileBuffers of the encoded file");
  const double flushed = Now();
  HANDLE copy = CreateFileA(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (copy == INVALID_HANDLE_VALUE) Fail("cannot create the copy");
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      Fail("ReadFile of the encoded file");
    }
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(copy, buffer.data(), got, &put, nullptr) || put != got) Fail("WriteFile");
  }
  if (!FlushFileBuffers(copy)) Fail("FlushFileBuffers of the copy");
  CloseHandle(copy);
  CloseHandle(source);
  if (!MoveFileExA(temp.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail("MoveFileEx of the copy");
  }
  return {(flushed - start) * 1000, (Now() - flushed) * 1000};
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

void PrintRuns(const char* name, const char* unit, std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  std::printf("  %-26s %d runs, median %.1f %s:", name, static_cast<int>(runs.size()), Median(runs),
              unit);
  for (double run : runs) std::printf(" %.1f", run);
  std::printf("\n");
}

void SetPluginOptions(const char* options) {
  SetEnvironmentVariableA("PWAAC_OPTIONS", options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf(
        "usage: pw_bench_parent <bin folder> <plug-in folder> <work folder> [data MB] [repeats] "
        "[tag MB]\n");
    return 2;
  }
  const std::string bin = argv[1];
  const std::string bridge = bin + "\\pipewright.exe";
  const std::string drain = bin + "\\pw_min_reader.exe";
  const std::string records = bin + "\\pw_record_reader.exe";
  const std::string readyFloor = bin + "\\pw_ready_floor.exe";
  const std::string answerer = bin + "\\pw_min_answer.exe";
  const std::string tagFile = std::string(argv[3]) + "\\tagstep.m4a";
  const std::string runLog = std::string(argv[3]) + "\\bench-run.log";
  const double megabytes = argc > 4 ? std::atof(argv[4]) : 128;
  const int repeats = std::max(1, argc > 5 ? std::atoi(argv[5]) : 7);
  const double tagMegabytes = argc > 6 ? std::atof(argv[6]) : 200;
  const auto chunks =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(megabytes * 1e6 / kChunk));
  const auto tagChunks =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(tagMegabytes * 1e6 / kChunk));
  SetPluginDirectory(argv[2]);
  SetPluginOptions("discard,no-hostcheck");
  SetRunLog(nullptr);
  DeleteFileA(runLog.c_str());

  // Warm-up: the first start of each program fills the caches.
  TimeToReady(bridge, true);
  TimeToReady(readyFloor, false);
  TimeToReady(answerer, false);
  DataPath(drain, Reader::kDrain, 4);
  DataPath(records, Reader::kRecords, 4);

  std::vector<double> bridgeRate, loggedRate, recordRate, drainRate;
  // Each round runs the four next to each other, in another order each time, so that none always
  // follows the same one; a goal is the median of the rounds' ratios. Three rounds for every
  // repeat asked for.
  for (int i = 0; i < 3 * repeats; ++i) {
    for (int k = 0; k < 4; ++k) {
      switch ((i + k) % 4) {
        case 0:
          bridgeRate.push_back(DataPath(bridge, Reader::kBridge, chunks));
          break;
        case 1:
          SetRunLog(runLog.c_str());
          loggedRate.push_back(DataPath(bridge, Reader::kBridge, chunks));
          SetRunLog(nullptr);
          break;
        case 2:
          recordRate.push_back(DataPath(records, Reader::kRecords, chunks));
          break;
        default:
          drainRate.push_back(DataPath(drain, Reader::kDrain, chunks));
          break;
      }
    }
  }
  std::printf("data path: %u chunks of 256,000 bytes (%.1f MB) per run\n", chunks,
              chunks * static_cast<double>(kChunk) / 1e6);
  PrintRuns("bridge", "MB/s", bridgeRate);
  PrintRuns("bridge, run log on", "MB/s", loggedRate);
  PrintRuns("record-by-record reader", "MB/s", recordRate);
  PrintRuns("drain reader", "MB/s", drainRate);
  // The runs of one round were made next to each other: the median of their ratios is the figure
  // least moved by the machine's load drifting between rounds (one fast run of either side moves
  // a ratio of the fastest runs by several per cent).
  const std::string medians = "; medians, the ratio the median of the " +
                              std::to_string(bridgeRate.size()) + " rounds' ratios";
  const std::string recordFloor = "record-by-record reader" + medians;
  const std::string logOffFloor = "the bridge with the log off" + medians;
  pw::bench::PrintPairedGoal("data path", bridgeRate, recordRate, "MB/s", recordFloor.c_str(),
                             Goal::kAtLeast, 0.97);
  pw::bench::PrintAlso("data path", Fastest(bridgeRate), Fastest(recordRate), "MB/s",
                       "record-by-record reader, fastest runs");
  pw::bench::PrintAlso("data path", Fastest(bridgeRate), Fastest(drainRate), "MB/s",
                       "drain reader, fastest runs: the pipe in large reads");
  pw::bench::PrintPairedGoal("data path, run log on", loggedRate, bridgeRate, "MB/s",
                             logOffFloor.c_str(), Goal::kAtLeast, 0.97);
  pw::bench::PrintAlso("data path, run log on", Fastest(loggedRate), Fastest(bridgeRate), "MB/s",
                       "the bridge with the log off, fastest runs");

  std::vector<double> bridgeReady, loggedReady, floorReady, answerReady;
  const int readyRepeats = repeats * 5;
  for (int i = 0; i < readyRepeats; ++i) {
    bridgeReady.push_back(TimeToReady(bridge, true));
    SetRunLog(runLog.c_str());
    loggedReady.push_back(TimeToReady(bridge, true));
    SetRunLog(nullptr);
    floorReady.push_back(TimeToReady(readyFloor, false));
    answerReady.push_back(TimeToReady(answerer, false));
  }
  std::printf("time to ready: from CreateProcess to the status byte\n");
  PrintRuns("bridge", "ms", bridgeReady);
  PrintRuns("bridge, run log on", "ms", loggedReady);
  PrintRuns("loads floor", "ms", floorReady);
  PrintRuns("one-byte answerer", "ms", answerReady);
  pw::bench::PrintGoal("time to ready", Median(bridgeReady), Median(floorReady), "ms",
                       "the loads any bridge makes first, median", Goal::kAtMost, 1.15);
  pw::bench::PrintAlso("time to ready", Median(bridgeReady), Median(answerReady), "ms",
                       "a program that only answers one byte, median");
  pw::bench::PrintAlso("time to ready, run log on", Median(loggedReady), Median(bridgeReady), "ms",
                       "the bridge with the log off, median");

  // The tag step stores the audio.
  SetPluginOptions("no-hostcheck");
  DeleteFileA(tagFile.c_str());
  DeleteFileA((tagFile + ".copy.tmp").c_str());
  std::vector<double> tagStep, exitAlone, floorTotal, floorFlush, floorCopy;
  for (int i = 0; i < std::max(3, repeats); ++i) {
    tagStep.push_back(Encode(bridge, tagFile, tagChunks, true));
    DeleteFileA(tagFile.c_str());
    exitAlone.push_back(Encode(bridge, tagFile, tagChunks, false));
    FloorParts parts = DurableCopy(tagFile);
    floorFlush.push_back(parts.flushMs);
    floorCopy.push_back(parts.copyMs);
    floorTotal.push_back(parts.flushMs + parts.copyMs);
    DeleteFileA(tagFile.c_str());
  }
  std::printf("tag step: %.1f MB of PCM, movie box last, from the acknowledgement to the exit\n",
              tagChunks * static_cast<double>(kChunk) / 1e6);
  PrintRuns("bridge", "ms", tagStep);
  PrintRuns("bridge without tags (exit)", "ms", exitAlone);
  PrintRuns("floor: flush of the file", "ms", floorFlush);
  PrintRuns("floor: copy, flush, rename", "ms", floorCopy);
  PrintRuns("floor: both", "ms", floorTotal);
  pw::bench::PrintGoal("tag step", Median(tagStep), Median(floorTotal), "ms",
                       "flush of the fresh file, then a 1 MiB copy flushed and renamed, median",
                       Goal::kAtMost, 1.2);
  std::fflush(stdout);
  return 0;
}
