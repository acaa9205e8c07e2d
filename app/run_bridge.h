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

// True when the first 7 bytes of the record are "Config" and a zero byte.
bool IsConfigRecord(const char record[kPathRecordSize]);

// commandLine is the process command line without the program name: "<read> <write>" in hex.
std::int32_t RunBridge(const char* commandLine);

}  // namespace pw
