// libFuzzer target: arbitrary parent byte streams through RunBridge.
//
// What runs for real: RunBridge, ParentLink, PluginLocator, EncoderJob, HostCallbacks, TagStore,
// ApplyPluginTags and the tag block parser. What is faked: the operating system (the recording
// fake of platform/system.h: scripted pipes, registry, libraries), the encoder plug-in (plain C++
// objects below that touch every byte they are handed, so a pointer or length that strays
// outside a buffer shows under AddressSanitizer) and quillcore (an in-memory tag set over the
// tag block parser). The extra MP4 items are recorded, not written: the path comes from the
// input and must not reach the disk.
//
// Input layout: byte 0 shapes the system (read piece size, how the end of the pipe shows, how
// many bytes the parent accepts, the registry value); byte 1 lists the interfaces the plug-in
// leaves out; the rest is what the parent writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "app/run_bridge.h"
#include "link/parent_link.h"
#include "plugin/contract.h"
#include "plugin/plugin_locator.h"
#include "tags/mp4_extra_tags.h"
#include "tags/quillcore.h"
#include "tagset_format.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_plugin.h"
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

// ---- the tag set ----

struct TagSet {
  bool loaded = false;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::uint32_t> numbers;
};
TagSet g_tags;
constexpr std::uint32_t kTagHandle = 0x7A65;
std::set<char*> g_liveCopies;

void Collect(void*, const char* key, std::uint32_t keyLength, int kind, const char* text,
             std::uint32_t textLength, std::uint32_t number) {
  std::string k(key, keyLength);
  if (kind == PW_TAG_TEXT) {
    g_tags.texts[k] = std::string(text, textLength);
    g_tags.numbers.erase(k);
  } else {
    g_tags.numbers[k] = number;
    g_tags.texts.erase(k);
  }
}

// ---- the plug-in ----

struct Plugin {
  enum Missing : std::uint8_t {
    kNoPrimary = 1 << 0,
    kNoFactory = 1 << 1,
    kNoNegotiator = 1 << 2,
    kNoInput = 1 << 3,
    kNoTextTags = 1 << 4,
    kNoTrackNumber = 1 << 5,
    kNoOutputFile = 1 << 6,
    kNoControl = 1 << 7,
  };
  std::uint8_t missing = 0;
  std::uint64_t pcmBytes = 0;
  std::uint32_t pcmSum = 0;
  const void* chunkBuffer = nullptr;
  std::uint32_t writesAfterStop = 0;
  bool stopped = false;
  bool ready = false;
};
Plugin g_plugin;

// Reads every byte, so a range that leaves its buffer is reported where it is handed over.
std::uint32_t Touch(const void* data, std::size_t n) {
  std::uint32_t sum = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) sum = sum * 31 + bytes[i];
  return sum;
}

void TouchText(const char* text) {
  FUZZ_CHECK(text != nullptr);
  Touch(text, std::strlen(text) + 1);
}

struct Instance;

struct Primary : pw::fake::NoOpObject {
  pw::HResult PW_STDCALL QueryInterface(const pw::Guid& iid, void** out) override;
};

struct Encoder : pw::fake::NoOpEncoder {
  pw::HResult PW_STDCALL QueryInterface(const pw::Guid& iid, void** out) override;
  pw::HResult PW_THISCALL SetHost(pw::IHostEvents* host, pw::StatusCell* status) override {
    FUZZ_CHECK(host != nullptr && status != nullptr);
    *status = -1;
    // The plug-in may take references and ask for the identity; both must work.
    host->AddRef();
    pw::IHostIdentity* identity = nullptr;
    host->QueryInterface(pw::kIidHostIdentity, reinterpret_cast<void**>(&identity));
    FUZZ_CHECK(identity != nullptr);
    TouchText(identity->HostName());
    TouchText(identity->HostVariant());
    identity->Release();
    return 0;
  }
};

struct Factory : pw::fake::NoOpFactory {
  Encoder encoder;
  pw::HResult PW_THISCALL CreateEncoder(std::uint32_t, pw::IEncoderObject** out) override {
    *out = &encoder;
    return 0;
  }
};

struct InstanceObject : pw::fake::NoOpObject {
  pw::HResult PW_STDCALL QueryInterface(const pw::Guid& iid, void** out) override;
};

struct Negotiator : pw::fake::NoOpNegotiator {
  InstanceObject instance;
  pw::HResult PW_THISCALL OpenInstance(pw::IUnknownLike** out, const pw::PcmFormat* format,
                                       pw::StatusCell* status) override {
    FUZZ_CHECK(format->sampleRate == 44100 && format->bitsPerSample == 16 && format->channels == 2);
    *status = 0x5A5A5A5A;
    *out = &instance;
    return 0;
  }
};

struct Input : pw::fake::NoOpInput {
  pw::HResult PW_THISCALL WritePcm(const void* data, std::uint32_t n, std::uint32_t* written,
                                   pw::StatusCell* status) override {
    FUZZ_CHECK(n <= pw::kChunkBufferSize);
    FUZZ_CHECK(data != nullptr && written != nullptr && status != nullptr);
    // One buffer for the whole run.
    if (g_plugin.chunkBuffer == nullptr) g_plugin.chunkBuffer = data;
    FUZZ_CHECK(g_plugin.chunkBuffer == data);
    if (g_plugin.stopped) ++g_plugin.writesAfterStop;
    g_plugin.pcmSum += Touch(data, n);
    g_plugin.pcmBytes += n;
    *written = 0xFFFFFFFF;
    *status = -1;
    return 0;
  }
};

struct TextTags : pw::fake::NoOpTextTags {
  pw::HResult PW_THISCALL SetTitle(const char* t) override { return Set(t); }
  pw::HResult PW_THISCALL SetArtist(const char* t) override { return Set(t); }
  pw::HResult PW_THISCALL SetAlbum(const char* t) override { return Set(t); }
  pw::HResult PW_THISCALL SetYear(const char* t) override { return Set(t); }
  pw::HResult PW_THISCALL SetCategory(const char* t) override { return Set(t); }
  static pw::HResult Set(const char* text) {
    TouchText(text);
    return 0;
  }
};

struct OutputFile : pw::fake::NoOpOutputFile {
  pw::HResult PW_THISCALL SetOutputPath(const char* path, pw::StatusCell* status) override {
    FUZZ_CHECK(std::strlen(path) <= 260);
    TouchText(path);
    *status = 7;
    return 0;
  }
};

struct Control : pw::fake::NoOpControl {
  pw::HResult PW_THISCALL Start(pw::StatusCell* status) override {
    *status = 1;
    return 0;
  }
  pw::HResult PW_THISCALL Stop(pw::StatusCell* status) override {
    g_plugin.stopped = true;
    *status = 1;
    return 0;
  }
};

Primary g_primary;
Factory g_factory;
Negotiator g_negotiator;
pw::fake::NoOpConfig g_config;
Input g_input;
TextTags g_textTags;
pw::fake::NoOpTrackNumber g_trackNumber;
OutputFile g_outputFile;
Control g_control;

void* Offer(bool missing, void* object, void** out) {
  *out = missing ? nullptr : object;
  return *out;
}

pw::HResult Answer(void* object) {
  return object != nullptr ? pw::kSOk : pw::kENoInterface;
}

pw::HResult Primary::QueryInterface(const pw::Guid& iid, void** out) {
  *out = nullptr;
  if (pw::SameGuid(iid, pw::kIidEncoderFactory)) {
    Offer(g_plugin.missing & Plugin::kNoFactory, static_cast<pw::IEncoderFactory*>(&g_factory),
          out);
  }
  return Answer(*out);
}

pw::HResult Encoder::QueryInterface(const pw::Guid& iid, void** out) {
  *out = nullptr;
  if (pw::SameGuid(iid, pw::kIidFormatNegotiator)) {
    Offer(g_plugin.missing & Plugin::kNoNegotiator,
          static_cast<pw::IFormatNegotiator*>(&g_negotiator), out);
  } else if (pw::SameGuid(iid, pw::kIidEncoderConfig)) {
    *out = static_cast<pw::IEncoderConfig*>(&g_config);
  }
  return Answer(*out);
}

pw::HResult InstanceObject::QueryInterface(const pw::Guid& iid, void** out) {
  *out = nullptr;
  const std::uint8_t m = g_plugin.missing;
  if (pw::SameGuid(iid, pw::kIidEncoderInput)) {
    Offer(m & Plugin::kNoInput, static_cast<pw::IEncoderInput*>(&g_input), out);
  } else if (pw::SameGuid(iid, pw::kIidTextTags)) {
    Offer(m & Plugin::kNoTextTags, static_cast<pw::ITextTags*>(&g_textTags), out);
  } else if (pw::SameGuid(iid, pw::kIidTrackNumber)) {
    Offer(m & Plugin::kNoTrackNumber, static_cast<pw::ITrackNumber*>(&g_trackNumber), out);
  } else if (pw::SameGuid(iid, pw::kIidOutputFile)) {
    Offer(m & Plugin::kNoOutputFile, static_cast<pw::IOutputFile*>(&g_outputFile), out);
  } else if (pw::SameGuid(iid, pw::kIidEncodeControl)) {
    Offer(m & Plugin::kNoControl, static_cast<pw::IEncodeControl*>(&g_control), out);
  }
  return Answer(*out);
}

pw::HResult PW_CDECL GetPrimaryAudioObject(pw::IUnknownLike** primary) {
  *primary = (g_plugin.missing & Plugin::kNoPrimary) ? nullptr : &g_primary;
  return 0;
}

pw::HResult PW_CDECL ReadyToFinish() {
  g_plugin.ready = true;
  return 0;
}

// ---- the extra MP4 items ----

int g_extraTagCalls = 0;

constexpr std::uint32_t kPieceSizes[8] = {0, 1, 2, 3, 5, 100, 4096, 65536};

}  // namespace

extern "C" {

std::uint32_t PW_CDECL ID3Helper_Alloc(void) {
  return kTagHandle;
}

std::int32_t PW_CDECL ID3Helper_PutData(std::uint32_t handle, const void* data,
                                        std::uint32_t length) {
  FUZZ_CHECK(handle == kTagHandle);
  FUZZ_CHECK(!g_tags.loaded);
  g_tags.loaded = true;
  Touch(data, length);
  return PwTagParse(data, length, Collect, nullptr);
}

const char* PW_CDECL ID3Helper_GetStr(std::uint32_t handle, const char* key) {
  FUZZ_CHECK(handle == kTagHandle);
  auto it = g_tags.texts.find(key);
  return it == g_tags.texts.end() ? nullptr : it->second.c_str();
}

std::uint32_t PW_CDECL ID3Helper_GetDword(std::uint32_t handle, const char* key) {
  FUZZ_CHECK(handle == kTagHandle);
  auto it = g_tags.numbers.find(key);
  return it == g_tags.numbers.end() ? 0 : it->second;
}

char* PW_CDECL UNC_AnsiToUtf8(const char* text) {
  std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(2 * length + 1));
  if (copy == nullptr) return nullptr;
  std::size_t n = 0;
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      copy[n++] = static_cast<char>(c);
    } else {
      copy[n++] = static_cast<char>(0xC0 | (c >> 6));
      copy[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  copy[n] = '\0';
  g_liveCopies.insert(copy);
  return copy;
}

void PW_CDECL UNC_freeStr(char* text) {
  FUZZ_CHECK(g_liveCopies.erase(text) == 1);  // only live copies, each once
  std::free(text);
}

}  // extern "C"

namespace pw {
void Mp4ExtraTagWriter(const TagStore& tags, const char* outputPath) {
  FUZZ_CHECK(tags.handle() == kTagHandle);
  TouchText(outputPath);
  ++g_extraTagCalls;
}
}  // namespace pw

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t shape = data[0];

  pw::fake::ResetLog();
  pw::fake::ResetSystem();
  pw::PluginLocator::ResetForTesting();
  g_tags = TagSet{};
  g_plugin = Plugin{};
  g_plugin.missing = data[1];
  g_extraTagCalls = 0;

  pw::fake::SystemFake& system = pw::fake::System();
  system.input.assign(reinterpret_cast<const char*>(data + 2), size - 2);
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
  system.libraries["C:\\plugins\\aac.dll"] = {
      {pw::kGetPrimaryAudioObjectName, reinterpret_cast<void*>(&GetPrimaryAudioObject)},
      {pw::kReadyToFinishName, reinterpret_cast<void*>(&ReadyToFinish)}};

  const std::int32_t code = pw::RunBridge("1a4 1b0");

  // The only endings a run may reach, whatever the parent sent.
  FUZZ_CHECK(code == 0 || code == -1);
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
  FUZZ_CHECK(g_plugin.pcmBytes <= system.input.size());
  FUZZ_CHECK(g_plugin.writesAfterStop == 0);
  FUZZ_CHECK(g_extraTagCalls <= 1);
  FUZZ_CHECK(g_liveCopies.empty());  // every UTF-8 copy released right after use
  if (g_extraTagCalls == 1) FUZZ_CHECK(code == 0 && g_plugin.ready);
  return 0;
}
