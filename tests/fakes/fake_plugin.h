// The encoder plug-in of the native programs: plain C++ objects over plugin/contract.h, with its
// two exports registered in the fake system's library table, so that the real PluginLocator loads
// it and the real EncoderJob drives it. It writes every call it receives into the shared fake log
// (fake_log.h) with its arguments ("SetOutputPath C:\out\a.m4a", "WritePcm 1000", "Stop"), and
// records what it was handed. Under Wine the stand-in aac.dll (standins/aac/) takes this part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/contract.h"

namespace pw::fake {

// The parts of the plug-in, one bit each, for PluginFake::missing. The first eight are the bits of
// the RunBridge fuzzer's second input byte.
namespace part {
constexpr std::uint16_t kPrimary = 1u << 0;  // NERO_PLUGIN_GetPrimaryAudioObject gives no object
constexpr std::uint16_t kFactory = 1u << 1;
constexpr std::uint16_t kNegotiator = 1u << 2;
constexpr std::uint16_t kInput = 1u << 3;
constexpr std::uint16_t kTextTags = 1u << 4;
constexpr std::uint16_t kTrackNumber = 1u << 5;
constexpr std::uint16_t kOutputFile = 1u << 6;
constexpr std::uint16_t kControl = 1u << 7;
constexpr std::uint16_t kConfig = 1u << 8;
}  // namespace part

struct PluginFake {
  // How it behaves.
  std::uint16_t missing = 0;  // the parts it does not offer (QueryInterface answers no interface)
  bool junk = false;          // writes junk into every status and write cell it is handed
  // Reads every byte of every buffer and text it is handed, so that a range that strays outside
  // its buffer is reported by AddressSanitizer where it is handed over.
  bool touch = true;
  // At Stop, writes a small MP4 file (tests/fakes/hand_built_mp4.h, the movie box last) at the
  // output path it was given, through that path's pointer, as an encoder finishes its file.
  bool writeMp4AtStop = false;
  // How long each WritePcm takes on the fake system's clock (fake_system.h).
  std::uint64_t writeUs = 0;

  // What it was handed. The lists and texts are kept only while the fakes record (fake_log.h).
  const IHostEvents* host = nullptr;        // given to SetHost
  const IHostIdentity* identity = nullptr;  // what the host answered when asked for it
  PcmFormat format{};                       // given to OpenInstance
  int instancesOpened = 0;
  std::string path;                   // the text given to SetOutputPath
  const char* pathAddress = nullptr;  // and where it was: kept, as a plug-in keeps it
  const StatusCell* firstStatusCell = nullptr;
  int otherStatusCells = 0;                 // calls given a status cell other than the first
  std::string pcm;                          // every byte handed to WritePcm, joined
  std::vector<std::uint32_t> writeLengths;  // each WritePcm's byte count
  std::uint64_t pcmBytes = 0;
  std::uint32_t largestWrite = 0;
  const void* firstBuffer = nullptr;
  int otherBuffers = 0;  // writes from a buffer other than the first
  int writesAfterStop = 0;
  bool stopped = false;
  bool ready = false;  // NERO_PLUGIN_ReadyToFinish was called
  // The texts given to the five text setters that were, at the time of the call, a live UTF-8
  // copy of the fake tag-set library (fake_quillcore.h), and the others.
  int liveCopyTexts = 0;
  int otherTexts = 0;
  int nullArguments = 0;  // pointers the contract promises that came null
};

// The process-wide plug-in; Reset() before each test.
PluginFake& Plugin();
void ResetPlugin();

// Registers the two exports in the fake system's library table under libraryPath ("\aac.dll"
// when the registry names no directory). After fake::ResetSystem, which empties the table.
void InstallPlugin(const std::string& libraryPath);
// The two exports, for a test that opens an EncoderJob without the locator.
PluginExports PluginExportsOf();
// The plug-in's tag interfaces, for a test of the tag pass alone.
ITextTags* PluginTextTags();
ITrackNumber* PluginTrackNumber();

}  // namespace pw::fake
