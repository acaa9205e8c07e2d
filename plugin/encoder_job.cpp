/*
 * Walks the plug-in from object to object for one run: the primary object gives the factory, the
 * factory the encoder, the encoder its negotiator and settings, the negotiator the instance, and
 * the instance the interfaces for audio, tags, output path and control. Open fills these pointers
 * and must come first; until then the other methods find null and do nothing. A link that stays
 * null leaves those reached through it null too.
 */
#include "plugin/encoder_job.h"

#include <cstring>

namespace pw {

namespace {

// Queries obj for iid into *out; skipped when obj is null, which leaves *out null.
template <typename Interface>
void Query(IUnknownLike* obj, const Guid& iid, Interface** out) {
  if (obj != nullptr) obj->QueryInterface(iid, reinterpret_cast<void**>(out));
}

}  // namespace

EncoderSetUp EncoderJob::Open(const PluginExports& exports, HostCallbacks& host,
                              const char* outputPath) {
  exports_ = exports;
  if (exports_.getPrimaryAudioObject != nullptr) exports_.getPrimaryAudioObject(&primary_);
  Query(primary_, kIidEncoderFactory, &factory_);
  if (factory_ != nullptr) factory_->CreateEncoder(1, &encoder_);
  Query(encoder_, kIidFormatNegotiator, &negotiator_);
  Query(encoder_, kIidEncoderConfig, &config_);
  if (encoder_ != nullptr) encoder_->SetHost(host.Events(), &status_);
  // Held in a member, so the address passed on stays valid after Open returns.
  format_ = PcmFormat{44100, 16, 2};
  if (negotiator_ != nullptr) negotiator_->OpenInstance(&instance_, &format_, &status_);
  Query(instance_, kIidEncoderInput, &input_);
  Query(instance_, kIidTextTags, &textTags_);
  Query(instance_, kIidTrackNumber, &trackNumber_);
  Query(instance_, kIidOutputFile, &outputFile_);
  // The plug-in gets a copy that lives as long as the job, never the caller's buffer.
  std::size_t length = strnlen(outputPath, kPathCopySize - 1);
  std::memcpy(pathCopy_, outputPath, length);
  // A path of 300 bytes is cut to its first 260, and the zero takes index 260, the last of the
  // buffer.
  pathCopy_[length] = '\0';
  if (outputFile_ != nullptr) outputFile_->SetOutputPath(pathCopy_, &status_);
  Query(instance_, kIidEncodeControl, &control_);
  // Start comes last, once host, format and output path have been handed over.
  if (control_ != nullptr) control_->Start(&status_);

  // What the plug-in did not hand out, each part that stayed null.
  const struct {
    const void* part;
    EncoderPart name;
  } parts[] = {
      {primary_, EncoderPart::kPrimary},
      {factory_, EncoderPart::kFactory},
      {encoder_, EncoderPart::kEncoder},
      {negotiator_, EncoderPart::kNegotiator},
      {config_, EncoderPart::kConfig},
      {instance_, EncoderPart::kInstance},
      {input_, EncoderPart::kInput},
      {textTags_, EncoderPart::kTextTags},
      {trackNumber_, EncoderPart::kTrackNumber},
      {outputFile_, EncoderPart::kOutputFile},
      {control_, EncoderPart::kControl},
  };
  EncoderSetUp setUp;
  for (const auto& p : parts) {
    // With a primary object but no factory, all that hangs on the factory is null as well: bits 1
    // to 10, 0x7FE.
    if (p.part == nullptr) setUp.missing |= static_cast<std::uint16_t>(p.name);
  }
  return setUp;
}

void EncoderJob::ShowSettings() {
  if (config_ != nullptr) config_->Configure();
  if (encoder_ != nullptr) encoder_->EndSettings();
}

void EncoderJob::Write(const void* chunk, std::uint32_t length) {
  if (input_ != nullptr) input_->WritePcm(chunk, length, &writeCell_, &status_);
}

void EncoderJob::Finish() {
  if (control_ != nullptr) control_->Stop(&status_);
  if (exports_.readyToFinish != nullptr) exports_.readyToFinish();
}

}  // namespace pw
