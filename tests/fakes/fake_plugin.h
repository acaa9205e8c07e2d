// Bases for encoder plug-ins written as plain C++ objects (the unit tests, the fuzzer, the
// benchmarks). Each implements one interface of plugin/contract.h whole: the placeholder slots do
// nothing, AddRef and Release return 1, and every called method is a no-op that returns 0 (and
// hands out no object), so a fake overrides only the methods it cares about. Objects of these
// types can be used as they are where a plug-in offers an interface and ignores its calls.
#pragma once

#include <cstdint>

#include "plugin/contract.h"

namespace pw::fake {

struct NoOpObject : IUnknownLike {
  HResult PW_STDCALL QueryInterface(const Guid&, void** out) override {
    *out = nullptr;
    return kENoInterface;
  }
  std::uint32_t PW_STDCALL AddRef() override { return 1; }
  std::uint32_t PW_STDCALL Release() override { return 1; }
};

struct NoOpFactory : IEncoderFactory {
  HResult PW_STDCALL QueryInterface(const Guid&, void** out) override {
    *out = nullptr;
    return kENoInterface;
  }
  std::uint32_t PW_STDCALL AddRef() override { return 1; }
  std::uint32_t PW_STDCALL Release() override { return 1; }
  void PW_THISCALL Reserved3() override {}
  HResult PW_THISCALL CreateEncoder(std::uint32_t, IEncoderObject** out) override {
    *out = nullptr;
    return 0;
  }
};

struct NoOpEncoder : IEncoderObject {
  HResult PW_STDCALL QueryInterface(const Guid&, void** out) override {
    *out = nullptr;
    return kENoInterface;
  }
  std::uint32_t PW_STDCALL AddRef() override { return 1; }
  std::uint32_t PW_STDCALL Release() override { return 1; }
  void PW_THISCALL Reserved3() override {}
  void PW_THISCALL Reserved4() override {}
  HResult PW_THISCALL SetHost(IHostEvents*, StatusCell*) override { return 0; }
  HResult PW_THISCALL EndSettings() override { return 0; }
};

struct NoOpNegotiator : IFormatNegotiator {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  HResult PW_THISCALL OpenInstance(IUnknownLike** instance, const PcmFormat*,
                                   StatusCell*) override {
    *instance = nullptr;
    return 0;
  }
};

struct NoOpConfig : IEncoderConfig {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  HResult PW_THISCALL Configure() override { return 0; }
};

struct NoOpInput : IEncoderInput {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  HResult PW_THISCALL WritePcm(const void*, std::uint32_t, std::uint32_t*, StatusCell*) override {
    return 0;
  }
};

struct NoOpTextTags : ITextTags {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  HResult PW_THISCALL SetTitle(const char*) override { return 0; }
  HResult PW_THISCALL SetArtist(const char*) override { return 0; }
  HResult PW_THISCALL SetAlbum(const char*) override { return 0; }
  HResult PW_THISCALL SetYear(const char*) override { return 0; }
  HResult PW_THISCALL SetCategory(const char*) override { return 0; }
};

struct NoOpTrackNumber : ITrackNumber {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  void PW_THISCALL Reserved3() override {}
  HResult PW_THISCALL SetTrackNumber(std::uint32_t) override { return 0; }
};

struct NoOpOutputFile : IOutputFile {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  HResult PW_THISCALL SetOutputPath(const char*, StatusCell*) override { return 0; }
};

struct NoOpControl : IEncodeControl {
  void PW_THISCALL Reserved0() override {}
  void PW_THISCALL Reserved1() override {}
  void PW_THISCALL Reserved2() override {}
  HResult PW_THISCALL Start(StatusCell*) override { return 0; }
  HResult PW_THISCALL Stop(StatusCell*) override { return 0; }
};

}  // namespace pw::fake
