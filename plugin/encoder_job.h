// Drives the encoder plug-in for one run: set up and start, feed, finish, or show settings.
// Every call through a null interface pointer is skipped; nothing the plug-in returns is read.
#pragma once

#include <cstdint>

#include "plugin/contract.h"
#include "plugin/host_callbacks.h"

namespace pw {

// What Open obtains from the plug-in, in the order it asks for it: the objects and interfaces
// that carry the run. The results of the plug-in's calls are not read, so which of these it did
// not hand out is all the bridge can tell of the set-up.
enum class EncoderPart : std::uint16_t {
  kPrimary = 1u << 0,      // the primary audio object
  kFactory = 1u << 1,      // IEncoderFactory
  kEncoder = 1u << 2,      // the encoder object
  kNegotiator = 1u << 3,   // IFormatNegotiator
  kConfig = 1u << 4,       // IEncoderConfig: the settings
  kInstance = 1u << 5,     // the encoder instance
  kInput = 1u << 6,        // IEncoderInput: the audio
  kTextTags = 1u << 7,     // ITextTags
  kTrackNumber = 1u << 8,  // ITrackNumber
  kOutputFile = 1u << 9,   // IOutputFile: the output path
  kControl = 1u << 10,     // IEncodeControl: start and stop
};

// The parts the plug-in did not hand out in Open.
struct EncoderSetUp {
  std::uint16_t missing = 0;  // EncoderPart bits
  bool Lacks(EncoderPart part) const { return (missing & static_cast<std::uint16_t>(part)) != 0; }
  bool Whole() const { return missing == 0; }
};

class EncoderJob {
 public:
  static constexpr std::uint32_t kPathCopySize = 261;

  // Obtains the encoder, hands it the host, announces 44,100 Hz / 16 bits / 2 channels, gives
  // it a copy of the output path and starts it; says which parts the plug-in did not hand out.
  EncoderSetUp Open(const PluginExports& exports, HostCallbacks& host, const char* outputPath);
  // Configure, then EndSettings.
  void ShowSettings();
  // One PCM chunk, handed over in place.
  void Write(const void* chunk, std::uint32_t length);
  // Stop, then NERO_PLUGIN_ReadyToFinish.
  void Finish();

  ITextTags* TextTags() const { return textTags_; }
  ITrackNumber* TrackNumber() const { return trackNumber_; }

 private:
  PluginExports exports_{};
  IUnknownLike* primary_ = nullptr;
  IEncoderFactory* factory_ = nullptr;
  IEncoderObject* encoder_ = nullptr;
  IFormatNegotiator* negotiator_ = nullptr;
  IEncoderConfig* config_ = nullptr;
  PcmFormat format_{};
  IUnknownLike* instance_ = nullptr;
  IEncoderInput* input_ = nullptr;
  ITextTags* textTags_ = nullptr;
  ITrackNumber* trackNumber_ = nullptr;
  IOutputFile* outputFile_ = nullptr;
  char pathCopy_[kPathCopySize] = {};
  IEncodeControl* control_ = nullptr;
  StatusCell status_ = 0;
  std::uint32_t writeCell_ = 0;
};

}  // namespace pw
