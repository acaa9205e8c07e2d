// Heap allocations of one whole RunBridge run, with 1 chunk and with 10,000 chunks of 256,000
// bytes. The data path promises no allocation per chunk, so both counts must be equal.
//
// Every operator new and every malloc, calloc and realloc of the process is counted while a run
// is in progress. Everything of the bridge is real (RunBridge, ParentLink, PluginLocator,
// EncoderJob, HostCallbacks, TagStore, ApplyPluginTags, Mp4ExtraTagWriter over the POSIX files);
// the system, the plug-in and quillcore are stand-ins of this file that allocate nothing
// themselves, apart from the UTF-8 copies quillcore hands out, which are part of a run.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/run_bridge.h"
#include "link/parent_link.h"
#include "platform/system.h"
#include "plugin/contract.h"
#include "plugin/plugin_locator.h"
#include "tags/quillcore.h"
#include "tests/fakes/fake_plugin.h"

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

std::string U32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

struct Stream {
  std::string head;  // the request
  std::uint32_t chunks = 0;
  std::uint64_t position = 0;
  std::string output;
  std::uint64_t pcmBytes = 0;  // what the plug-in was handed

  static constexpr std::uint64_t kRecord = 8 + pw::kChunkBufferSize;
  std::uint64_t Size() const { return head.size() + chunks * kRecord + 4; }

  // Copies the stream's bytes [position, position + n) into out.
  void Read(std::uint8_t* out, std::uint32_t n) {
    static const std::string kChunkHead = U32(0) + U32(pw::kChunkBufferSize);
    static const std::string kFinish = U32(1);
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
          std::memcpy(out, kChunkHead.data() + inRecord, take);
        } else {
          std::memset(out, 0x5A, take);
        }
      } else {
        std::uint64_t inFinish = at - head.size() - chunks * kRecord;
        take = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 4 - inFinish));
        std::memcpy(out, kFinish.data() + inFinish, take);
      }
      out += take;
      n -= take;
      position += take;
    }
  }
};
Stream g_stream;

// ---- the plug-in: every interface present, nothing stored ----

struct Object : pw::fake::NoOpObject {
  pw::HResult PW_STDCALL QueryInterface(const pw::Guid& iid, void** out) override;
};
struct Factory : pw::fake::NoOpFactory {
  pw::HResult PW_THISCALL CreateEncoder(std::uint32_t, pw::IEncoderObject** out) override;
};
struct Encoder : pw::fake::NoOpEncoder {
  pw::HResult PW_STDCALL QueryInterface(const pw::Guid& iid, void** out) override;
};
struct Negotiator : pw::fake::NoOpNegotiator {
  pw::HResult PW_THISCALL OpenInstance(pw::IUnknownLike** out, const pw::PcmFormat*,
                                       pw::StatusCell*) override;
};
struct Input : pw::fake::NoOpInput {
  pw::HResult PW_THISCALL WritePcm(const void*, std::uint32_t n, std::uint32_t* written,
                                   pw::StatusCell*) override {
    g_stream.pcmBytes += n;
    *written = n;
    return 0;
  }
};

Object g_primary;
Object g_instance;
Factory g_factory;
Encoder g_encoder;
Negotiator g_negotiator;
Input g_input;
pw::fake::NoOpTextTags g_tags;
pw::fake::NoOpTrackNumber g_track;
pw::fake::NoOpOutputFile g_output;
pw::fake::NoOpControl g_control;

pw::HResult Object::QueryInterface(const pw::Guid& iid, void** out) {
  *out = nullptr;
  if (this == &g_primary && pw::SameGuid(iid, pw::kIidEncoderFactory)) {
    *out = static_cast<pw::IEncoderFactory*>(&g_factory);
  } else if (this == &g_instance) {
    if (pw::SameGuid(iid, pw::kIidEncoderInput)) *out = static_cast<pw::IEncoderInput*>(&g_input);
    if (pw::SameGuid(iid, pw::kIidTextTags)) *out = static_cast<pw::ITextTags*>(&g_tags);
    if (pw::SameGuid(iid, pw::kIidTrackNumber)) *out = static_cast<pw::ITrackNumber*>(&g_track);
    if (pw::SameGuid(iid, pw::kIidOutputFile)) *out = static_cast<pw::IOutputFile*>(&g_output);
    if (pw::SameGuid(iid, pw::kIidEncodeControl)) {
      *out = static_cast<pw::IEncodeControl*>(&g_control);
    }
  }
  return *out != nullptr ? pw::kSOk : pw::kENoInterface;
}
pw::HResult Factory::CreateEncoder(std::uint32_t, pw::IEncoderObject** out) {
  *out = &g_encoder;
  return 0;
}
pw::HResult Encoder::QueryInterface(const pw::Guid& iid, void** out) {
  *out = nullptr;
  if (pw::SameGuid(iid, pw::kIidFormatNegotiator)) {
    *out = static_cast<pw::IFormatNegotiator*>(&g_negotiator);
  }
  return *out != nullptr ? pw::kSOk : pw::kENoInterface;
}
pw::HResult Negotiator::OpenInstance(pw::IUnknownLike** out, const pw::PcmFormat*,
                                     pw::StatusCell*) {
  *out = &g_instance;
  return 0;
}
pw::HResult PW_CDECL GetPrimary(pw::IUnknownLike** out) {
  *out = &g_primary;
  return 0;
}
pw::HResult PW_CDECL ReadyToFinish() {
  return 0;
}

// The request's tag set: five texts for the plug-in, five for the MP4 items, a track number.
const char* const kTexts[][2] = {{"Title", "Song"},
                                 {"Artist", "Band"},
                                 {"Album", "Record"},
                                 {"Year", "2001"},
                                 {"Category", "Rock"},
                                 {"AlbumArtist", "Various"},
                                 {"URL", "http://x.invalid/"},
                                 {"Copyright", "(c)"},
                                 {"EncodedBy", "pipewright"},
                                 {"Comment", "Caf\xE9"}};

// The output path: a file that does not exist, so the MP4 editor opens nothing.
std::string g_outputPath;

}  // namespace

// ---- the system, as platform/system.h promises it ----

namespace pw::sys {
bool ReadPipe(std::uint32_t, void* buffer, std::uint32_t count, std::uint32_t* moved) {
  *moved = 0;
  std::uint64_t left = g_stream.Size() - g_stream.position;
  if (left == 0) return false;
  std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
  g_stream.Read(static_cast<std::uint8_t*>(buffer), n);
  *moved = n;
  return true;
}
bool WritePipe(std::uint32_t, const void* buffer, std::uint32_t count, std::uint32_t* moved) {
  g_stream.output.append(static_cast<const char*>(buffer), count);
  *moved = count;
  return true;
}
void ShowMessage(const char* text, const char*) {
  std::fprintf(stderr, "message: %s\n", text);
}
bool RemoveFile(const char*) {
  return true;
}
bool OpenMachineKey(const char*, RegistryKey* key) {
  *key = 1;
  return true;
}
bool QueryValue(RegistryKey, const char*, void* buffer, std::uint32_t* size) {
  static const char kDirectory[] = "C:\\plugins\\";
  std::memcpy(buffer, kDirectory, sizeof kDirectory);
  *size = sizeof kDirectory;
  return true;
}
void CloseKey(RegistryKey) {}
bool IsLeadByte(std::uint8_t) {
  return false;
}
bool ChangeDirectory(const char*) {
  return true;
}
void* OpenLibrary(const char*) {
  return &g_primary;
}
void* FindExport(void*, const char* name) {
  if (std::strcmp(name, kGetPrimaryAudioObjectName) == 0) {
    return reinterpret_cast<void*>(&GetPrimary);
  }
  if (std::strcmp(name, kReadyToFinishName) == 0) return reinterpret_cast<void*>(&ReadyToFinish);
  return nullptr;
}
}  // namespace pw::sys

// ---- quillcore ----

extern "C" {
std::uint32_t PW_CDECL ID3Helper_Alloc(void) {
  return 0x51C0;
}
std::int32_t PW_CDECL ID3Helper_PutData(std::uint32_t, const void*, std::uint32_t) {
  return 1;
}
const char* PW_CDECL ID3Helper_GetStr(std::uint32_t, const char* key) {
  for (const auto& row : kTexts) {
    if (std::strcmp(row[0], key) == 0) return row[1];
  }
  return nullptr;
}
std::uint32_t PW_CDECL ID3Helper_GetDword(std::uint32_t, const char* key) {
  return std::strcmp(key, "Number") == 0 ? 3 : 0;
}
char* PW_CDECL UNC_AnsiToUtf8(const char* text) {
  std::size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(2 * n + 1));
  std::size_t j = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      copy[j++] = static_cast<char>(c);
    } else {
      copy[j++] = static_cast<char>(0xC0 | (c >> 6));
      copy[j++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  copy[j] = '\0';
  return copy;
}
void PW_CDECL UNC_freeStr(char* text) {
  std::free(text);
}
}

namespace {

struct Run {
  std::int32_t code;
  std::uint64_t allocations;
  std::uint64_t pcmBytes;
  std::string output;
};

Run RunWithChunks(std::uint32_t chunks) {
  std::string record = g_outputPath;
  record.resize(pw::kPathRecordSize, '\0');
  std::string block = "tag-block";
  g_stream = Stream{};
  g_stream.head =
      record + std::string(1, '\1') + U32(static_cast<std::uint32_t>(block.size())) + block;
  g_stream.chunks = chunks;
  g_stream.output.reserve(16);
  pw::PluginLocator::ResetForTesting();

  g_allocations = 0;
  g_counting = true;
  std::int32_t code = pw::RunBridge("1a4 1b0");
  g_counting = false;
  return Run{code, g_allocations.load(), g_stream.pcmBytes, g_stream.output};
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
