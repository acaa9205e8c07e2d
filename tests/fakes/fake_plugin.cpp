/*
 * Plays the encoder plug-in with static objects that write what each call brought into one shared
 * record, g_plugin. Control runs from GetPrimaryAudioObject through the factory to the encoder,
 * whose negotiator hands out the instance; the instance answers for the input, tag, track, path
 * and control interfaces. Interface queries go through Answer, which refuses the parts set in
 * g_plugin.missing. The objects hold no state of their own, so ResetPlugin restores the whole fake
 * by replacing that record.
 */
#include "tests/fakes/fake_plugin.h"

#include <cstring>
#include <fstream>
#include <initializer_list>

#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_quillcore.h"
#include "tests/fakes/fake_system.h"
#include "tests/fakes/hand_built_mp4.h"

namespace pw::fake {

namespace {

PluginFake g_plugin;

// Serves the log alone: an id outside the table becomes "?", so an unexpected query still leaves
// an event.
const char* Name(const Guid& iid) {
  struct Known {
    const Guid* iid;
    const char* name;
  };
  static const Known kKnown[] = {{&kIidEncoderFactory, "IEncoderFactory"},
                                 {&kIidFormatNegotiator, "IFormatNegotiator"},
                                 {&kIidEncoderConfig, "IEncoderConfig"},
                                 {&kIidEncoderInput, "IEncoderInput"},
                                 {&kIidTextTags, "ITextTags"},
                                 {&kIidTrackNumber, "ITrackNumber"},
                                 {&kIidOutputFile, "IOutputFile"},
                                 {&kIidEncodeControl, "IEncodeControl"}};
  for (const Known& k : kKnown) {
    if (SameGuid(iid, *k.iid)) return k.name;
  }
  return "?";
}

// With missing = 0x08 the input interface (bit 3) is refused, while control (0x80) is still
// offered, since 0x80 & 0x08 is 0.
bool Offered(std::uint16_t which) {
  return (g_plugin.missing & which) == 0;
}

// Counts a null pointer; true when p is usable.
bool Given(const void* p) {
  if (p == nullptr) ++g_plugin.nullArguments;
  return p != nullptr;
}

void Touch(const void* data, std::size_t n) {
  if (!g_plugin.touch) return;
  // The sum is never used, so volatile is what keeps the compiler from dropping the loop, and with
  // it the reads that AddressSanitizer checks.
  volatile std::uint8_t sum = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) sum = sum + bytes[i];
}

void TouchText(const char* text) {
  // The added 1 takes in the terminating zero, so "abc" is read as four bytes. The strlen runs
  // even when touch is off.
  if (Given(text)) Touch(text, std::strlen(text) + 1);
}

// Every status cell the job hands over: it must be the same one each time.
void Cell(StatusCell* status) {
  if (!Given(status)) return;
  // Whichever call comes first after a reset sets the cell that the later ones are compared with.
  if (g_plugin.firstStatusCell == nullptr) g_plugin.firstStatusCell = status;
  if (status != g_plugin.firstStatusCell) ++g_plugin.otherStatusCells;
  // The call itself still returns 0, so with junk on the cell and the return value disagree.
  if (g_plugin.junk) *status = static_cast<StatusCell>(0xDEADBEEF);
}

// An interface an object answers for, unless its part is missing.
struct Offer {
  const Guid* iid;
  std::uint16_t part;
  // Already cast to the interface that iid names: the pointer travels as void*, and the receiver
  // reads it back as that interface type, so the address must be that of the matching base.
  void* object;
};

// Logs the query before looking at out, so one with a null out shows too. The result is cleared
// first and filled only by an offer whose id matches and whose part is present; an empty list
// therefore gives kENoInterface.
HResult Answer(const char* who, const Guid& iid, void** out, std::initializer_list<Offer> offers) {
  Log(who, ".QueryInterface ", Name(iid));
  if (!Given(out)) return kEInvalidArg;
  *out = nullptr;
  for (const Offer& offer : offers) {
    if (SameGuid(iid, *offer.iid) && Offered(offer.part)) *out = offer.object;
  }
  return *out != nullptr ? kSOk : kENoInterface;
}

// The objects are static and nothing deletes them, so the count is a constant 1 and does not show
// whether the caller's AddRef and Release calls balance.
struct Unknown : IUnknownLike {
  std::uint32_t PW_STDCALL AddRef() override { return 1; }
  std::uint32_t PW_STDCALL Release() override { return 1; }
};

struct Factory : IEncoderFactory {
  HResult PW_STDCALL QueryInterface(const Guid&, void** out) override;
  std::uint32_t PW_STDCALL AddRef() override { return 1; }
  std::uint32_t PW_STDCALL Release() override { return 1; }
  // The Reserved methods, here and in the types below, do nothing and log nothing, so a call that
  // lands on one leaves no event.
  void PW_THISCALL Reserved3() override {}
  HResult PW_THISCALL CreateEncoder(std::uint32_t kind, IEncoderObject** out) override;
};

struct Encoder : IEncoderObject {
  HResult PW_STDCALL QueryInterface(const Guid& iid, void** out) override;
  std::uint32_t PW_STDCALL AddRef() override { return 1; }
  std::uint32_t PW_STDCALL Release() override { return 1; }
  void PW_THISCALL Reserved3() override {}
  void PW_THISCALL Reserved4() override {}
  HResult PW_THISCALL SetHost(IHostEvents* host, StatusCell* status) override {
    Log("SetHost");
    g_plugin.host = host;
    Cell(status);
    if (!Given(host)) return 0;
    // As a plug-in does: a reference of its own, the identity and both of its texts.
    host->AddRef();
    // Starts as null so that a host that refuses without writing the pointer just has its texts
    // left unread.
    IHostIdentity* identity = nullptr;
    host->QueryInterface(kIidHostIdentity, reinterpret_cast<void**>(&identity));
    g_plugin.identity = identity;
    if (identity != nullptr) {
      TouchText(identity->HostName());
      TouchText(identity->HostVariant());
      // Under COM's rules QueryInterface hands over a reference of its own; giving it back here,
      // and the one from AddRef below, leaves the host's count as it was.
      identity->Release();
    }
    host->Release();
    return 0;
  }
  HResult PW_THISCALL EndSettings() override {
    Log("EndSettings");
    return 0;
  }
};

struct Negotiator : IFormatNegotiator {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  HResult PW_THISCALL OpenInstance(IUnknownLike** instance, const PcmFormat* format,
                                   StatusCell* status) override;
};

struct Config : IEncoderConfig {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  HResult PW_THISCALL Configure() override {
    Log("Configure");
    return 0;
  }
};

struct Input : IEncoderInput {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  HResult PW_THISCALL WritePcm(const void* data, std::uint32_t n, std::uint32_t* written,
                               StatusCell* status) override {
    Log("WritePcm ", n);
    // Advanced before the arguments are checked, so a write with null data takes its time on the
    // clock too.
    System().clockUs += g_plugin.writeUs;
    Cell(status);
    // With junk off the caller's value stays as it was. No real count is ever reported here;
    // success shows in the return value.
    if (Given(written) && g_plugin.junk) *written = 0xFFFFFFFF;
    if (!Given(data)) return 0;
    if (g_plugin.firstBuffer == nullptr) g_plugin.firstBuffer = data;
    if (data != g_plugin.firstBuffer) ++g_plugin.otherBuffers;
    // A late write is counted and then recorded like any other, so pcmBytes includes it.
    if (g_plugin.stopped) ++g_plugin.writesAfterStop;
    if (n > g_plugin.largestWrite) g_plugin.largestWrite = n;
    g_plugin.pcmBytes += n;
    Touch(data, n);
    // The counters above need no heap memory and are kept regardless; only these growing copies
    // depend on recording. Writes of 1000 and 261 bytes give pcmBytes 1261, largestWrite 1000 and
    // writeLengths {1000, 261}.
    if (Recording()) {
      g_plugin.pcm.append(static_cast<const char*>(data), n);
      g_plugin.writeLengths.push_back(n);
    }
    return 0;
  }
};

struct TextTags : ITextTags {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  HResult PW_THISCALL SetTitle(const char* text) override { return Set("SetTitle ", text); }
  HResult PW_THISCALL SetArtist(const char* text) override { return Set("SetArtist ", text); }
  HResult PW_THISCALL SetAlbum(const char* text) override { return Set("SetAlbum ", text); }
  HResult PW_THISCALL SetYear(const char* text) override { return Set("SetYear ", text); }
  HResult PW_THISCALL SetCategory(const char* text) override { return Set("SetCategory ", text); }

  // Takes the setter's name with its trailing space, so the event reads "SetTitle Abc". A UTF-8
  // copy made while recording was off is in no list of live copies and counts under otherTexts.
  static HResult Set(const char* setter, const char* text) {
    if (!Given(text)) return 0;
    // Judged before anything else runs: a copy released before the call shows here.
    ++(IsLiveCopy(text) ? g_plugin.liveCopyTexts : g_plugin.otherTexts);
    TouchText(text);
    Log(setter, text);
    return 0;
  }
};

struct TrackNumber : ITrackNumber {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  void PW_THISCALL Reserved3() override {}
  HResult PW_THISCALL SetTrackNumber(std::uint32_t number) override {
    Log("SetTrackNumber ", number);
    return 0;
  }
};

struct OutputFile : IOutputFile {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  HResult PW_THISCALL SetOutputPath(const char* path, StatusCell* status) override {
    Cell(status);
    if (!Given(path)) return 0;
    TouchText(path);
    Log("SetOutputPath ", path);
    // Kept even when recording is off, because Stop opens its file through this pointer and not
    // through the copy in path. With writeMp4AtStop set, the caller's text must therefore outlive
    // this call and stay valid until Stop.
    g_plugin.pathAddress = path;
    if (Recording()) g_plugin.path = path;
    return 0;
  }
};

struct Control : IEncodeControl {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  HResult PW_THISCALL Start(StatusCell* status) override {
    Log("Start");
    Cell(status);
    return 0;
  }
  HResult PW_THISCALL Stop(StatusCell* status) override {
    Log("Stop");
    Cell(status);
    g_plugin.stopped = true;
    // Without an output path there is nowhere to write, and Stop still succeeds. A file already at
    // the path is replaced, since the stream truncates it.
    if (g_plugin.writeMp4AtStop && g_plugin.pathAddress != nullptr) {
      const mp4test::Bytes file = mp4test::BuildFile(mp4test::HandBuilt{});
      std::ofstream out(g_plugin.pathAddress, std::ios::binary | std::ios::trunc);
      out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    return 0;
  }
};

struct Primary : Unknown {
  HResult PW_STDCALL QueryInterface(const Guid& iid, void** out) override;
};
struct Instance : Unknown {
  HResult PW_STDCALL QueryInterface(const Guid& iid, void** out) override;
};

Primary g_primary;
Factory g_factory;
Encoder g_encoder;
Negotiator g_negotiator;
Config g_config;
Instance g_instance;
Input g_input;
TextTags g_textTags;
TrackNumber g_trackNumber;
OutputFile g_outputFile;
Control g_control;

HResult Primary::QueryInterface(const Guid& iid, void** out) {
  return Answer("primary", iid, out,
                {{&kIidEncoderFactory, part::kFactory, static_cast<IEncoderFactory*>(&g_factory)}});
}

HResult Factory::QueryInterface(const Guid& iid, void** out) {
  // The factory offers no further interface: each query is logged and refused.
  return Answer("factory", iid, out, {});
}

HResult Factory::CreateEncoder(std::uint32_t kind, IEncoderObject** out) {
  Log("CreateEncoder ", kind);
  // The same encoder is given for whatever kind is asked; the kind shows only in the log, and no
  // bit of missing withholds the encoder.
  if (Given(out)) *out = &g_encoder;
  return 0;
}

HResult Encoder::QueryInterface(const Guid& iid, void** out) {
  // Only these two belong to the encoder. The other interfaces must be asked of the instance, so a
  // query sent to the wrong object fails.
  return Answer(
      "encoder", iid, out,
      {{&kIidFormatNegotiator, part::kNegotiator, static_cast<IFormatNegotiator*>(&g_negotiator)},
       {&kIidEncoderConfig, part::kConfig, static_cast<IEncoderConfig*>(&g_config)}});
}

HResult Negotiator::OpenInstance(IUnknownLike** instance, const PcmFormat* format,
                                 StatusCell* status) {
  Cell(status);
  // The second check is skipped when the first fails, so two null pointers add one to
  // nullArguments. In either case nothing is logged and the caller's instance pointer is left
  // alone.
  if (!Given(instance) || !Given(format)) return 0;
  Log("OpenInstance ", format->sampleRate, " ", format->bitsPerSample, " ", format->channels);
  // Copied by value, so the record does not depend on the caller's structure after the call.
  g_plugin.format = *format;
  ++g_plugin.instancesOpened;
  *instance = &g_instance;
  return 0;
}

HResult Instance::QueryInterface(const Guid& iid, void** out) {
  return Answer("instance", iid, out,
                {{&kIidEncoderInput, part::kInput, static_cast<IEncoderInput*>(&g_input)},
                 {&kIidTextTags, part::kTextTags, static_cast<ITextTags*>(&g_textTags)},
                 {&kIidTrackNumber, part::kTrackNumber, static_cast<ITrackNumber*>(&g_trackNumber)},
                 {&kIidOutputFile, part::kOutputFile, static_cast<IOutputFile*>(&g_outputFile)},
                 {&kIidEncodeControl, part::kControl, static_cast<IEncodeControl*>(&g_control)}});
}

HResult PW_CDECL GetPrimaryAudioObject(IUnknownLike** primary) {
  Log("GetPrimaryAudioObject");
  // A missing primary object shows only as a null pointer: the call still returns 0, so the caller
  // has to look at both.
  if (Given(primary)) *primary = Offered(part::kPrimary) ? &g_primary : nullptr;
  return 0;
}

HResult PW_CDECL ReadyToFinish() {
  Log("ReadyToFinish");
  g_plugin.ready = true;
  return 0;
}

}  // namespace

PluginFake& Plugin() {
  return g_plugin;
}
void ResetPlugin() {
  g_plugin = PluginFake{};
}

void InstallPlugin(const std::string& libraryPath) {
  // Replaces any earlier table for the same path. ResetPlugin does not undo this, as the entry
  // lives in the fake system.
  System().libraries[libraryPath] = {
      {kGetPrimaryAudioObjectName, reinterpret_cast<void*>(&GetPrimaryAudioObject)},
      {kReadyToFinishName, reinterpret_cast<void*>(&ReadyToFinish)}};
}

PluginExports PluginExportsOf() {
  return PluginExports{&GetPrimaryAudioObject, &ReadyToFinish};
}

// Bypasses Answer, so the interface is given even when missing names it.
ITextTags* PluginTextTags() {
  return &g_textTags;
}
ITrackNumber* PluginTrackNumber() {
  return &g_trackNumber;
}

}  // namespace pw::fake
