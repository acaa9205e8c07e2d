/*
 * Passes the plug-in its log path and options through the bridge's environment, and sorts the
 * lines of the finished log by their text. Named(), Writes() and Between() build on Calls(), so
 * notes and FAIL lines do not reach them, while Has(), Starting() and Faults() search all lines. A
 * log that cannot be read gives no lines, and so no calls and no faults either.
 */
#include "tests/e2e/harness_plugin_log.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "tests/e2e/harness_files.h"

namespace pwtest {

BridgeOptions WithPlugin(const std::string& logPath, const std::string& pluginOptions) {
  BridgeOptions options;
  options.env.push_back({"PWAAC_LOG", logPath});
  if (!pluginOptions.empty()) options.env.push_back({"PWAAC_OPTIONS", pluginOptions});
  return options;
}

std::vector<std::string> PluginLog::Calls() const {
  std::vector<std::string> calls;
  for (const std::string& line : lines) {
    if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0])) &&
        line.find("FAIL") == std::string::npos)
      calls.push_back(line);
  }
  return calls;
}

std::vector<std::string> PluginLog::Faults() const {
  std::vector<std::string> faults;
  for (const std::string& line : lines)
    if (line.find("FAIL") != std::string::npos) faults.push_back(line);
  return faults;
}

std::vector<std::string> PluginLog::Named(const std::string& name) const {
  std::vector<std::string> found;
  // The space after the name keeps longer names out: "Write" does not match "WritePcm 4096".
  for (const std::string& call : Calls())
    if (call == name || call.rfind(name + " ", 0) == 0) found.push_back(call);
  return found;
}

bool PluginLog::Has(const std::string& line) const {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string PluginLog::Starting(const std::string& prefix) const {
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

std::vector<uint32_t> PluginLog::Writes() const {
  std::vector<uint32_t> counts;
  // The offset 9 skips "WritePcm" and its space, so "WritePcm 4096" gives 4096.
  for (const std::string& call : Named("WritePcm"))
    counts.push_back(static_cast<uint32_t>(std::strtoul(call.c_str() + 9, nullptr, 10)));
  return counts;
}

std::vector<std::string> PluginLog::Between(const std::string& from,
                                            const std::vector<std::string>& until) const {
  std::vector<std::string> calls = Calls(), out;
  auto it = std::find(calls.begin(), calls.end(), from);
  // A missing start gives a marker instead of an empty list, so it cannot pass for "no calls in
  // between".
  if (it == calls.end()) return {"<no " + from + ">"};
  for (++it; it != calls.end(); ++it) {
    // Here only the name up to the first space counts, whereas `from` has to equal the whole line,
    // arguments included.
    std::string name = it->substr(0, it->find(' '));
    if (std::find(until.begin(), until.end(), name) != until.end()) break;
    out.push_back(*it);
  }
  return out;
}

PluginLog ReadPluginLog(const std::string& path) {
  return PluginLog{ReadLines(path)};
}

}  // namespace pwtest
