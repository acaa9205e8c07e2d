/*
 * Logs each call that stands for a bridge part and keeps its arguments in one shared record, which
 * a test reads through BridgeParts. No audio is encoded and no tag is written; the one outcome a
 * test can choose is loadSucceeds, which decides LoadPlugin. ResetBridgeParts has to run between
 * tests, or Write goes on appending to the bytes of the run before.
 */
#include "tests/fakes/fake_bridge_parts.h"

#include "plugin/encoder_job.h"
#include "plugin/plugin_locator.h"
#include "tags/mp4_extra_tags.h"
#include "tags/plugin_tags.h"
#include "tests/fakes/fake_log.h"

namespace pw::fake {

namespace {
BridgePartsFake g_parts;
HResult PW_CDECL NoPrimary(IUnknownLike** primary) {
  *primary = nullptr;
  return 0;
}
HResult PW_CDECL NoReady() {
  return 0;
}
}  // namespace

BridgePartsFake& BridgeParts() {
  return g_parts;
}
void ResetBridgeParts() {
  g_parts = BridgePartsFake{};
}

}  // namespace pw::fake

namespace pw {

using fake::g_parts;
using fake::Log;

bool PluginLocator::LoadPlugin(PluginExports* exports) {
  Log("LoadPlugin");
  // The call is already logged, so a refused load still shows; exports is then left untouched.
  if (!g_parts.loadSucceeds) return false;
  exports->getPrimaryAudioObject = fake::NoPrimary;
  exports->readyToFinish = fake::NoReady;
  return true;
}

void EncoderJob::Open(const PluginExports& exports, HostCallbacks& host, const char* outputPath) {
  Log("Open " + std::string(outputPath));
  g_parts.openedPath = outputPath;
  // The address lets a test tell the same buffer from an equal string. It is for comparing only,
  // as the buffer may be gone by then.
  g_parts.openedPathAddress = outputPath;
  exports_ = exports;
  (void)host;
}

void EncoderJob::ShowSettings() {
  Log("ShowSettings");
}

void EncoderJob::Write(const void* chunk, std::uint32_t length) {
  Log("Write " + std::to_string(length));
  g_parts.written.append(static_cast<const char*>(chunk), length);
  g_parts.writeLengths.push_back(length);
  g_parts.writeBuffers.push_back(chunk);
}

void EncoderJob::Finish() {
  Log("Finish");
}

void ApplyPluginTags(const TagStore& tags, const char* outputPath, ITextTags*, ITrackNumber*) {
  Log("ApplyPluginTags " + std::string(outputPath));
  g_parts.tagPassPath = outputPath;
  (void)tags;
}

void Mp4ExtraTagWriter(const TagStore& tags, const char* outputPath) {
  Log("Mp4ExtraTagWriter " + std::string(outputPath));
  g_parts.extraTagsPath = outputPath;
  g_parts.extraTagsHandle = tags.handle();
}

}  // namespace pw
