// The audio of one run, counted in memory while it streams: nothing of it reaches the log until
// the command loop has ended, when Describe makes it one line. Every call adds to a few counters;
// while the log is on it also reads the clock once (runlog::Clock), and the time since the call
// before goes to the pipe or to the plug-in's Write. Portable.
#pragma once

#include <cstdint>

#include "runlog/log_line.h"

namespace pw::runlog {

class AudioSummary {
 public:
  // The command loop begins: the clock starts.
  void Start();
  // A read of the pipe has ended (a command word, a piece of a chunk): the time since the last
  // call was spent waiting on the pipe.
  void Waited();
  // A data command's chunk length has arrived (the wait for it counts as Waited).
  void Chunk(std::uint32_t announced);
  // The plug-in's Write has returned, given `bytes` of the current chunk: the time since the last
  // call was spent in it.
  void Wrote(std::uint32_t bytes);
  // The pipe broke inside the current chunk: only the bytes written so far came.
  void CutShort();
  // A command word that is neither data, finish nor cancel was skipped.
  void Skipped(std::uint32_t command);

  // "<n> chunks, <n> bytes, largest <n> bytes; in the plug-in's Write <s>, waiting on the pipe
  // <s>", then what was skipped or cut short, if anything.
  void Describe(LogLine& line) const;

  std::uint64_t chunks() const { return chunks_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t largest() const { return largest_; }
  std::uint64_t writeUs() const { return writeUs_; }
  std::uint64_t waitUs() const { return waitUs_; }

 private:
  std::uint64_t Lap();  // the time since the last call, and a new mark

  std::uint64_t mark_ = 0;
  std::uint64_t chunks_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t current_ = 0;  // the bytes of the current chunk so far
  std::uint64_t largest_ = 0;
  std::uint32_t currentAnnounced_ = 0;
  std::uint64_t writeUs_ = 0;
  std::uint64_t waitUs_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint32_t lastSkipped_ = 0;
  bool cutShort_ = false;
  std::uint64_t cutArrived_ = 0;
  std::uint32_t cutAnnounced_ = 0;
};

}  // namespace pw::runlog
