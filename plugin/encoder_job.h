// Drives the encoder plug-in for one run: set up and start, feed, finish, or show settings.
// Every call through a null interface pointer is skipped; nothing the plug-in returns is read.
#pragma once

#include <cstdint>

#include "plugin/contract.h"
#include "plugin/host_callbacks.h"

namespace pw {

class EncoderJob {
 public:
  static constexpr std::uint32_t kPathCopySize = 261;

  // Obtains the encoder, hands it the host, announces 44,100 Hz / 16 bits / 2 channels, gives
  // it a copy of the output path and starts it.
  void Open(const PluginExports& exports, HostCallbacks& host, const char* outputPath);
  // Configure, then EndSettings.
  void ShowSettings();
  // One PCM chunk, handed over in place.
  void Write(const void* chunk, std::uint32_t length);
  // Stop, then NERO_PLUGIN_ReadyToFinish.
  void Finish();

  ITextTags* TextTags() const { return textTags_; }
  ITrackNumber* TrackNumber() const { return trackNumber_; }

 private:
  void NoteSetUp() const;  // the run log's line of what the plug-in handed out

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
