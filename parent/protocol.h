// One run of the bridge as its parent speaks it, in the order of the protocol ("The protocol" in
// README.txt of the parent kit; README.md in the sources): the request, the status byte, the
// data commands, finish or cancel, the acknowledgement byte and the end of the process, each
// wait bounded by the caller; and a teardown that ends every run the way a careful parent would.
// Win32, over BridgeProcess; the bytes are those of wire/records.h, a tag block that of
// parent/tag_block.h.
//
// The run's stage: what has been sent, and so what the teardown (Stop(), the destructor, and
// AwaitExit() on a run not finished) does. Each row is a stage, the stage and the step that lead
// to it, and the teardown in it; a step that no row names for the stage leaves it as it is.
//
//   stage        reached from, by                       the teardown
//   NotStarted   (the constructor)                      refused: no bridge was started
//   Started      NotStarted, Start()                    ends the bridge at once: it has done
//                                                       nothing yet, and closing the pipe
//                                                       instead would have it show "Data
//                                                       transfer ... failed" and wait for a click
//   RequestCut   Started, a write of the request gave   ends the bridge at once
//                up part way
//   Encoding     Started, the encoding request sent     sends cancel: the bridge finishes the
//                                                       encoder, deletes the output,
//                                                       acknowledges and ends
//   Configuring  Started, the "Config" request sent     nothing more: the bridge ends by itself
//   NotLoaded    Encoding, status 1 read                nothing more
//   CommandCut   Encoding, a write of a command gave    ends the bridge at once: a cancel would
//                up part way (the teardown's cancel     be read as the rest of that command
//                too, which then waits as below)
//   Finished     Encoding, the finish sent              nothing more
//   Cancelled    Encoding, the cancel sent (the         nothing more
//                caller's, or the teardown's)
//
// Requests go only in Started, chunks, finish and cancel only in Encoding; the status byte is read
// once after a whole request, the acknowledgement once after the finish or the cancel. Unless it
// ended the bridge at once, the teardown then closes the parent's write end and waits at most
// LaunchOptions::stopWaitMs (AwaitExit: its own timeout) for the end, and ends the bridge when it
// has not come (waiting killWaitMs for it to be gone). Once the bridge is gone, the teardown
// settles the run, once: it takes the answers still in the pipe, and an encoding run whose
// plug-in loaded (status 0, or no status byte at all) leaves no file of its own at the output
// path unless the bridge acknowledged its finish or ended with 0 after it: what the bridge did
// not delete itself (it was ended, or it died), the teardown deletes, when the path is a full one
// (a relative path resolves in the plug-in's directory, which the parent does not know). A file
// is the run's only when it was made or rewritten after the request: SendRequest notes what is at
// the path first (volume and file index, last write time, size), and an older file the plug-in
// never wrote (another program held it) stays. The exit code stays readable afterwards.
//
// Calls out of turn (a chunk before the request, a second finish, a read of the status byte
// that was read already) send nothing and fail with ERROR_INVALID_FUNCTION. One thread at a
// time may use an object; Cancel(), and Process().Terminate(), may be called from any thread
// while it lives.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "parent/bridge_process.h"
#include "wire/records.h"

namespace pw::parent {

class BridgeRun {
 public:
  BridgeRun();
  BridgeRun(const BridgeRun&) = delete;
  BridgeRun& operator=(const BridgeRun&) = delete;
  ~BridgeRun();  // Stop()

  // Starts the bridge (BridgeProcess::Start). False when there is no process.
  bool Start(const LaunchOptions& options);

  // The request, once. SendRequest refuses before anything is sent a path that the bridge
  // cannot take: empty, longer than kMaxRecordPathBytes, or than Windows' ANSI file calls take
  // (kMaxFilePathChars characters, ERROR_FILENAME_EXCED_RANGE), holding a zero byte, or "Config"
  // itself (ERROR_INVALID_NAME). The path is ANSI, best a full one.
  bool SendRequest(const std::string& path, std::uint8_t tagsFlag, const std::string& tagBlock);
  bool SendConfigRequest();

  // The status byte, awaited at most timeoutMs (INFINITE: no limit) or until `interrupt` is
  // signalled: Complete with the byte in *value (kStatusReady, kStatusPluginNotLoaded, or
  // whatever came); Closed when the bridge ended without sending it.
  ReadResult ReadStatus(DWORD timeoutMs, std::uint8_t* value, HANDLE interrupt = nullptr);

  // A data command: the command word, the length and the chunk, at most kChunkBufferSize bytes
  // (ERROR_INVALID_PARAMETER otherwise, nothing sent). The bridge sends nothing between the
  // status byte and the acknowledgement, so the chunks may all go before the status is read.
  bool SendChunk(const void* pcm, std::uint32_t size);
  // The same in one write and without a copy, for a chunk read into a buffer with
  // kPcmCommandHeaderSize bytes free in front of it: `command` points at those bytes, the chunk
  // follows them. The header is written there.
  bool SendChunkInPlace(unsigned char* command, std::uint32_t size);
  bool SendFinish();
  bool SendCancel();

  // The acknowledgement byte (kAcknowledgement), awaited as the status byte is; a status byte
  // not read yet is read first (StatusRead() then says so), and after status 1 there is none
  // (Closed).
  ReadResult ReadAcknowledgement(DWORD timeoutMs, std::uint8_t* value, HANDLE interrupt = nullptr);

  // The end of the run, awaited at most timeoutMs: true with the exit code. A run not finished
  // is cancelled first (the teardown above). False when the bridge did not end in time: then it
  // has been ended, and ExitCode() gives the kill code. After a finish with tags the bridge
  // still rewrites the output file when it has sent the acknowledgement byte, longer the larger
  // the file: the file is final only once this has returned true.
  bool AwaitExit(DWORD timeoutMs, std::uint32_t* exitCode);

  // The teardown with LaunchOptions::stopWaitMs; nothing once the run has ended. True when the
  // bridge ended by itself, as AwaitExit().
  bool Stop();

  // Cancels the run from any thread, also while another thread is blocked in a call of this
  // object: that call wakes at once (a send returns false, a read Interrupted, each with
  // ERROR_CANCELLED; a send may have gone in part), and every later call but the teardown's is
  // refused with ERROR_CANCELLED (a read: Refused). The teardown (Stop(), AwaitExit(), the
  // destructor) then ends the run as it ends one given up: a cancel the bridge acts on, or the
  // bridge ended at once when a command was cut short. It does not wait, and a wait of the
  // teardown is not cut short by it (Process().Terminate() ends the bridge without waiting).
  void Cancel();
  bool Cancelled() const { return cancelled_; }

  // The exit code once the bridge has ended, also after Stop(); false before.
  bool ExitCode(std::uint32_t* code) const { return process_.ExitCode(code); }
  bool StatusRead(std::uint8_t* value) const;
  // True when the teardown deleted a file the bridge left at the output path.
  bool OutputRemoved() const { return settled_ == Settled::OutputRemoved; }
  const Error& LastError() const { return error_; }

  // The raw level, for waits of one's own (Process()) and what it tells (Killed(), Stalled()).
  BridgeProcess& Process() { return process_; }
  const BridgeProcess& Process() const { return process_; }

 private:
  // The stages and steps of the table above.
  enum class Stage : unsigned char {
    NotStarted,
    Started,
    RequestCut,
    Encoding,
    Configuring,
    NotLoaded,
    CommandCut,
    Finished,
    Cancelled,
  };
  enum class Step : unsigned char {
    Start,
    EncodingRequestSent,
    ConfigRequestSent,
    WriteCut,
    StatusOneRead,
    FinishSent,
    CancelSent,
  };
  // What the teardown does first, by the stage.
  enum class Ending : unsigned char { Refused, AtOnce, SendCancel, Wait };
  // What was at the output path before the request went, or is there now (FileAt()).
  enum class FileKind : unsigned char { Nothing, File, Folder, Unknown };
  struct FileState {
    FileKind kind = FileKind::Nothing;
    DWORD volume = 0;
    ULONGLONG index = 0, writeTime = 0, size = 0;
  };
  // Once the bridge is gone, the teardown settles the run once: the answers left in the pipe,
  // and the run's file at the output path.
  enum class Settled : unsigned char { Not, Done, OutputRemoved };

  static Stage After(Stage stage, Step step);
  static Ending EndingOf(Stage stage);
  static FileState FileAt(const std::string& path);

  void Take(Step step) { stage_ = After(stage_, step); }
  bool RequestWent() const;
  bool CommandWent() const { return stage_ == Stage::Finished || stage_ == Stage::Cancelled; }
  void KeepStatus(int byte);
  bool Refuse(DWORD code, const std::string& message);
  bool Sent(bool ok);
  bool Send(const std::string& bytes) { return Sent(process_.Write(bytes)); }
  bool CanCommand(const char* what);
  bool CanChunk(std::uint32_t size);
  ReadResult ReadByte(DWORD timeoutMs, int* into, HANDLE interrupt);
  bool TearDown(DWORD waitMs);
  void Settle();
  bool RefuseCancelled();

  BridgeProcess process_;
  OwnedHandle cancelEvent_;  // Cancel() signals it; process_ waits on it until the teardown
  std::atomic<bool> cancelled_{false};
  DWORD stopWaitMs_ = 5000;
  Stage stage_ = Stage::NotStarted;
  // The bridge's two answers as they came; -1: not read.
  int status_ = -1;
  int ack_ = -1;
  std::string path_;  // an encoding request's
  FileState before_;  // what was at path_ before the request went
  Settled settled_ = Settled::Not;
  Error error_;
};

// The longest path Windows' ANSI file calls take, in characters: MAX_PATH with the terminating
// zero. The path record holds one more byte, which no real plug-in can create.
constexpr std::size_t kMaxFilePathChars = MAX_PATH - 1;

}  // namespace pw::parent
