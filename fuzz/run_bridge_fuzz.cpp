// libFuzzer target: arbitrary parent byte streams through RunBridge.
//
// Every part of the bridge runs for real: RunBridge, ParentLink, PluginLocator, EncoderJob,
// HostCallbacks, TagStore, ApplyPluginTags, Mp4ExtraTagWriter and the MP4 editor over the POSIX
// files. Around it is the native test world of tests/fakes: the fake system (scripted pipes,
// registry value, library table), the fake tag-set library, which reads the tag block with the
// stand-in library's format reader, and the fake plug-in, which reads every byte it is handed (so
// a pointer or length that strays outside a buffer shows under AddressSanitizer where it is
// handed over), writes junk into every cell it is given, and writes a small MP4 file at the output
// path when it stops, into which the extra items are then written for real.
//
// Files: each run takes place in a scratch folder of this process's own, emptied before every
// input. The output path comes from the input; so that it can name nothing outside that folder,
// every '/' in the path record is turned into '_' before the run. The path is then one name in
// the folder (only '/' separates names on POSIX), or "." or "..", folders, which no file call of
// the bridge or the plug-in can open as a file or make.
//
// Input layout: byte 0 shapes the system (read piece size, how the end of the pipe shows, how
// many bytes the parent accepts, the registry value); byte 1 lists the parts the plug-in leaves
// out (the bits of fake::part); the rest is what the parent writes. An input of odd length runs
// with the run log on (PIPEWRIGHT_LOG): it must hold whole lines only, a few of them whatever the
// stream, and end with the exit code.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/run_bridge.h"
#include "plugin/plugin_locator.h"
#include "runlog/run_log.h"
#include "tags/tag_set.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_plugin.h"
#include "tests/fakes/fake_quillcore.h"
#include "tests/fakes/fake_system.h"

// A check that stays on in every build: a broken promise of the bridge is a crash for libFuzzer.
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) {       \
      __builtin_trap();       \
    }                         \
  } while (0)

extern "C" const char* __asan_default_options() {
  // A tag block length the parent announces is allocated as asked. Above 256 MB the allocation
  // fails as it would in a 32-bit process, which sends the run down the failure path instead of
  // tripping libFuzzer's own allocation limit.
  return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPieceSizes[8] = {0, 1, 2, 3, 5, 100, 4096, 65536};
constexpr char kPluginLibrary[] = "C:\\plugins\\aac.dll";
constexpr char kRunLog[] = "C:\\logs\\run.log";
// More lines than any run writes; the audio's take one, however many chunks came.
constexpr std::size_t kMostLogLines = 40;

// The scratch folder, and the folder the process started in, which libFuzzer's own files are
// relative to: the bridge runs in the first, libFuzzer in the second.
fs::path g_scratch;
int g_home = -1;

// Made in $TMPDIR (/tmp without it; fuzz/run.sh names a folder in memory, since the extra items
// flush the output to the disk, which on a disk takes longer than the rest of a run), removed at
// exit. A run that crashes leaves it there, with the files of the input that crashed.
void MakeScratchFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/run_bridge_fuzz.XXXXXX";
  g_home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_home < 0 || ::mkdtemp(&pattern[0]) == nullptr) {
    std::perror("run_bridge_fuzz: scratch folder");
    std::abort();
  }
  g_scratch = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_scratch, ignored);
  });
}

void EmptyScratchFolder() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(g_scratch, error)) {
    fs::remove_all(entry.path(), error);
  }
}

std::size_t Count(const std::string& event) {
  const auto& events = pw::fake::Events();
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
}
std::size_t IndexOf(const std::string& event) {
  const auto& events = pw::fake::Events();
  return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}
// The index of the last event that starts with prefix, or none.
std::size_t LastStartingWith(const std::string& prefix, std::size_t none) {
  const auto& events = pw::fake::Events();
  for (std::size_t i = events.size(); i > 0; --i) {
    if (events[i - 1].rfind(prefix, 0) == 0) return i - 1;
  }
  return none;
}

void ShapeSystem(std::uint8_t shape, pw::fake::SystemFake& system) {
  if (kPieceSizes[shape & 7] != 0) system.pieces = {kPieceSizes[shape & 7]};
  system.zeroReadAtEnd = (shape & 0x08) != 0;
  switch ((shape >> 4) & 3) {
    case 1:
      system.outputLimit = 0;
      break;  // the status byte cannot be sent
    case 2:
      system.outputLimit = 1;
      break;  // the acknowledgement cannot be sent
    default:
      break;
  }
  switch (shape >> 6) {
    case 0:
      system.registryValue = std::string("C:\\plugins\0", 11);
      break;
    case 1:
      system.registryValue = std::string("C:\\plugins\\");
      break;  // no zero byte
    case 2:
      system.keyExists = false;
      break;  // "\aac.dll"
    default:
      system.registryValue = std::string(300, 'd');
      break;  // does not fit
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;

  pw::runlog::CloseForTesting();
  pw::fake::ResetLog();
  pw::fake::ResetSystem();
  pw::fake::ResetQuillcore();
  pw::fake::ResetPlugin();
  pw::PluginLocator::ResetForTesting();
  EmptyScratchFolder();

  pw::fake::SystemFake& system = pw::fake::System();
  const bool logged = size % 2 == 1;
  if (logged) system.environment[pw::runlog::kVariable] = kRunLog;
  system.input.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t record = std::min<std::size_t>(system.input.size(), pw::kPathRecordSize);
  std::replace(system.input.begin(), system.input.begin() + record, '/', '_');
  ShapeSystem(data[0], system);
  pw::fake::InstallPlugin(kPluginLibrary);
  pw::fake::Quillcore().readBlocks = true;
  pw::fake::PluginFake& plugin = pw::fake::Plugin();
  plugin.missing = data[1];
  plugin.junk = true;
  plugin.touch = true;
  plugin.writeMp4AtStop = true;

  FUZZ_CHECK(::chdir(g_scratch.c_str()) == 0);
  const std::int32_t code = pw::RunBridge("1a4 1b0");
  FUZZ_CHECK(::fchdir(g_home) == 0);

  // The only endings a run may reach, whatever the parent sent.
  FUZZ_CHECK(code == 0 || code == -1);

  // The run log: whole lines, each in one write, a bounded number, the last one the exit code.
  FUZZ_CHECK(logged == (system.appended.count(kRunLog) == 1));
  if (logged) {
    const std::string& text = system.appended[kRunLog];
    FUZZ_CHECK(!text.empty() && text.back() == '\n');
    std::size_t lines = 0;
    std::size_t last = 0;
    for (std::size_t at = 0; at < text.size(); ++lines) {
      FUZZ_CHECK(text.compare(at, 18, "pipewright[4242] +") == 0);
      last = at;
      at = text.find('\n', at) + 1;
    }
    FUZZ_CHECK(lines == system.appendCalls && lines <= kMostLogLines);
    const std::size_t end = text.find("s end: exit code ", last);
    FUZZ_CHECK(end != std::string::npos);
    FUZZ_CHECK(text.compare(end + 17, 2, code == 0 ? "0:" : "-1") == 0);
  }
  FUZZ_CHECK(system.messages.size() <= 1);
  if (!system.messages.empty()) {
    FUZZ_CHECK(system.messages[0].second == pw::kFatalErrorCaption);
    FUZZ_CHECK(system.output.empty());
    FUZZ_CHECK(code == -1);
  }
  FUZZ_CHECK(system.output.size() <= 2);
  if (!system.output.empty()) {
    FUZZ_CHECK(system.output[0] == 0 || system.output[0] == 1);
  }
  if (system.output.size() == 2) FUZZ_CHECK(system.output == std::string("\0\1", 2));

  // The plug-in got what the contract promises: the one format, non-null pointers, the host's
  // identity when it asked, its path within 260 bytes, chunks of at most one buffer from one
  // buffer, the same status cell every time, and no audio after Stop.
  FUZZ_CHECK(plugin.nullArguments == 0);
  FUZZ_CHECK(plugin.instancesOpened == 0 ||
             (plugin.format.sampleRate == 44100 && plugin.format.bitsPerSample == 16 &&
              plugin.format.channels == 2));
  FUZZ_CHECK(plugin.host == nullptr || plugin.identity != nullptr);
  FUZZ_CHECK(plugin.path.size() <= 260);
  FUZZ_CHECK(plugin.largestWrite <= pw::kChunkBufferSize);
  FUZZ_CHECK(plugin.otherBuffers == 0);
  FUZZ_CHECK(plugin.otherStatusCells == 0);
  FUZZ_CHECK(plugin.pcmBytes <= system.input.size());
  FUZZ_CHECK(plugin.writesAfterStop == 0);
  // The tag texts are all UTF-8 copies alive during their call, or all the tag set's own.
  FUZZ_CHECK(plugin.liveCopyTexts == 0 || plugin.otherTexts == 0);

  // The tag set: made once, loaded at most once, read only through its own handle, and every
  // UTF-8 copy released right after use, each once.
  const pw::fake::QuillcoreFake& tags = pw::fake::Quillcore();
  FUZZ_CHECK(tags.allocCount <= 1);
  FUZZ_CHECK(tags.loadedBlocks.size() <= 1);
  FUZZ_CHECK(tags.foreignHandles == 0);
  FUZZ_CHECK(tags.foreignFrees == 0);
  FUZZ_CHECK(tags.liveCopies.empty());

  // The extra items (the only reader of the album artist) at most once, and only after a finish
  // that called the plug-in's ReadyToFinish and then tried to send the acknowledgement.
  const std::string extraItems = std::string("ID3Helper_GetStr ") + pw::tagkey::kAlbumArtist;
  const std::size_t extraRuns = Count(extraItems);
  FUZZ_CHECK(extraRuns <= 1);
  if (extraRuns == 1) {
    FUZZ_CHECK(code == 0 && plugin.ready);
    FUZZ_CHECK(IndexOf("ReadyToFinish") < IndexOf(extraItems));
    FUZZ_CHECK(LastStartingWith("WritePipe ", pw::fake::Events().size()) < IndexOf(extraItems));
  }
  return 0;
}
