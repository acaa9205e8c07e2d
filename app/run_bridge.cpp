#include "app/run_bridge.h"

#include <cstring>
#include <memory>
#include <new>

#include "link/parent_link.h"
#include "platform/system.h"
#include "plugin/encoder_job.h"
#include "plugin/host_callbacks.h"
#include "plugin/plugin_locator.h"
#include "tags/mp4_extra_tags.h"
#include "tags/plugin_tags.h"
#include "tags/tag_set.h"

namespace pw {

namespace {

// Everything of the run lives until the process ends; statics keep the large buffers off the
// stack and keep the tag block reachable after RunBridge returns.
std::uint8_t g_chunk[kChunkBufferSize];
std::unique_ptr<std::uint8_t[]> g_tagBlock;

std::int32_t Fatal(const char* text) {
  sys::ShowMessage(text, kFatalErrorCaption);
  return kExitFailure;
}

bool ReceiveU32(const ParentLink& link, std::uint32_t* value) {
  std::uint8_t bytes[4] = {};
  std::uint32_t got = link.ReceiveExact(bytes, sizeof bytes);
  *value = LittleEndian32(bytes);
  return got == sizeof bytes;
}

// Receives one data command's chunk. A length above the chunk buffer is read and handed on in
// pieces of at most one buffer, so no audio is lost and the stream stays in step; when the pipe
// breaks, only the bytes that arrived are handed on.
void ReceiveChunk(const ParentLink& link, EncoderJob& job) {
  std::uint32_t length = 0;
  if (!ReceiveU32(link, &length)) return;  // noticed at the next command word
  std::uint32_t remaining = length;
  do {
    std::uint32_t piece = remaining < kChunkBufferSize ? remaining : kChunkBufferSize;
    std::uint32_t got = link.ReceiveExact(g_chunk, piece);
    if (got > 0 || piece == 0) job.Write(g_chunk, got);
    if (got < piece) return;
    remaining -= piece;
  } while (remaining > 0);
}

}  // namespace

bool IsConfigRecord(const char record[kPathRecordSize]) {
  return std::memcmp(record, "Config", 7) == 0;  // the seventh byte compared is the zero
}

std::int32_t RunBridge(const char* commandLine) {
  ParentLink link;
  if (!ParentLink::FromCommandLine(commandLine, &link)) return Fatal(kConnectionFailed);

  EncodeRequest request;
  bool failed = link.ReceiveExact(request.outputPath, kPathRecordSize) != kPathRecordSize;
  // The protocol requires the terminating zero within the record; a record without one is
  // answered as one that arrived short, and nothing reads past it.
  if (std::memchr(request.outputPath, 0, kPathRecordSize) == nullptr) failed = true;

  request.tags = TagStore::Create();
  request.configMode = IsConfigRecord(request.outputPath);
  request.tagsFlag = 0;

  if (!request.configMode) {
    if (!failed) failed = link.ReceiveExact(&request.tagsFlag, 1) != 1;
    std::uint32_t blockLength = 0;
    if (!failed) failed = !ReceiveU32(link, &blockLength);
    if (!failed) {
      // An allocation failure is handled as a block that arrived short.
      g_tagBlock.reset(new (std::nothrow) std::uint8_t[blockLength == 0 ? 1 : blockLength]);
      failed =
          g_tagBlock == nullptr || link.ReceiveExact(g_tagBlock.get(), blockLength) != blockLength;
    }
    if (!failed) request.tags.Load(g_tagBlock.get(), blockLength);
  }
  if (failed) return Fatal(kReceiveFailed);

  HostCallbacks host;  // count 0; lives until the process ends
  EncoderJob job;
  PluginExports exports;
  failed = !PluginLocator::LoadPlugin(&exports);
  if (!failed) job.Open(exports, host, request.outputPath);

  std::uint8_t status = failed ? kStatusPluginNotLoaded : kStatusReady;
  if (link.SendExact(&status, 1) != 1) return Fatal(kSendFailed);

  if (request.configMode) {
    if (failed) return kExitFailure;
    job.ShowSettings();
    return kExitSuccess;
  }
  if (failed) return kExitFailure;

  if (request.tagsFlag != 0) {
    ApplyPluginTags(request.tags, request.outputPath, job.TextTags(), job.TrackNumber());
  }

  const std::uint8_t ack = kAcknowledgement;
  for (;;) {
    std::uint32_t command = 0;
    if (!ReceiveU32(link, &command)) return kExitFailure;
    switch (static_cast<LinkCommand>(command)) {
      case LinkCommand::PcmChunk:
        ReceiveChunk(link, job);
        break;
      case LinkCommand::FinishEncoding:
        job.Finish();
        link.SendExact(&ack, 1);
        if (request.tagsFlag != 0) Mp4ExtraTagWriter(request.tags, request.outputPath);
        return kExitSuccess;
      case LinkCommand::CancelEncoding:
        job.Finish();
        sys::RemoveFile(request.outputPath);
        link.SendExact(&ack, 1);
        return kExitFailure;
      default:
        break;  // unknown command words are skipped
    }
  }
}

}  // namespace pw
