// Heap allocations of one whole RunBridge run, with 1 chunk and with 10,000 chunks of 256,000
// bytes. The data path promises no allocation per chunk, so both counts must be equal.
//
// Every operator new and every malloc, calloc and realloc of the process is counted while a run
// is in progress. Everything of the bridge is real (RunBridge, ParentLink, PluginLocator,
// EncoderJob, HostCallbacks, TagStore, ApplyPluginTags, Mp4ExtraTagWriter over the POSIX files);
// the system, the tag-set library and the plug-in are the fakes of tests/fakes, set up before the
// count starts and with their recording off (fake_log.h), so that they allocate nothing
// themselves during a run, apart from the UTF-8 copies the tag-set library hands out, which are
// part of a run. The parent's stream is made as it is read: 10,000 chunks are 2.5 GB.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/run_bridge.h"
#include "plugin/plugin_locator.h"
#include "tags/tag_set.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_plugin.h"
#include "tests/fakes/fake_quillcore.h"
#include "tests/fakes/fake_system.h"
#include "wire/records.h"

// ---- the counting hooks ----

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};
inline void Count() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) {
  Count();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  Count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  Count();
  return __libc_realloc(p, n);
}
void free(void* p) {
  __libc_free(p);
}
}

void* operator new(std::size_t n) {
  Count();
  if (void* p = __libc_malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  Count();
  return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return operator new(n, std::nothrow);
}
void* operator new(std::size_t n, std::align_val_t a) {
  Count();
  if (void* p = __libc_memalign(static_cast<std::size_t>(a), n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return operator new(n, a);
}
void operator delete(void* p) noexcept {
  __libc_free(p);
}
void operator delete[](void* p) noexcept {
  __libc_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  __libc_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  __libc_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  __libc_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  __libc_free(p);
}

namespace {

// ---- the parent's stream, made as it is read ----

struct Stream {
  std::string head;  // the request
  std::string chunkHead = pw::parent::U32(static_cast<std::uint32_t>(pw::LinkCommand::PcmChunk)) +
                          pw::parent::U32(pw::kChunkBufferSize);
  std::string finish = pw::parent::FinishCommand();
  std::uint32_t chunks = 0;
  std::uint64_t position = 0;

  static constexpr std::uint64_t kRecord = 8 + pw::kChunkBufferSize;
  std::uint64_t Size() const { return head.size() + chunks * kRecord + finish.size(); }

  // Copies the stream's bytes [position, position + n) into out.
  void Read(std::uint8_t* out, std::uint32_t n) {
    while (n > 0) {
      std::uint64_t at = position;
      std::uint32_t take = 0;
      if (at < head.size()) {
        take = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, head.size() - at));
        std::memcpy(out, head.data() + at, take);
      } else if (at < head.size() + chunks * kRecord) {
        std::uint64_t inRecord = (at - head.size()) % kRecord;
        take = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kRecord - inRecord));
        if (inRecord < 8) {
          take = std::min<std::uint32_t>(take, static_cast<std::uint32_t>(8 - inRecord));
          std::memcpy(out, chunkHead.data() + inRecord, take);
        } else {
          std::memset(out, 0x5A, take);
        }
      } else {
        std::uint64_t inFinish = at - head.size() - chunks * kRecord;
        take = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, finish.size() - inFinish));
        std::memcpy(out, finish.data() + inFinish, take);
      }
      out += take;
      n -= take;
      position += take;
    }
  }
};
Stream g_stream;

// The fake system's pipe from the parent: as much of the stream as asked, then its end.
std::uint32_t ReadStream(void* buffer, std::uint32_t count) {
  std::uint64_t left = g_stream.Size() - g_stream.position;
  auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
  g_stream.Read(static_cast<std::uint8_t*>(buffer), n);
  return n;
}

// The request's tag set: five texts for the plug-in, five for the MP4 items, a track number.
void ScriptTagSet() {
  pw::fake::Quillcore().texts = {{pw::tagkey::kTitle, "Song"},
                                 {pw::tagkey::kArtist, "Band"},
                                 {pw::tagkey::kAlbum, "Record"},
                                 {pw::tagkey::kYear, "2001"},
                                 {pw::tagkey::kCategory, "Rock"},
                                 {pw::tagkey::kAlbumArtist, "Various"},
                                 {pw::tagkey::kUrl, "http://x.invalid/"},
                                 {pw::tagkey::kCopyright, "(c)"},
                                 {pw::tagkey::kEncodedBy, "pipewright"},
                                 {pw::tagkey::kComment, "Caf\xE9"}};
  pw::fake::Quillcore().numbers = {{pw::tagkey::kNumber, 3}};
}

// The output path: a file that does not exist, so the MP4 editor opens nothing; the fake system
// says the plug-in made it, so that the run ends as a finish that made its file.
std::string g_outputPath;

struct Run {
  std::int32_t code;
  std::uint64_t allocations;
  std::uint64_t pcmBytes;
  std::string output;
};

Run RunWithChunks(std::uint32_t chunks) {
  g_stream = Stream{};
  g_stream.head = pw::parent::Request(g_outputPath, 1, "tag-block");
  g_stream.chunks = chunks;

  pw::fake::ResetLog();
  pw::fake::ResetSystem();
  pw::fake::ResetQuillcore();
  pw::fake::ResetPlugin();
  pw::PluginLocator::ResetForTesting();
  pw::fake::System().inputSource = ReadStream;
  pw::fake::System().registryValue = std::string("C:\\plugins\\\0", 12);
  pw::fake::InstallPlugin("C:\\plugins\\aac.dll");
  pw::sys::FileFacts made;
  made.kind = pw::sys::FileFacts::Kind::kFile;
  made.size = 1;
  pw::fake::System().fileFacts[g_outputPath] = {pw::sys::FileFacts{}, made};
  ScriptTagSet();
  pw::fake::Plugin().touch = false;  // 2.5 GB read once more would only slow the run
  pw::fake::SetRecording(false);

  g_allocations = 0;
  g_counting = true;
  std::int32_t code = pw::RunBridge("1a4 1b0");
  g_counting = false;
  pw::fake::SetRecording(true);
  return Run{code, g_allocations.load(), pw::fake::Plugin().pcmBytes, pw::fake::System().output};
}

}  // namespace

int main(int argc, char** argv) {
  g_outputPath = (argc > 1 ? std::string(argv[1]) : std::string("/tmp")) +
                 "/pipewright-alloc-bench-missing.m4a";
  RunWithChunks(1);  // first use of the runtime's own lazily made state, not counted

  const Run one = RunWithChunks(1);
  const Run many = RunWithChunks(10000);
  bool sane = one.code == 0 && many.code == 0 && one.output == std::string("\0\1", 2) &&
              many.output == one.output && one.pcmBytes == pw::kChunkBufferSize &&
              many.pcmBytes == 10000ull * pw::kChunkBufferSize;
  std::printf("allocations: 1 chunk %llu, 10,000 chunks %llu (%.1f MB of PCM), difference %lld\n",
              static_cast<unsigned long long>(one.allocations),
              static_cast<unsigned long long>(many.allocations), many.pcmBytes / 1e6,
              static_cast<long long>(many.allocations) - static_cast<long long>(one.allocations));
  if (!sane) {
    std::printf("allocations: the runs did not complete as a finish (codes %d %d)\n", one.code,
                many.code);
    return 1;
  }
  std::printf("goal allocations: equal counts: %s\n",
              one.allocations == many.allocations ? "met" : "MISSED");
  return 0;
}
