// The stand-in encoder plug-in's side of a test: its settings for one bridge (the log file and
// the options, standins/aac/README.md) and its call log, read back after the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/harness_bridge.h"

namespace pwtest {

// BridgeOptions whose bridge's plug-in logs to logPath (PWAAC_LOG) with the comma list
// pluginOptions (PWAAC_OPTIONS; none when empty).
BridgeOptions WithPlugin(const std::string& logPath, const std::string& pluginOptions = "");

// The log's lines. Calls start with the method name, capitalized; notes start in lower case;
// faults say FAIL.
struct PluginLog {
  std::vector<std::string> lines;

  std::vector<std::string> Calls() const;
  std::vector<std::string> Faults() const;
  // The calls of that name: the line itself, or the name and a space before the arguments.
  std::vector<std::string> Named(const std::string& name) const;
  bool Has(const std::string& line) const;
  // The first line that starts with `prefix`; empty when none does.
  std::string Starting(const std::string& prefix) const;
  // WritePcm byte counts, in order.
  std::vector<uint32_t> Writes() const;
  // The calls after the first line equal to `from`, up to (not including) the first call named
  // in `until`.
  std::vector<std::string> Between(const std::string& from,
                                   const std::vector<std::string>& until) const;
};

PluginLog ReadPluginLog(const std::string& path);

}  // namespace pwtest
