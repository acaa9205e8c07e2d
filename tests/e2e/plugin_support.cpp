/*
 * Builds the byte input for a bridge run, carries the run out, and gives the tests the call list
 * and end state to compare with. A test joins a request, chunks and an ending with EncodeInput,
 * passes them to RunWithPlugin, then compares ComparableCalls with SetupCalls plus its own calls.
 * The hand-over functions copy finished files to the artifacts folder for a later check.
 */
#include "tests/e2e/plugin_support.h"

namespace plugintest {

// A drive root keeps its backslash: "C:\" has three characters, and "C:" alone would mean the
// current directory on that drive.
std::string WithoutTrailingBackslash(std::string dir) {
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  return dir;
}

// The quotes are part of the search, so "C:\a" does not match a line that passes "C:\ab". Case is
// ignored.
bool PassesString(const std::string& line, const std::string& text) {
  std::string lower = Lower(line);
  return lower.find(Lower(pwtest::TraceQuoted(text))) != std::string::npos ||
         lower.find(Lower("\"" + text + "\"")) != std::string::npos;
}

std::vector<std::string> SetupCalls(const std::string& cwd, const std::string& outputPath) {
  return {
      "GetPrimaryAudioObject cwd=" + Lower(WithoutTrailingBackslash(cwd)),
      std::string("QueryInterface primary ") + kFactoryIid + " ok",
      "CreateEncoder 1",
      std::string("QueryInterface encoder ") + kNegotiatorIid + " ok",
      std::string("QueryInterface encoder ") + kConfigIid + " ok",
      "SetHost",
      "OpenInstance 44100 16 2",
      std::string("QueryInterface instance ") + kInputIid + " ok",
      std::string("QueryInterface instance ") + kTextTagsIid + " ok",
      std::string("QueryInterface instance ") + kTrackNumberIid + " ok",
      std::string("QueryInterface instance ") + kOutputFileIid + " ok",
      "SetOutputPath " + pwtest::Hex(outputPath),
      std::string("QueryInterface instance ") + kControlIid + " ok",
      "Start",
  };
}

// Only the directory is lowered, to match SetupCalls: the first 21 characters, the call's name,
// are put back in their own case.
std::vector<std::string> ComparableCalls(const PluginLog& log) {
  std::vector<std::string> calls = log.Calls();
  for (std::string& call : calls)
    if (call.rfind("GetPrimaryAudioObject cwd=", 0) == 0)
      call = Lower(call).replace(0, 21, "GetPrimaryAudioObject");
  return calls;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The file name goes in after the first word of `check`, so that needs a space: "pcm tone.pcm" for
// "tone" becomes "pcm tone.m4a tone.pcm". With no artifacts folder, nothing is checked.
void HandOver(const std::string& name, const std::string& m4aPath, const std::string& check) {
  std::string dir = pwtest::ArtifactsDir(kArtifactsVariable);
  if (dir.empty()) return;
  ASSERT_TRUE(pwtest::CopyFileTo(m4aPath, dir + "\\" + name + ".m4a")) << m4aPath;
  ASSERT_TRUE(pwtest::AddToManifest(dir, check.substr(0, check.find(' ')) + " " + name + ".m4a " +
                                             check.substr(check.find(' ') + 1)));
}

void HandOverAudio(const std::string& name, const std::string& m4aPath, const std::string& pcm) {
  std::string dir = pwtest::ArtifactsDir(kArtifactsVariable);
  if (dir.empty()) return;
  ASSERT_TRUE(pwtest::WriteFileBytes(dir + "\\" + name + ".pcm", pcm));
  HandOver(name, m4aPath, "pcm " + name + ".pcm");
}

// `logPath` must be the log that `options` names for the plug-in.
PluginRun RunWithPlugin(const std::string& input, const std::string& logPath,
                        BridgeOptions options) {
  PluginRun run;
  run.result = pwtest::RunOnce(input, options);
  run.log = pwtest::ReadPluginLog(logPath);
  return run;
}

std::string EncodeInput(const std::string& path, const std::vector<std::string>& chunks,
                        const std::string& end, uint8_t tagsFlag, const std::string& tagBlock) {
  std::string input = pwtest::Request(path, tagsFlag, tagBlock);
  // An empty chunk still adds a command.
  for (const std::string& chunk : chunks) input += pwtest::PcmCommand(chunk);
  return input + end;
}

void ExpectFinished(const PluginRun& run) {
  EXPECT_TRUE(run.result.finished);
  EXPECT_EQ(run.result.output, pwtest::kReadyAndAck);
  EXPECT_EQ(run.result.exitCode, kExitSuccess);
  EXPECT_TRUE(run.result.boxes.empty());
  EXPECT_TRUE(run.log.Faults().empty()) << Join(run.log.Faults());
}

}  // namespace plugintest
