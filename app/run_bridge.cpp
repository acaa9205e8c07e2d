#include "app/run_bridge.h"

#include <cstring>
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

// What the bridge hands the plug-in and quillcore.dll stays valid until the process has ended,
// DLL detach included: a plug-in may call the host object, or write the cells it was given,
// from a thread of its own or from its DllMain while the process exits, after RunBridge has
// returned. So these have static storage, are built in place and are never destroyed: no
// destructor of theirs runs at exit, and nothing is freed.
template <typename T>
class KeptForTheProcess {
 public:
  // Builds the object afresh (a second run in one process, as in the unit tests, starts over).
  T& Build() { return *new (storage_) T(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

KeptForTheProcess<HostCallbacks> g_host;
KeptForTheProcess<EncoderJob> g_job;  // holds the format record, path copy and cells it hands out
std::uint8_t g_chunk[kChunkBufferSize];
// The tag block, handed to quillcore.dll. The bridge runs once per process and never frees it;
// only a second run in one process (the unit tests, the fuzzer) gives back the run before's.
std::uint8_t* g_tagBlock = nullptr;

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
  return std::memcmp(record, kConfigRecord, sizeof kConfigRecord) == 0;  // the zero included
}

std::int32_t RunBridge(const char* commandLine) {
  ParentLink link;
  if (!ParentLink::FromCommandLine(commandLine, &link)) return Fatal(kConnectionFailed);
  link.KeepFromChildProcesses();

  EncodeRequest request;
  bool requestShort = link.ReceiveExact(request.outputPath, kPathRecordSize) != kPathRecordSize;
  // The protocol requires the terminating zero within the record; a record without one is
  // answered as one that arrived short, and nothing reads past it.
  if (std::memchr(request.outputPath, 0, kPathRecordSize) == nullptr) requestShort = true;

  request.tags = TagStore::Create();
  request.configMode = IsConfigRecord(request.outputPath);
  request.tagsFlag = 0;

  if (!request.configMode) {
    if (!requestShort) requestShort = link.ReceiveExact(&request.tagsFlag, 1) != 1;
    std::uint32_t blockLength = 0;
    if (!requestShort) requestShort = !ReceiveU32(link, &blockLength);
    if (!requestShort) {
      // An allocation failure is handled as a block that arrived short.
      delete[] g_tagBlock;
      g_tagBlock = new (std::nothrow) std::uint8_t[blockLength == 0 ? 1 : blockLength];
      requestShort =
          g_tagBlock == nullptr || link.ReceiveExact(g_tagBlock, blockLength) != blockLength;
    }
    if (!requestShort) request.tags.Load(g_tagBlock, blockLength);
  }
  if (requestShort) return Fatal(kReceiveFailed);

  HostCallbacks& host = g_host.Build();  // count 0
  EncoderJob& job = g_job.Build();
  PluginExports exports;
  const bool loaded = PluginLocator::LoadPlugin(&exports);
  if (loaded) job.Open(exports, host, request.outputPath);

  const std::uint8_t status = loaded ? kStatusReady : kStatusPluginNotLoaded;
  if (link.SendExact(&status, 1) != 1) return Fatal(kSendFailed);
  if (!loaded) return kExitFailure;

  if (request.configMode) {
    job.ShowSettings();
    return kExitSuccess;
  }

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
