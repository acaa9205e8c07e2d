// The encoder plug-in contract: the interfaces of aac.dll that the bridge calls, the host
// interfaces that the plug-in calls back, their identifiers and their calling conventions.
//
// On 32-bit Windows every method is an ordinary virtual member function in which the callee
// removes its arguments, with the conventions of platform/conventions.h. The positions in the
// method tables are fixed by the plug-in; slots the bridge never calls are declared as
// placeholders so that the called methods land at their positions. No interface has a
// destructor: under g++ a virtual destructor takes two slots and would move every method after it.
#pragma once

#include <cstdint>

#include "platform/conventions.h"

namespace pw {

// Same layout as the Windows GUID.
struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

bool SameGuid(const Guid& a, const Guid& b);

using HResult = std::int32_t;
constexpr HResult kSOk = 0;
constexpr HResult kENoInterface = static_cast<HResult>(0x80004002u);
constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);

// {00000000-0000-0000-C000-000000000046}
constexpr Guid kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {FC2E77B1-6278-452B-9756-7AC24E807778}
constexpr Guid kIidEncoderFactory = {
    0xFC2E77B1, 0x6278, 0x452B, {0x97, 0x56, 0x7A, 0xC2, 0x4E, 0x80, 0x77, 0x78}};
// {BB980E93-637F-4373-8F7D-A8AA103CA732}
constexpr Guid kIidFormatNegotiator = {
    0xBB980E93, 0x637F, 0x4373, {0x8F, 0x7D, 0xA8, 0xAA, 0x10, 0x3C, 0xA7, 0x32}};
// {F50907A0-C032-4935-A3E0-832003E44F06}
constexpr Guid kIidEncoderConfig = {
    0xF50907A0, 0xC032, 0x4935, {0xA3, 0xE0, 0x83, 0x20, 0x03, 0xE4, 0x4F, 0x06}};
// {B011FB4D-3A88-4A32-BCD6-DBF0DDBFCFC0}
constexpr Guid kIidEncoderInput = {
    0xB011FB4D, 0x3A88, 0x4A32, {0xBC, 0xD6, 0xDB, 0xF0, 0xDD, 0xBF, 0xCF, 0xC0}};
// {FB863BAF-AB38-4851-8B61-1402B27D2FA4}
constexpr Guid kIidTextTags = {
    0xFB863BAF, 0xAB38, 0x4851, {0x8B, 0x61, 0x14, 0x02, 0xB2, 0x7D, 0x2F, 0xA4}};
// {B6062833-ECE6-4716-A6EC-F96A085AAC14}
constexpr Guid kIidTrackNumber = {
    0xB6062833, 0xECE6, 0x4716, {0xA6, 0xEC, 0xF9, 0x6A, 0x08, 0x5A, 0xAC, 0x14}};
// {FA6A3CF1-E837-42C2-ADDC-8B5044D6848E}
constexpr Guid kIidOutputFile = {
    0xFA6A3CF1, 0xE837, 0x42C2, {0xAD, 0xDC, 0x8B, 0x50, 0x44, 0xD6, 0x84, 0x8E}};
// {B388F5E3-94B2-40FF-BCE9-0AC8DBF551CB}
constexpr Guid kIidEncodeControl = {
    0xB388F5E3, 0x94B2, 0x40FF, {0xBC, 0xE9, 0x0A, 0xC8, 0xDB, 0xF5, 0x51, 0xCB}};
// {3A7F0880-85F4-43C9-B21F-484C9AC6968A}
constexpr Guid kIidHostEvents = {
    0x3A7F0880, 0x85F4, 0x43C9, {0xB2, 0x1F, 0x48, 0x4C, 0x9A, 0xC6, 0x96, 0x8A}};
// {C86F7224-343C-4577-BF6D-12FA517A0AA2}
constexpr Guid kIidHostIdentity = {
    0xC86F7224, 0x343C, 0x4577, {0xBF, 0x6D, 0x12, 0xFA, 0x51, 0x7A, 0x0A, 0xA2}};

// The one input format the bridge announces.
struct PcmFormat {
  std::uint32_t sampleRate;
  std::uint32_t bitsPerSample;
  std::uint32_t channels;
};

// Written by the plug-in, never read by the bridge.
using StatusCell = std::int32_t;

// Positions 0 to 2 of every queried object.
struct IUnknownLike {
  virtual HResult PW_STDCALL QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t PW_STDCALL AddRef() = 0;
  virtual std::uint32_t PW_STDCALL Release() = 0;
};

struct IHostEvents;
struct IEncoderObject;

// Positions 0-2 IUnknown, 3 the plug-in's own, 4 CreateEncoder.
struct IEncoderFactory : IUnknownLike {
  virtual void PW_THISCALL Reserved3() = 0;
  virtual HResult PW_THISCALL CreateEncoder(std::uint32_t kind, IEncoderObject** out) = 0;
};

// Positions 0-2 IUnknown, 3-4 the plug-in's own, 5 SetHost, 6 EndSettings.
struct IEncoderObject : IUnknownLike {
  virtual void PW_THISCALL Reserved3() = 0;
  virtual void PW_THISCALL Reserved4() = 0;
  virtual HResult PW_THISCALL SetHost(IHostEvents* host, StatusCell* status) = 0;
  virtual HResult PW_THISCALL EndSettings() = 0;
};

// Not an IUnknown: positions 0-1 are the plug-in's own, 2 OpenInstance.
struct IFormatNegotiator {
  virtual void PW_THISCALL Reserved0() = 0;
  virtual void PW_THISCALL Reserved1() = 0;
  virtual HResult PW_THISCALL OpenInstance(IUnknownLike** instance, const PcmFormat* format,
                                           StatusCell* status) = 0;
};

// Positions 0-2 the plug-in's own, 3 Configure.
struct IEncoderConfig {
  virtual void PW_THISCALL Reserved0() = 0;
  virtual void PW_THISCALL Reserved1() = 0;
  virtual void PW_THISCALL Reserved2() = 0;
  virtual HResult PW_THISCALL Configure() = 0;
};

// Positions 0-2 the plug-in's own, 3 WritePcm.
struct IEncoderInput {
  virtual void PW_THISCALL Reserved0() = 0;
  virtual void PW_THISCALL Reserved1() = 0;
  virtual void PW_THISCALL Reserved2() = 0;
  virtual HResult PW_THISCALL WritePcm(const void* data, std::uint32_t byteCount,
                                       std::uint32_t* written, StatusCell* status) = 0;
};

// Positions 0-2 the plug-in's own, 3-7 the five text setters.
struct ITextTags {
  virtual void PW_THISCALL Reserved0() = 0;
  virtual void PW_THISCALL Reserved1() = 0;
  virtual void PW_THISCALL Reserved2() = 0;
  virtual HResult PW_THISCALL SetTitle(const char* text) = 0;
  virtual HResult PW_THISCALL SetArtist(const char* text) = 0;
  virtual HResult PW_THISCALL SetAlbum(const char* text) = 0;
  virtual HResult PW_THISCALL SetYear(const char* text) = 0;
  virtual HResult PW_THISCALL SetCategory(const char* text) = 0;
};

// Positions 0-3 the plug-in's own, 4 SetTrackNumber.
struct ITrackNumber {
  virtual void PW_THISCALL Reserved0() = 0;
  virtual void PW_THISCALL Reserved1() = 0;
  virtual void PW_THISCALL Reserved2() = 0;
  virtual void PW_THISCALL Reserved3() = 0;
  virtual HResult PW_THISCALL SetTrackNumber(std::uint32_t number) = 0;
};

// Positions 0-2 the plug-in's own, 3 SetOutputPath.
struct IOutputFile {
  virtual void PW_THISCALL Reserved0() = 0;
  virtual void PW_THISCALL Reserved1() = 0;
  virtual void PW_THISCALL Reserved2() = 0;
  virtual HResult PW_THISCALL SetOutputPath(const char* path, StatusCell* status) = 0;
};

// Positions 0-2 the plug-in's own, 3 Start, 4 Stop.
struct IEncodeControl {
  virtual void PW_THISCALL Reserved0() = 0;
  virtual void PW_THISCALL Reserved1() = 0;
  virtual void PW_THISCALL Reserved2() = 0;
  virtual HResult PW_THISCALL Start(StatusCell* status) = 0;
  virtual HResult PW_THISCALL Stop(StatusCell* status) = 0;
};

// The host side, called by the plug-in. The number in each callback's name is its position in
// the method table; each removes exactly the argument words it declares (one u32 each, none for
// Event4 to Event6, seven for Event13) and returns true.
struct IHostEvents : IUnknownLike {
  virtual bool PW_THISCALL Event3(std::uint32_t) = 0;
  virtual bool PW_THISCALL Event4() = 0;
  virtual bool PW_THISCALL Event5() = 0;
  virtual bool PW_THISCALL Event6() = 0;
  virtual bool PW_THISCALL Event7(std::uint32_t, std::uint32_t) = 0;
  virtual bool PW_THISCALL Event8(std::uint32_t) = 0;
  virtual bool PW_THISCALL Event9(std::uint32_t) = 0;
  virtual bool PW_THISCALL Event10(std::uint32_t, std::uint32_t) = 0;
  virtual bool PW_THISCALL Event11(std::uint32_t) = 0;
  virtual bool PW_THISCALL Event12(std::uint32_t) = 0;
  virtual bool PW_THISCALL Event13(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t) = 0;
  virtual bool PW_THISCALL Event14(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) = 0;
  virtual bool PW_THISCALL Event15(std::uint32_t, std::uint32_t) = 0;
  virtual bool PW_THISCALL Event16(std::uint32_t) = 0;
  virtual bool PW_THISCALL Event17(std::uint32_t, std::uint32_t) = 0;
  virtual bool PW_THISCALL Event18(std::uint32_t, std::uint32_t) = 0;
};

struct IHostIdentity : IUnknownLike {
  virtual bool PW_THISCALL Identity3(std::uint32_t, std::uint32_t) = 0;
  virtual const char* PW_THISCALL HostName() = 0;
  virtual bool PW_THISCALL Identity5(std::uint32_t, std::uint32_t) = 0;
  virtual const char* PW_THISCALL HostVariant() = 0;
};

// The plug-in's two exports, C calling form.
using GetPrimaryAudioObjectFn = HResult(PW_CDECL*)(IUnknownLike** primary);
using ReadyToFinishFn = HResult(PW_CDECL*)();

constexpr const char kGetPrimaryAudioObjectName[] = "NERO_PLUGIN_GetPrimaryAudioObject";
constexpr const char kReadyToFinishName[] = "NERO_PLUGIN_ReadyToFinish";

struct PluginExports {
  GetPrimaryAudioObjectFn getPrimaryAudioObject = nullptr;
  ReadyToFinishFn readyToFinish = nullptr;
};

}  // namespace pw
