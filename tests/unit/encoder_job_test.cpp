// The encoder job against a recording plug-in written as plain C++ objects.
#include "plugin/encoder_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/fakes/fake_plugin.h"

namespace pw {
namespace {

using ::testing::ElementsAre;

std::string Name(const Guid& iid) {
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

// One recording plug-in. `missing` names interfaces it does not offer; `junk` makes every call
// write into the cells it is given, which must change nothing.
struct FakePlugin {
  std::vector<std::string> calls;
  std::set<std::string> missing;
  bool junk = false;
  const char* pathSeen = nullptr;
  const void* hostSeen = nullptr;
  std::vector<const void*> cellsSeen;

  void Cell(StatusCell* cell) {
    cellsSeen.push_back(cell);
    if (junk) *cell = static_cast<StatusCell>(0xDEADBEEF);
  }

  struct Queryable : fake::NoOpObject {
    FakePlugin* p;
    std::string who;
    Queryable(FakePlugin* plugin, std::string name) : p(plugin), who(std::move(name)) {}
    HResult PW_STDCALL QueryInterface(const Guid& iid, void** out) override {
      std::string name = Name(iid);
      p->calls.push_back(who + ".QueryInterface " + name);
      *out = p->missing.count(name) ? nullptr : p->Lookup(name);
      return *out ? kSOk : kENoInterface;
    }
  };
  struct Factory : fake::NoOpFactory {
    FakePlugin* p;
    HResult PW_THISCALL CreateEncoder(std::uint32_t kind, IEncoderObject** out) override {
      p->calls.push_back("CreateEncoder " + std::to_string(kind));
      *out = &p->encoder;
      return 0;
    }
  };
  struct Encoder : fake::NoOpEncoder {
    FakePlugin* p;
    HResult PW_STDCALL QueryInterface(const Guid& iid, void** out) override {
      return p->encoderQuery.QueryInterface(iid, out);
    }
    HResult PW_THISCALL SetHost(IHostEvents* host, StatusCell* status) override {
      p->calls.push_back("SetHost");
      p->hostSeen = host;
      p->Cell(status);
      return 0;
    }
    HResult PW_THISCALL EndSettings() override {
      p->calls.push_back("EndSettings");
      return 0;
    }
  };
  struct Negotiator : fake::NoOpNegotiator {
    FakePlugin* p;
    HResult PW_THISCALL OpenInstance(IUnknownLike** instance, const PcmFormat* f,
                                     StatusCell* status) override {
      p->calls.push_back("OpenInstance " + std::to_string(f->sampleRate) + " " +
                         std::to_string(f->bitsPerSample) + " " + std::to_string(f->channels));
      *instance = &p->instance;
      p->Cell(status);
      return 0;
    }
  };
  struct Config : fake::NoOpConfig {
    FakePlugin* p;
    HResult PW_THISCALL Configure() override {
      p->calls.push_back("Configure");
      return 0;
    }
  };
  struct Input : fake::NoOpInput {
    FakePlugin* p;
    HResult PW_THISCALL WritePcm(const void* data, std::uint32_t n, std::uint32_t* written,
                                 StatusCell* status) override {
      p->calls.push_back("WritePcm " + std::to_string(n) + " " +
                         std::string(static_cast<const char*>(data), n));
      if (p->junk) *written = 0xFFFFFFFF;
      p->Cell(status);
      return 0;
    }
  };
  struct Output : fake::NoOpOutputFile {
    FakePlugin* p;
    HResult PW_THISCALL SetOutputPath(const char* path, StatusCell* status) override {
      p->calls.push_back(std::string("SetOutputPath ") + path);
      p->pathSeen = path;
      p->Cell(status);
      return 0;
    }
  };
  struct Control : fake::NoOpControl {
    FakePlugin* p;
    HResult PW_THISCALL Start(StatusCell* status) override {
      p->calls.push_back("Start");
      p->Cell(status);
      return 0;
    }
    HResult PW_THISCALL Stop(StatusCell* status) override {
      p->calls.push_back("Stop");
      p->Cell(status);
      return 0;
    }
  };
  Queryable primary{this, "primary"};
  Queryable encoderQuery{this, "encoder"};
  Queryable instance{this, "instance"};
  Factory factory;
  Encoder encoder;
  Negotiator negotiator;
  Config config;
  Input input;
  Output output;
  Control control;
  fake::NoOpTextTags tags;
  fake::NoOpTrackNumber track;

  FakePlugin() {
    factory.p = encoder.p = negotiator.p = config.p = input.p = output.p = control.p = this;
  }
  void* Lookup(const std::string& name) {
    if (name == "IEncoderFactory") return static_cast<IEncoderFactory*>(&factory);
    if (name == "IFormatNegotiator") return static_cast<IFormatNegotiator*>(&negotiator);
    if (name == "IEncoderConfig") return static_cast<IEncoderConfig*>(&config);
    if (name == "IEncoderInput") return static_cast<IEncoderInput*>(&input);
    if (name == "ITextTags") return static_cast<ITextTags*>(&tags);
    if (name == "ITrackNumber") return static_cast<ITrackNumber*>(&track);
    if (name == "IOutputFile") return static_cast<IOutputFile*>(&output);
    if (name == "IEncodeControl") return static_cast<IEncodeControl*>(&control);
    return nullptr;
  }
};

FakePlugin* g_plugin = nullptr;
HResult PW_CDECL GetPrimary(IUnknownLike** out) {
  g_plugin->calls.push_back("GetPrimaryAudioObject");
  *out = g_plugin->missing.count("primary") ? nullptr : &g_plugin->primary;
  return 0;
}
HResult PW_CDECL ReadyToFinish() {
  g_plugin->calls.push_back("ReadyToFinish");
  return 0;
}

class EncoderJobTest : public ::testing::Test {
 protected:
  void SetUp() override { g_plugin = &plugin_; }
  void Open(const char* path) { job_.Open(PluginExports{GetPrimary, ReadyToFinish}, host_, path); }
  FakePlugin plugin_;
  HostCallbacks host_;
  EncoderJob job_;
};

const std::vector<std::string> kOpenCalls = {"GetPrimaryAudioObject",
                                             "primary.QueryInterface IEncoderFactory",
                                             "CreateEncoder 1",
                                             "encoder.QueryInterface IFormatNegotiator",
                                             "encoder.QueryInterface IEncoderConfig",
                                             "SetHost",
                                             "OpenInstance 44100 16 2",
                                             "instance.QueryInterface IEncoderInput",
                                             "instance.QueryInterface ITextTags",
                                             "instance.QueryInterface ITrackNumber",
                                             "instance.QueryInterface IOutputFile",
                                             "SetOutputPath C:\\out\\a.m4a",
                                             "instance.QueryInterface IEncodeControl",
                                             "Start"};

TEST_F(EncoderJobTest, EncodingRunCallsThePluginInOrder) {
  char path[261] = "C:\\out\\a.m4a";
  Open(path);
  EXPECT_EQ(plugin_.calls, kOpenCalls);
  EXPECT_NE(plugin_.pathSeen, path) << "the plug-in must get a copy";
  std::strcpy(path, "changed");
  EXPECT_STREQ(plugin_.pathSeen, "C:\\out\\a.m4a");
  EXPECT_EQ(plugin_.hostSeen, host_.Events());
  EXPECT_EQ(job_.TextTags(), &plugin_.tags);
  EXPECT_EQ(job_.TrackNumber(), &plugin_.track);

  plugin_.calls.clear();
  job_.Write("abc", 3);
  job_.Write("", 0);
  job_.Finish();
  EXPECT_THAT(plugin_.calls, ElementsAre("WritePcm 3 abc", "WritePcm 0 ", "Stop", "ReadyToFinish"));
}

TEST_F(EncoderJobTest, ConfigurationRunStartsThenShowsSettings) {
  Open("Config");
  job_.ShowSettings();
  std::vector<std::string> tail(plugin_.calls.end() - 5, plugin_.calls.end());
  EXPECT_THAT(tail, ElementsAre("SetOutputPath Config", "instance.QueryInterface IEncodeControl",
                                "Start", "Configure", "EndSettings"));
}

TEST_F(EncoderJobTest, JunkInTheCellsChangesNothing) {
  plugin_.junk = true;
  Open("C:\\out\\a.m4a");
  job_.Write("xy", 2);
  job_.Finish();
  std::vector<std::string> expected = kOpenCalls;
  expected.insert(expected.end(), {"WritePcm 2 xy", "Stop", "ReadyToFinish"});
  EXPECT_EQ(plugin_.calls, expected);
  // Always the job's own cell, the same one every time.
  for (const void* cell : plugin_.cellsSeen) EXPECT_EQ(cell, plugin_.cellsSeen.front());
}

TEST_F(EncoderJobTest, MissingInterfacesSkipOnlyTheirCalls) {
  struct Case {
    const char* missing;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"IEncodeControl", {"Start", "Stop"}},
      {"IOutputFile", {"SetOutputPath C:\\out\\a.m4a"}},
      {"IEncoderInput", {"WritePcm 2 xy"}},
      {"IFormatNegotiator",
       {"OpenInstance 44100 16 2", "instance.QueryInterface IEncoderInput", "WritePcm 2 xy",
        "SetOutputPath C:\\out\\a.m4a", "Start", "Stop"}},
      {"IEncoderFactory", {"CreateEncoder 1", "SetHost", "OpenInstance 44100 16 2", "Stop"}},
      {"primary", {"primary.QueryInterface IEncoderFactory", "CreateEncoder 1", "Stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    FakePlugin plugin;
    plugin.missing = {c.missing};
    g_plugin = &plugin;
    HostCallbacks host;
    EncoderJob job;
    job.Open(PluginExports{GetPrimary, ReadyToFinish}, host, "C:\\out\\a.m4a");
    job.Write("xy", 2);
    job.Finish();
    for (const std::string& call : c.absent) {
      EXPECT_EQ(std::count(plugin.calls.begin(), plugin.calls.end(), call), 0) << call;
    }
    EXPECT_EQ(plugin.calls.back(), "ReadyToFinish") << "always called at Finish";
  }
}

TEST_F(EncoderJobTest, LongestPathIsCopiedWhole) {
  std::string path(260, 'p');
  Open(path.c_str());
  EXPECT_EQ(std::string(plugin_.pathSeen), path);
}

}  // namespace
}  // namespace pw
