#include "app/run_bridge.h"

#include <cstring>
#include <new>

#include "app/output_change.h"
#include "app/run_notes.h"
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

// A message box waits for a click; on a window station nobody sees (a service's) it would wait
// for ever, so there the run log alone has its text.
std::int32_t Fatal(const char* text) {
  if (!sys::MessagesCanBeSeen()) {
    note::MessageUnseen(text);
    return note::Exit(kExitFailure, "no one could have closed a message box");
  }
  note::Message(text);
  sys::ShowMessage(text, kFatalErrorCaption);
  return note::Exit(kExitFailure, "the message box was closed");
}

// Deletes the output file when this run made or rewrote it, and says why not otherwise: an older
// file the plug-in could not write is someone else's. `step` names why ("cancel").
void RemoveIfTheRuns(const char* path, const sys::FileFacts& before, const char* step) {
  const OutputChange change = CompareOutput(before, sys::LookAtFile(path));
  if (!MadeByTheRun(change)) {
    note::Left(step, path, change);
    return;
  }
  std::uint32_t error = 0;
  const bool removed = sys::RemoveFile(path, &error);
  note::Removed(step, path, removed, error);
}

// The encoder has ended after `step` without a result for anyone: what this run made goes.
void EndedWithoutResult(const char* path, const sys::FileFacts& before, const char* step) {
  note::EncoderEnded(step);
  RemoveIfTheRuns(path, before, step);
}

// One record of the request; false (and a line in the run log naming it) when it arrived short.
bool ReceiveRecord(const ParentLink& link, void* buffer, std::uint32_t count, const char* record) {
  const std::uint32_t got = link.ReceiveExact(buffer, count);
  if (got != count) note::Short(record, got, count);
  return got == count;
}

bool ReceiveU32(const ParentLink& link, std::uint32_t* value, const char* record = nullptr) {
  std::uint8_t bytes[4] = {};
  const bool whole = record != nullptr ? ReceiveRecord(link, bytes, sizeof bytes, record)
                                       : link.ReceiveExact(bytes, sizeof bytes) == sizeof bytes;
  *value = LittleEndian32(bytes);
  return whole;
}

// One data command's chunk as it came: its length, the bytes that arrived, the time in the
// plug-in's Write. Nothing of it when its length did not arrive whole (the next command word
// finds the broken pipe).
struct Chunk {
  bool announced = false;
  std::uint32_t length = 0;
  std::uint32_t arrived = 0;
  std::uint64_t writeUs = 0;
};

// Receives one data command's chunk. A length above the chunk buffer is read and handed on in
// pieces of at most one buffer, so no audio is lost and the stream stays in step; when the pipe
// breaks, only the bytes that arrived are handed on.
Chunk ReceiveChunk(const ParentLink& link, EncoderJob& job) {
  Chunk chunk;
  chunk.announced = ReceiveU32(link, &chunk.length);
  if (!chunk.announced) return chunk;
  std::uint32_t remaining = chunk.length;
  do {
    const std::uint32_t piece = remaining < kChunkBufferSize ? remaining : kChunkBufferSize;
    const std::uint32_t got = link.ReceiveExact(g_chunk, piece);
    const std::uint64_t handed = note::Clock();
    if (got > 0 || piece == 0) job.Write(g_chunk, got);
    chunk.writeUs += note::Clock() - handed;
    chunk.arrived += got;
    if (got < piece) return chunk;  // the pipe broke
    remaining -= piece;
  } while (remaining > 0);
  return chunk;
}

void Count(const Chunk& chunk, AudioCounts* audio) {
  if (!chunk.announced) return;
  ++audio->chunks;
  audio->bytes += chunk.arrived;
  if (chunk.arrived > audio->largest) audio->largest = chunk.arrived;
  audio->writeUs += chunk.writeUs;
  if (chunk.arrived < chunk.length) {
    audio->cutShort = true;
    audio->cutArrived = chunk.arrived;
    audio->cutAnnounced = chunk.length;
  }
}

// How the command loop ended, and what it counted of the audio.
struct CommandLoop {
  enum class Ending : std::uint8_t { kFinish, kCancel, kParentGone };
  Ending ending = Ending::kParentGone;
  AudioCounts audio;
};

// Reads command words, handing each data command's chunk to the encoder, until a finish, a
// cancel or a broken pipe. Unknown command words are skipped.
CommandLoop ReceiveCommands(const ParentLink& link, EncoderJob& job) {
  CommandLoop loop;
  const std::uint64_t start = note::Clock();
  std::uint32_t command = 0;
  while (ReceiveU32(link, &command)) {
    if (command == static_cast<std::uint32_t>(LinkCommand::FinishEncoding)) {
      loop.ending = CommandLoop::Ending::kFinish;
      break;
    }
    if (command == static_cast<std::uint32_t>(LinkCommand::CancelEncoding)) {
      loop.ending = CommandLoop::Ending::kCancel;
      break;
    }
    if (command == static_cast<std::uint32_t>(LinkCommand::PcmChunk)) {
      Count(ReceiveChunk(link, job), &loop.audio);
    } else {
      ++loop.audio.skipped;
      loop.audio.lastSkipped = command;
    }
  }
  loop.audio.waitUs = note::Clock() - start - loop.audio.writeUs;
  return loop;
}

// The five extra items, then the rewrite; each step noted as it ends (a held file's retries come
// between).
void TagStep(const EncodeRequest& request) {
  note::TagStepOpening(request.outputPath);
  const ExtraItems edit = Mp4ExtraTagWriter(request.tags, request.outputPath);
  note::ExtraItemsSet(edit);
  if (!edit.open.done) return;
  const EditorStep rewrite = OptimizeTaggedFile(request.outputPath);
  note::Rewritten(rewrite);
}

bool Acknowledge(const ParentLink& link) {
  const std::uint8_t ack = kAcknowledgement;
  return link.SendExact(&ack, 1) == 1;
}

}  // namespace

bool IsConfigRecord(const char record[kPathRecordSize]) {
  return std::memcmp(record, kConfigRecord, sizeof kConfigRecord) == 0;  // the zero included
}

std::int32_t RunBridge(const char* commandLine) {
  note::OpenLog();  // off unless PIPEWRIGHT_LOG names a file
  note::Start(commandLine);
  ParentLink link;
  if (!ParentLink::FromCommandLine(commandLine, &link)) {
    note::Handles(nullptr);
    return Fatal(kConnectionFailed);
  }
  link.KeepFromChildProcesses();
  note::Handles(&link);

  EncodeRequest request;
  bool requestShort = !ReceiveRecord(link, request.outputPath, kPathRecordSize, "path record");
  // The protocol requires the terminating zero within the record; a record without one is
  // answered as one that arrived short, and nothing reads past it.
  if (std::memchr(request.outputPath, 0, kPathRecordSize) == nullptr) {
    requestShort = true;
    note::NoTerminatingZero();
  }

  request.tags = TagStore::Create();
  request.configMode = IsConfigRecord(request.outputPath);
  request.tagsFlag = 0;
  if (!requestShort) note::PathRecord(request);

  if (!request.configMode) {
    if (!requestShort) requestShort = !ReceiveRecord(link, &request.tagsFlag, 1, "tags flag");
    std::uint32_t blockLength = 0;
    if (!requestShort) requestShort = !ReceiveU32(link, &blockLength, "tag block length");
    if (!requestShort) {
      // An allocation failure is handled as a block that arrived short.
      delete[] g_tagBlock;
      g_tagBlock = new (std::nothrow) std::uint8_t[blockLength == 0 ? 1 : blockLength];
      if (g_tagBlock == nullptr) note::NoMemoryForTagBlock(blockLength);
      requestShort =
          g_tagBlock == nullptr || !ReceiveRecord(link, g_tagBlock, blockLength, "tag block");
    }
    if (!requestShort) {
      request.tags.Load(g_tagBlock, blockLength);
      note::TagRequest(request, blockLength);
    }
  }
  if (requestShort) return Fatal(kReceiveFailed);

  HostCallbacks& host = g_host.Build();  // count 0
  EncoderJob& job = g_job.Build();
  // Where the plug-in is, then the library itself: the log names the library before its code
  // first runs (DllMain), in case it never returns.
  const PluginPlace place = PluginLocator::FindPlugin();
  note::PluginFound(place);
  PluginExports exports;
  const PluginLoad load = PluginLocator::LoadPlugin(place, &exports);
  note::PluginLoaded(place, load);
  const bool loaded = load.Loaded();
  // What is at the output before the plug-in gets its path (in the plug-in's directory, where a
  // relative path resolves from now on): what the run may remove, and what counts as its result.
  sys::FileFacts before;
  if (loaded && !request.configMode) {
    before = sys::LookAtFile(request.outputPath);
    note::Before(request.outputPath, before);
  }
  if (loaded) {
    const EncoderSetUp setUp = job.Open(exports, host, request.outputPath);
    note::EncoderOpened(setUp);
  }

  const std::uint8_t status = loaded ? kStatusReady : kStatusPluginNotLoaded;
  const bool statusSent = link.SendExact(&status, 1) == 1;
  note::Status(status, statusSent);
  if (!statusSent) {
    // No parent takes the file now: the encoder ends and what it left of this run goes.
    if (loaded && !request.configMode) {
      job.Finish();
      EndedWithoutResult(request.outputPath, before, "status byte not sent");
    }
    return Fatal(kSendFailed);
  }
  if (!loaded) return note::Exit(kExitFailure, "the plug-in did not load");

  if (request.configMode) {
    note::Settings();
    job.ShowSettings();
    return note::Exit(kExitSuccess, "the plug-in's settings are done");
  }

  if (request.tagsFlag != 0) {
    const PluginTagPass pass =
        ApplyPluginTags(request.tags, request.outputPath, job.TextTags(), job.TrackNumber());
    note::PluginTags(pass);
  }

  const CommandLoop loop = ReceiveCommands(link, job);
  note::Audio(loop.audio);
  job.Finish();
  switch (loop.ending) {
    case CommandLoop::Ending::kParentGone:
      // No one can use an unfinished file, so the run ends as a cancel does.
      EndedWithoutResult(request.outputPath, before, "parent gone");
      return note::Exit(kExitFailure,
                        "the pipe broke before a command word: the parent closed it or went away");
    case CommandLoop::Ending::kCancel: {
      EndedWithoutResult(request.outputPath, before, "cancel");
      const bool acknowledged = Acknowledge(link);
      note::Acknowledgement(acknowledged);
      return note::Exit(kExitFailure, "cancelled");
    }
    case CommandLoop::Ending::kFinish:
      break;
  }
  note::EncoderEnded("finish");
  const bool acknowledged = Acknowledge(link);
  note::Acknowledgement(acknowledged);
  // A finish counts only when the plug-in made its file: no tag step touches what is not the
  // run's.
  const OutputChange change = CompareOutput(before, sys::LookAtFile(request.outputPath));
  if (!HoldsAResult(change)) {
    note::NothingMade(request.outputPath, change);
    return note::Exit(kExitFailure, "finished, but the plug-in made no output file");
  }
  if (request.tagsFlag != 0) TagStep(request);
  return note::Exit(kExitSuccess, "finished");
}

}  // namespace pw
