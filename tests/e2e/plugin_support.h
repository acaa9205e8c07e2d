// What the plug-in tests share (plugin_*_test.cpp, one program, plugin_tests): the plug-in's
// interface identifiers as its log writes them, the setup calls of an encoder run, runs of the
// bridge with the stand-in plug-in, and the files handed to plugin_files.py.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/harness_plugin_log.h"

namespace plugintest {

// The names every group uses.
using pwtest::AnsiToUtf8;
using pwtest::BridgeOptions;
using pwtest::Hex;
using pwtest::Join;
using pwtest::kExitFailure;
using pwtest::kExitSuccess;
using pwtest::Lower;
using pwtest::PluginLog;
using pwtest::Tags;

// Where the files for the Linux-side check go (plugin_files.py).
constexpr char kArtifactsVariable[] = "PW_PLUGIN_ARTIFACTS";

// Identifiers as the plug-in's interface table gives them.
constexpr char kFactoryIid[] = "{FC2E77B1-6278-452B-9756-7AC24E807778}";
constexpr char kNegotiatorIid[] = "{BB980E93-637F-4373-8F7D-A8AA103CA732}";
constexpr char kConfigIid[] = "{F50907A0-C032-4935-A3E0-832003E44F06}";
constexpr char kInputIid[] = "{B011FB4D-3A88-4A32-BCD6-DBF0DDBFCFC0}";
constexpr char kTextTagsIid[] = "{FB863BAF-AB38-4851-8B61-1402B27D2FA4}";
constexpr char kTrackNumberIid[] = "{B6062833-ECE6-4716-A6EC-F96A085AAC14}";
constexpr char kOutputFileIid[] = "{FA6A3CF1-E837-42C2-ADDC-8B5044D6848E}";
constexpr char kControlIid[] = "{B388F5E3-94B2-40FF-BCE9-0AC8DBF551CB}";

std::string WithoutTrailingBackslash(std::string dir);

// Whether a trace line passes `text` as a whole string argument, written as the trace writes it
// (C-escaped) or already decoded.
bool PassesString(const std::string& line, const std::string& text);

// The setup calls of Open, in their order, with every interface offered.
std::vector<std::string> SetupCalls(const std::string& cwd, const std::string& outputPath);

// Calls with the directory of GetPrimaryAudioObject in lower case, for comparing with
// SetupCalls (Windows paths are compared without regard to case).
std::vector<std::string> ComparableCalls(const PluginLog& log);

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b);

// Copies an output file and, for audio, the bytes sent, and records the check to make.
void HandOver(const std::string& name, const std::string& m4aPath, const std::string& check);
void HandOverAudio(const std::string& name, const std::string& m4aPath, const std::string& pcm);

struct PluginRun {
  pwtest::RunResult result;
  PluginLog log;
};

PluginRun RunWithPlugin(const std::string& input, const std::string& logPath,
                        BridgeOptions options);

std::string EncodeInput(const std::string& path, const std::vector<std::string>& chunks,
                        const std::string& end = pwtest::FinishCommand(), uint8_t tagsFlag = 0,
                        const std::string& tagBlock = "");

// What every finished encoding run gives the parent, and a log free of faults with the host
// checks passed on both threads.
void ExpectFinished(const PluginRun& run);

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = pwtest::MakeTempDir("plugin-scratch");
    logPath_ = scratch_ + "\\aac.log";
  }
  std::string scratch_;
  std::string logPath_;
};

}  // namespace plugintest
