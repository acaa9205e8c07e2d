/*
 * Writes the run log's lines about the request, the output file and the end of the run. The line
 * writers share one pattern: do nothing unless On() is true, else build a LogLine piece by piece
 * and pass it to Write. RunBridge calls them as the run goes on, with OpenLog ahead of the rest.
 * They hold no state of their own and only read what they are handed, so the run takes the same
 * course with the log off.
 */
#include "app/run_notes.h"

#include <cstring>

#include "app/run_notes_lines.h"

namespace pw::note {

void OpenLog() {
  runlog::OpenFromEnvironment("pipewright");
}

// RunBridge's code takes differences of two readings; with the log off both are 0, so the
// differences are 0 too.
std::uint64_t Clock() {
  return runlog::Clock();
}

void Start(const char* commandLine) {
  if (!On()) return;
  Write(NewLine().Text("start: pipewright " PW_VERSION ", command line ").Quoted(commandLine));
}

void Handles(const ParentLink* link) {
  if (!On()) return;
  // RunBridge passes null when the command line could not be parsed, so the link must not be read
  // on this path.
  if (link == nullptr) {
    Write(NewLine().Text("link: the command line does not name two handles in hexadecimal"));
    return;
  }
  Write(NewLine()
            .Text("link: read handle ")
            .Hex(link->readHandle(), 1)
            .Text(", write handle ")
            .Hex(link->writeHandle(), 1));
}

// ReceiveRecord calls this just when got differs from count. If 100 bytes of a 261-byte record
// came, the line says "100 of 261 bytes". A tag block without memory is not noted here but by
// NoMemoryForTagBlock.
void Short(const char* record, std::uint32_t got, std::uint32_t count) {
  if (!On()) return;
  LogLine line = NewLine();
  line.Text("request: the ").Text(record).Text(" arrived short: ").Number(got).Text(" of ");
  line.Number(count).Text(count == 1 ? " byte" : " bytes");
  line.Text(" (the parent closed its pipe or went away)");
  Write(line);
}

void NoTerminatingZero() {
  if (!On()) return;
  // The size is spelled out in the text and not taken from kPathRecordSize, so the two have to be
  // kept in step by hand.
  Write(NewLine().Text("request: the path record holds no terminating zero in its 261 bytes"));
}

void NoMemoryForTagBlock(std::uint32_t length) {
  if (!On()) return;
  Write(NewLine().Text("request: no memory for a tag block of ").Number(length).Text(" bytes"));
}

void PathRecord(const EncodeRequest& request) {
  if (!On()) return;
  LogLine line = NewLine();
  // strlen needs a zero inside the record. RunBridge calls this only after memchr has found one
  // and the record has arrived whole.
  const std::size_t length = std::strlen(request.outputPath);
  line.Text("request: path record ").Quoted(request.outputPath, length).Text(" (");
  line.Number(length).Text(" bytes): ");
  line.Text(request.configMode ? "configuration mode" : "encoding mode");
  Write(line);
}

void TagRequest(const EncodeRequest& request, std::uint32_t blockLength) {
  if (!On()) return;
  LogLine line = NewLine();
  line.Text("request: tags flag ").Number(request.tagsFlag);
  // Any value but 0 means on, so a flag of 2 is logged as "2 (tags on)". The block is received and
  // its length logged with the flag off as well.
  line.Text(request.tagsFlag != 0 ? " (tags on)" : " (tags off: none are written)");
  line.Text(", tag block ").Number(blockLength).Text(" bytes");
  Write(line);
}

void Message(const char* text) {
  if (!On()) return;
  Write(NewLine().Text("message box \"Fatal Error\": ").Quoted(text));
}

void MessageUnseen(const char* text) {
  if (!On()) return;
  Write(NewLine()
            .Text("message box \"Fatal Error\" not shown: the window station is not visible (a "
                  "service's), so no one could close it: ")
            .Quoted(text));
}

void Before(const char* path, const sys::FileFacts& before) {
  if (!On()) return;
  LogLine line = NewLine();
  line.Text("output: ").Quoted(path);
  // Each kind ends the same sentence, begun above with the quoted path. The size is read only for
  // a file and the error only for kUnknown.
  switch (before.kind) {
    case sys::FileFacts::Kind::kMissing:
      line.Text(" is not there yet");
      break;
    case sys::FileFacts::Kind::kFile:
      line.Text(" is there already, a file of ").Number(before.size);
      line.Text(" bytes: only if the plug-in writes it does it count as this run's");
      break;
    case sys::FileFacts::Kind::kFolder:
      line.Text(" is a folder");
      break;
    case sys::FileFacts::Kind::kUnknown:
      line.Text(" cannot be looked at: ").Error(before.error);
      line.Text("; whatever is there is not this run's");
      break;
  }
  Write(line);
}

void Status(std::uint8_t status, bool sent) {
  if (!On()) return;
  LogLine line = NewLine();
  line.Text("status byte ").Number(status);
  // RunBridge sends one of two values, so whatever is not kStatusReady is the plug-in that did not
  // load.
  line.Text(status == kStatusReady ? " (ready)" : " (the plug-in did not load)");
  line.Text(sent ? " sent" : " could not be sent: the parent closed its pipe or went away");
  Write(line);
}

void Settings() {
  if (!On()) return;
  Write(NewLine().Text("configuration mode: the plug-in's settings are open"));
}

// "<n> chunks, <n> bytes, largest <n> bytes; in the plug-in's Write <s>, waiting on the pipe
// <s>", then what was skipped or cut short, if anything.
void Audio(const AudioCounts& audio) {
  if (!On()) return;
  LogLine line = NewLine();
  line.Text("audio: ").Number(audio.chunks).Text(audio.chunks == 1 ? " chunk, " : " chunks, ");
  line.Number(audio.bytes).Text(" bytes, largest ").Number(audio.largest).Text(" bytes");
  line.Text("; in the plug-in's Write ").Seconds(audio.writeUs);
  line.Text(", waiting on the pipe ").Seconds(audio.waitUs);
  // Both tails appear only when there is something to tell. The number in brackets is the last
  // unknown command word itself, not a count.
  if (audio.skipped > 0) {
    line.Text("; ").Number(audio.skipped);
    line.Text(audio.skipped == 1 ? " unknown command word" : " unknown command words");
    line.Text(" skipped (the last: ").Number(audio.lastSkipped).Text(")");
  }
  // If a chunk announced 1000 bytes and 400 came, this says "after 400 of its 1000 bytes". Those
  // 400 are also part of the byte total above, since they were handed on.
  if (audio.cutShort) {
    line.Text("; the pipe broke inside the last chunk, after ").Number(audio.cutArrived);
    line.Text(" of its ").Number(audio.cutAnnounced).Text(" bytes");
  }
  Write(line);
}

// Call it after job.Finish(), as RunBridge does, because the line states the end as done. Besides
// command names it also gets steps such as "parent gone".
void EncoderEnded(const char* command) {
  if (!On()) return;
  Write(NewLine().Text(command).Text(": the encoder has ended (Stop, NERO_PLUGIN_ReadyToFinish)"));
}

void Removed(const char* step, const char* path, bool removed, std::uint32_t error) {
  if (!On()) return;
  LogLine line = NewLine();
  line.Text(step).Text(": the output file ").Quoted(path);
  if (removed) {
    line.Text(" was deleted");
  } else {
    // The error has a meaning only on this branch; after a successful removal it is not looked at.
    line.Text(" could not be deleted: ").Error(error);
  }
  Write(line);
}

namespace {

// Why the file at the output path is not this run's.
const char* NotTheRuns(OutputChange change) {
  switch (change) {
    case OutputChange::kMissing:
      return "there is no file";
    case OutputChange::kFolder:
      return "it is a folder";
    case OutputChange::kUnchanged:
      return "it is the file that was there before, unchanged: the plug-in did not write it";
    case OutputChange::kUnknown:
      return "the system does not tell whether the plug-in wrote it";
    // kMade and kRewritten land here. The callers leave them out beforehand: RemoveIfTheRuns calls
    // Left only when MadeByTheRun is false, and RunBridge calls NothingMade only when HoldsAResult
    // is false.
    default:
      return "";
  }
}

}  // namespace

void Left(const char* step, const char* path, OutputChange change) {
  if (!On()) return;
  LogLine line = NewLine();
  line.Text(step).Text(": the output path ").Quoted(path).Text(" is left as it is: ");
  Write(line.Text(NotTheRuns(change)));
}

// kUnknown does not reach this from RunBridge, since HoldsAResult accepts it; Left can get it
// after a cancel.
void NothingMade(const char* path, OutputChange change) {
  if (!On()) return;
  LogLine line = NewLine();
  line.Text("finish: the plug-in made no output file at ").Quoted(path).Text(": ");
  Write(line.Text(NotTheRuns(change)).Text("; no tag step"));
}

void Acknowledgement(bool sent) {
  if (!On()) return;
  Write(NewLine().Text(sent ? "acknowledgement byte sent"
                            : "acknowledgement byte could not be sent: the parent closed its "
                              "pipe or went away"));
}

std::int32_t Exit(std::int32_t exitCode, const char* why) {
  // Only the line depends on the log. The code is returned either way, so callers can write
  // "return note::Exit(...)" as their last step.
  if (On()) {
    LogLine line = NewLine();
    line.Text("end: exit code ").ExitCode(static_cast<std::uint32_t>(exitCode));
    line.Text(": ").Text(why);
    Write(line);
  }
  return exitCode;
}

}  // namespace pw::note
