// Eight bridges started at once, each fed its own 30-second tone with its own tags by a thread of
// its own, each writing its own file. Here: every run ends with status 0, acknowledgement 1, exit
// code 0 and no message. The files then go to faults_load_files.py (named in
// PW_FAULTS_ARTIFACTS), which checks from the Linux side that each decodes (ffmpeg) to exactly
// the PCM its bridge was sent, carries its own tags (mutagen) and has the movie box first.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "wire/item_codes.h"

namespace {

using pwtest::Bridge;
using pwtest::BridgeOptions;

constexpr int kBridges = 8;

struct Job {
  std::string path;
  std::string pcm;
  pwtest::Tags tags;
  std::unique_ptr<Bridge> bridge;
  bool sent = false;
  std::string answer;  // status and acknowledgement bytes
};

// The items each file must carry: the plug-in's (texts as UTF-8, the track number as given)
// and the five extra items.
std::vector<std::pair<std::string, std::string>> ExpectedItems(const pwtest::Tags& tags) {
  using namespace pw::item;
  const std::pair<const char*, const char*> keyToItem[] = {
      {"Title", kTitle},    {"Artist", kArtist},       {"Album", kAlbum},
      {"Year", kYear},      {"Category", kGenre},      {"AlbumArtist", kAlbumArtist},
      {"URL", kUrl},        {"Copyright", kCopyright}, {"EncodedBy", kEncodedBy},
      {"Comment", kComment}};
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& [key, item] : keyToItem) {
    for (const auto& [k, text] : tags.texts) {
      if (k == key) items.push_back({item, pwtest::AnsiToUtf8(text)});
    }
  }
  items.push_back({kTrack, std::to_string(tags.number)});
  return items;
}

TEST(FaultsLoadTest, EightBridgesAtOnceEachEncodeTheirOwnToneAndTags) {
  const std::string artifacts = pwtest::FreshArtifactsDir("PW_FAULTS_ARTIFACTS");
  ASSERT_FALSE(artifacts.empty()) << "PW_FAULTS_ARTIFACTS is not set";

  ASSERT_FALSE(pwtest::PreparePluginDirectory("faults-load-plugin").empty());
  const std::string work = pwtest::MakeTempDir("faults-load");

  std::vector<Job> jobs(kBridges);
  for (int i = 0; i < kBridges; ++i) {
    Job& job = jobs[i];
    const std::string n = std::to_string(i + 1);
    job.path = work + "\\tone-" + n + ".m4a";
    job.pcm = pwtest::Tone(30.0, static_cast<uint32_t>(100 + i));
    job.tags.texts = {{"Title", "Tone " + n + " caf\xE9"},
                      {"Artist", "Artist " + n},
                      {"Album", "Album " + n},
                      {"Year", "20" + std::string(i < 9 ? "0" : "") + n},
                      {"Category", "Genre " + n},
                      {"AlbumArtist", "Album artist " + n},
                      {"URL", "http://example.invalid/" + n},
                      {"Copyright", "(c) " + n},
                      {"EncodedBy", "pipewright " + n},
                      {"Comment", "Comment " + n + " \xE0 part"}};
    job.tags.number = static_cast<uint32_t>(i + 2);
    job.bridge = std::make_unique<Bridge>();
  }

  // All eight started before any is fed.
  for (Job& job : jobs) {
    BridgeOptions options;
    options.timeoutMs = 240000;
    ASSERT_TRUE(job.bridge->Start(options));
  }
  std::vector<std::thread> feeders;
  for (Job& job : jobs) {
    feeders.emplace_back([&job] {
      Bridge& b = *job.bridge;
      if (!b.Send(pwtest::Request(job.path, 1, pwtest::TagBlock(job.tags)))) return;
      job.answer = b.Receive(1, 60000);
      if (job.answer != pwtest::kReady) return;
      for (size_t at = 0; at < job.pcm.size(); at += pw::kChunkBufferSize) {
        if (!b.Send(pwtest::PcmCommand(job.pcm.substr(at, pw::kChunkBufferSize)))) return;
      }
      if (!b.Send(pwtest::FinishCommand())) return;
      job.answer += b.Receive(1, 60000);
      b.CloseInput();
      job.sent = true;
    });
  }
  for (std::thread& t : feeders) t.join();

  for (int i = 0; i < kBridges; ++i) {
    Job& job = jobs[i];
    SCOPED_TRACE(job.path);
    ASSERT_TRUE(job.bridge->Wait(240000)) << "the bridge did not end in time";
    EXPECT_TRUE(job.sent) << "the parent's side broke off";
    EXPECT_EQ(job.answer, pwtest::kReadyAndAck) << "status and acknowledgement bytes";
    EXPECT_EQ(job.bridge->ExitCode(), pwtest::kExitSuccess);
    EXPECT_TRUE(job.bridge->MessageBoxes().empty());
    // The file is final only now that the bridge has ended.
    const std::string name = "tone-" + std::to_string(i + 1);
    ASSERT_TRUE(pwtest::CopyFileTo(job.path, artifacts + "\\" + name + ".m4a"));
    ASSERT_TRUE(pwtest::WriteFileBytes(artifacts + "\\" + name + ".pcm", job.pcm));
    ASSERT_TRUE(pwtest::AddToManifest(artifacts, "file " + name + ".m4a " + name + ".pcm"));
    for (const auto& [item, value] : ExpectedItems(job.tags)) {
      ASSERT_TRUE(pwtest::AddToManifest(
          artifacts, "item " + name + ".m4a " + pwtest::Hex(item) + " " + pwtest::Hex(value)));
    }
  }
}

}  // namespace
