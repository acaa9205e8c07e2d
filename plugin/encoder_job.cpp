#include "plugin/encoder_job.h"

#include <cstring>

#include "runlog/run_log.h"

namespace pw {

namespace {

// Queries obj for iid into *out; skipped when obj is null, which leaves *out null.
template <typename Interface>
void Query(IUnknownLike* obj, const Guid& iid, Interface** out) {
  if (obj != nullptr) obj->QueryInterface(iid, reinterpret_cast<void**>(out));
}

}  // namespace

void EncoderJob::NoteSetUp() const {
  if (!runlog::On()) return;
  // What the plug-in did not hand out, and what the run then lacks; the results of its calls are
  // not read, so this is all the bridge can tell.
  const struct {
    bool missing;
    const char* text;
  } gaps[] = {
      {primary_ == nullptr, "no primary audio object"},
      {factory_ == nullptr, "no IEncoderFactory"},
      {encoder_ == nullptr, "no encoder object"},
      {negotiator_ == nullptr, "no IFormatNegotiator"},
      {config_ == nullptr, "no IEncoderConfig (no settings)"},
      {instance_ == nullptr, "no encoder instance"},
      {input_ == nullptr, "no IEncoderInput (the audio goes nowhere)"},
      {textTags_ == nullptr, "no ITextTags (no texts through the plug-in)"},
      {trackNumber_ == nullptr, "no ITrackNumber"},
      {outputFile_ == nullptr, "no IOutputFile (no output path handed over)"},
      {control_ == nullptr, "no IEncodeControl (never started or stopped)"},
  };
  runlog::LogLine line = runlog::NewLine();
  line.Text("encoder: set up");
  const char* separator = ", but the plug-in gave ";
  bool whole = true;
  for (const auto& gap : gaps) {
    if (!gap.missing) continue;
    line.Text(separator).Text(gap.text);
    separator = ", ";
    whole = false;
  }
  if (whole) line.Text(" and started");
  runlog::Write(line);
}

void EncoderJob::Open(const PluginExports& exports, HostCallbacks& host, const char* outputPath) {
  exports_ = exports;
  if (exports_.getPrimaryAudioObject != nullptr) exports_.getPrimaryAudioObject(&primary_);
  Query(primary_, kIidEncoderFactory, &factory_);
  if (factory_ != nullptr) factory_->CreateEncoder(1, &encoder_);
  Query(encoder_, kIidFormatNegotiator, &negotiator_);
  Query(encoder_, kIidEncoderConfig, &config_);
  if (encoder_ != nullptr) encoder_->SetHost(host.Events(), &status_);
  format_ = PcmFormat{44100, 16, 2};
  if (negotiator_ != nullptr) negotiator_->OpenInstance(&instance_, &format_, &status_);
  Query(instance_, kIidEncoderInput, &input_);
  Query(instance_, kIidTextTags, &textTags_);
  Query(instance_, kIidTrackNumber, &trackNumber_);
  Query(instance_, kIidOutputFile, &outputFile_);
  // The plug-in gets a copy that lives as long as the job, never the caller's buffer.
  std::size_t length = strnlen(outputPath, kPathCopySize - 1);
  std::memcpy(pathCopy_, outputPath, length);
  pathCopy_[length] = '\0';
  if (outputFile_ != nullptr) outputFile_->SetOutputPath(pathCopy_, &status_);
  Query(instance_, kIidEncodeControl, &control_);
  if (control_ != nullptr) control_->Start(&status_);
  NoteSetUp();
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
