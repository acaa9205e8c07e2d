/*
 * Adds up the audio figures of a run and divides its time between waiting and writing. One mark
 * serves both totals: each Lap takes the time since the mark and moves it on, so the calling
 * method decides which total grows. Start has to set the mark before the first Lap.
 */
#include "runlog/audio_summary.h"

#include "runlog/run_log.h"

namespace pw::runlog {

std::uint64_t AudioSummary::Lap() {
  const std::uint64_t now = Clock();
  const std::uint64_t lap = now - mark_;
  mark_ = now;
  return lap;
}

void AudioSummary::Start() {
  mark_ = Clock();
}

void AudioSummary::Waited() {
  waitUs_ += Lap();
}

void AudioSummary::Chunk(std::uint32_t announced) {
  waitUs_ += Lap();
  ++chunks_;
  current_ = 0;
  currentAnnounced_ = announced;
}

void AudioSummary::Wrote(std::uint32_t bytes) {
  writeUs_ += Lap();
  bytes_ += bytes;
  current_ += bytes;
  // Pieces of one chunk add up: 4096 and then 1000 bytes make 5096, as only Chunk resets current_.
  if (current_ > largest_) largest_ = current_;
}

void AudioSummary::CutShort() {
  cutShort_ = true;
  // Kept apart from current_, which a later Chunk would reset.
  cutArrived_ = current_;
  cutAnnounced_ = currentAnnounced_;
}

void AudioSummary::Skipped(std::uint32_t command) {
  ++skipped_;
  lastSkipped_ = command;
}

void AudioSummary::Describe(LogLine& line) const {
  line.Number(chunks_).Text(chunks_ == 1 ? " chunk, " : " chunks, ");
  line.Number(bytes_).Text(" bytes, largest ").Number(largest_).Text(" bytes");
  line.Text("; in the plug-in's Write ").Seconds(writeUs_);
  line.Text(", waiting on the pipe ").Seconds(waitUs_);
  if (skipped_ > 0) {
    line.Text("; ").Number(skipped_);
    line.Text(skipped_ == 1 ? " unknown command word" : " unknown command words");
    line.Text(" skipped (the last: ").Number(lastSkipped_).Text(")");
  }
  if (cutShort_) {
    line.Text("; the pipe broke inside the last chunk, after ").Number(cutArrived_);
    line.Text(" of its ").Number(cutAnnounced_).Text(" bytes");
  }
}

}  // namespace pw::runlog
