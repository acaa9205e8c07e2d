// The bridge's whole control flow for one request, from the command line to the exit code.
#pragma once

#include <cstdint>

#include "link/parent_link.h"
#include "tags/tag_set.h"
#include "wire/wire.h"

namespace pw {

// What the parent sent before the encoder is set up; lives for the whole run.
struct EncodeRequest {
  char outputPath[kPathRecordSize] = {};  // the path record as received; "Config" in that mode
  bool configMode = false;
  std::uint8_t tagsFlag = 0;  // 0 off, any other value on
  TagStore tags;
};

// What the command loop counted of the audio, in memory while it streamed; the run notes write it
// once the loop has ended. The times come from the run log's clock, which reads 0 (and asks the
// system nothing) while the log is off.
struct AudioCounts {
  std::uint64_t chunks = 0;   // data commands whose length arrived
  std::uint64_t bytes = 0;    // handed to the plug-in's Write
  std::uint64_t largest = 0;  // the most of one data command, also when handed on in pieces
  std::uint64_t writeUs = 0;  // in the plug-in's Write
  std::uint64_t waitUs = 0;   // waiting on the pipe: the rest of the loop's time
  std::uint64_t skipped = 0;  // command words that are neither data, finish nor cancel
  std::uint32_t lastSkipped = 0;
  // The pipe broke inside the last chunk: cutArrived of its cutAnnounced bytes came.
  bool cutShort = false;
  std::uint64_t cutArrived = 0;
  std::uint32_t cutAnnounced = 0;
};

// True when the first 7 bytes of the record are "Config" and a zero byte.
bool IsConfigRecord(const char record[kPathRecordSize]);

// commandLine is the process command line without the program name: "<read> <write>" in hex.
std::int32_t RunBridge(const char* commandLine);

}  // namespace pw
