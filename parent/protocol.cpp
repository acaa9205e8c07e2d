/*
 * Runs one exchange with a bridge over BridgeProcess: the start, one request, commands, the two
 * answer bytes and the teardown. A stage, moved by the table in After(), decides which call is in
 * turn; a call out of turn is refused with an error before it writes or reads. A failed write
 * moves the stage to a cut one, because the bridge may hold half a record. The teardown picks its
 * way of ending from the stage, and once the bridge has gone Settle() collects unread answers and
 * removes an output file that holds no result.
 */
#include "parent/protocol.h"

#include <cctype>

namespace pw::parent {

namespace {

// A path that names its drive or its server: the parent and the bridge find the same file by it.
bool IsFullPath(const std::string& path) {
  // "C:\a" and "C:/a" pass. "C:a" does not, because it depends on the current directory of that
  // drive. The cast is needed because isalpha is undefined for the negative values a plain char
  // can have.
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    return true;
  }
  // Two equal separators start a server path, so "\\server" and "//server" pass, while "\dir",
  // which depends on the current drive, does not.
  return path.size() >= 3 && (path[0] == '\\' || path[0] == '/') && path[0] == path[1];
}

// The path's length in characters of the ANSI code page, as Windows' ANSI calls count it.
std::size_t AnsiCharacters(const std::string& path) {
  // In a double-byte code page the characters can be fewer than the bytes. An empty conversion
  // falls back to the byte count.
  const std::size_t wide = WideFromAnsi(path).size();
  return wide > 0 ? wide : path.size();
}

// What is left of a timeout that began at tick `since`: 5000 ms with 1200 passed leaves 3800, and
// 0 once it is used up. INFINITE must stay as it is, since subtracting from it would make it a
// finite wait.
DWORD Left(DWORD timeoutMs, ULONGLONG since) {
  if (timeoutMs == INFINITE) return INFINITE;
  const ULONGLONG passed = GetTickCount64() - since;
  return passed >= timeoutMs ? 0 : timeoutMs - static_cast<DWORD>(passed);
}

}  // namespace

// The table of parent/protocol.h: the stage each step leads to.
BridgeRun::Stage BridgeRun::After(Stage stage, Step step) {
  struct Row {
    Stage from;
    Step step;
    Stage to;
  };
  // A pair without a row leaves the stage alone. For example, a status of 1 read after the finish
  // was sent keeps Finished, so the acknowledgement logic still knows that a command went.
  static constexpr Row kRows[] = {
      {Stage::NotStarted, Step::Start, Stage::Started},
      {Stage::Started, Step::WriteCut, Stage::RequestCut},
      {Stage::Started, Step::EncodingRequestSent, Stage::Encoding},
      {Stage::Started, Step::ConfigRequestSent, Stage::Configuring},
      {Stage::Encoding, Step::StatusOneRead, Stage::NotLoaded},
      {Stage::Encoding, Step::WriteCut, Stage::CommandCut},
      {Stage::Encoding, Step::FinishSent, Stage::Finished},
      {Stage::Encoding, Step::CancelSent, Stage::Cancelled},
  };
  for (const Row& row : kRows) {
    if (row.from == stage && row.step == step) return row.to;
  }
  return stage;
}

// The teardown column of the table.
BridgeRun::Ending BridgeRun::EndingOf(Stage stage) {
  // With a cut command the bridge would take a cancel as the missing rest, so it is ended without
  // one. Only an encoding still open needs the cancel; the stages under default expect the bridge
  // to end by itself.
  switch (stage) {
    case Stage::NotStarted:
      return Ending::Refused;
    case Stage::Started:
    case Stage::RequestCut:
    case Stage::CommandCut:
      return Ending::AtOnce;
    case Stage::Encoding:
      return Ending::SendCancel;
    default:
      return Ending::Wait;
  }
}

// What is at a path, without opening it for its data, so that no holder is disturbed: nothing, a
// folder, or a file with its identity and last write.
BridgeRun::FileState BridgeRun::FileAt(const std::string& path) {
  FileState state;
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFile open a folder; without it a folder would
  // come out as Unknown.
  const OwnedHandle file(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.IsOpen()) {
    const DWORD error = GetLastError();
    // Only these two errors show that nothing is there. Another one, such as a denied access,
    // gives Unknown, and Settle() never deletes a file whose earlier state was Unknown.
    state.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::Nothing
                                                                                : FileKind::Unknown;
    return state;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(file.Get(), &info)) {
    state.kind =
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder : FileKind::File;
    state.volume = info.dwVolumeSerialNumber;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. Volume and index
    // together tell a replaced file from the old one, even at the same size.
    state.index = (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    state.writeTime =
        (ULONGLONG{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
    state.size = (ULONGLONG{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  } else {
    state.kind = FileKind::Unknown;
  }
  return state;
}

// Manual-reset, so that one Cancel() stays visible to every later wait instead of being used up by
// the first.
BridgeRun::BridgeRun() : cancelEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  process_.SetCancelEvent(cancelEvent_.Get());
}

// Tears down a run the caller left open, which can block for the stop wait and the kill wait.
// process_ holds the event as a plain HANDLE, so it is taken away before the members go.
BridgeRun::~BridgeRun() {
  if (stage_ != Stage::NotStarted) Stop();
  process_.SetCancelEvent(nullptr);
}

// Sends nothing to the bridge; it only wakes a blocked call and makes later ones refuse. The flag
// comes first, so a thread woken by the event already finds it set.
void BridgeRun::Cancel() {
  cancelled_ = true;
  if (cancelEvent_.IsOpen()) SetEvent(cancelEvent_.Get());
}

// Returns false in every case, so that a caller can set the error and leave in one statement.
bool BridgeRun::Refuse(DWORD code, const std::string& message) {
  error_.code = code;
  error_.message = message;
  return false;
}

// True, with the error set, once the run has been cancelled: nothing more is sent or read.
bool BridgeRun::RefuseCancelled() {
  if (!cancelled_) return false;
  Refuse(ERROR_CANCELLED, "the run has been cancelled");
  return true;
}

// Passes the result of a write through. A failure moves Started to RequestCut or Encoding to
// CommandCut, after which no command is accepted.
bool BridgeRun::Sent(bool ok) {
  if (!ok) {
    Take(Step::WriteCut);  // the bytes may have gone in part
    error_ = process_.LastError();
  }
  return ok;
}

// Whether a whole request has gone.
bool BridgeRun::RequestWent() const {
  // CommandCut counts as gone: only a later command was cut, so the status byte may still be read.
  return stage_ != Stage::NotStarted && stage_ != Stage::Started && stage_ != Stage::RequestCut;
}

// A status of 1 moves Encoding to NotLoaded, and from then on CanCommand() refuses. A negative
// status_ means that none has been read.
void BridgeRun::KeepStatus(int byte) {
  status_ = byte;
  if (byte == kStatusPluginNotLoaded) Take(Step::StatusOneRead);
}

bool BridgeRun::Start(const LaunchOptions& options) {
  if (stage_ != Stage::NotStarted) {
    return Refuse(ERROR_INVALID_FUNCTION, "a run starts one bridge, once");
  }
  if (RefuseCancelled()) return false;
  if (!process_.Start(options)) {
    error_ = process_.LastError();
    return false;
  }
  // Taken only after the process exists: a failed start leaves NotStarted, so Start() may be
  // called again and the destructor has nothing to stop.
  Take(Step::Start);
  stopWaitMs_ = options.stopWaitMs;
  return true;
}

// The arguments are checked before anything is written, so a refused path or tag block leaves the
// stage at Started and a corrected request can follow.
bool BridgeRun::SendRequest(const std::string& path, std::uint8_t tagsFlag,
                            const std::string& tagBlock) {
  if (RefuseCancelled()) return false;
  if (stage_ != Stage::Started) {
    return Refuse(ERROR_INVALID_FUNCTION, "a run takes one request, after the start");
  }
  if (path.size() > kMaxRecordPathBytes) {
    return Refuse(ERROR_FILENAME_EXCED_RANGE, "the output path is " + std::to_string(path.size()) +
                                                  " bytes long; the bridge takes at most " +
                                                  std::to_string(kMaxRecordPathBytes));
  }
  if (AnsiCharacters(path) > kMaxFilePathChars) {
    return Refuse(ERROR_FILENAME_EXCED_RANGE,
                  "the output path is " + std::to_string(AnsiCharacters(path)) +
                      " characters long; Windows' file calls take at most " +
                      std::to_string(kMaxFilePathChars) + ", so the plug-in could not create it");
  }
  // A zero byte inside the path would cut it short in FileAt() and DeleteFileA(), which take it as
  // a C string, and they would then act on another file.
  if (path.empty() || path.find('\0') != std::string::npos || path == kConfigRecord) {
    return Refuse(ERROR_INVALID_NAME,
                  path.empty() ? "the output path is empty"
                  : path == kConfigRecord
                      ? "\"Config\" asks for the plug-in's settings (SendConfigRequest), not a file"
                      : "the output path holds a zero byte");
  }
  if (tagBlock.size() > 0xFFFFFFFFu) {
    return Refuse(ERROR_INVALID_PARAMETER, "the tag block is longer than 4 GB");
  }
  // Recorded before the request goes, since the bridge may create the file as soon as it has read
  // it; a later look could take the run's own file for an older one. A relative path is not looked
  // at, because the bridge may have another working directory.
  path_ = path;
  if (IsFullPath(path_)) before_ = FileAt(path_);
  if (!Send(Request(path, tagsFlag, tagBlock))) return false;
  Take(Step::EncodingRequestSent);
  return true;
}

// Configuring has no row leading out of it, so no command is accepted after this, but ReadStatus()
// is. path_ stays empty, which keeps Settle() away from files.
bool BridgeRun::SendConfigRequest() {
  if (RefuseCancelled()) return false;
  if (stage_ != Stage::Started) {
    return Refuse(ERROR_INVALID_FUNCTION, "a run takes one request, after the start");
  }
  if (!Send(ConfigRequest())) return false;
  Take(Step::ConfigRequestSent);
  return true;
}

bool BridgeRun::StatusRead(std::uint8_t* value) const {
  if (status_ < 0) return false;
  *value = static_cast<std::uint8_t>(status_);
  return true;
}

// Writes *into only on Complete, so after a timeout the byte still counts as unread and the call
// can be repeated. The unsigned cast makes 0xFF 255; as a signed char it would be -1 and look
// unread.
ReadResult BridgeRun::ReadByte(DWORD timeoutMs, int* into, HANDLE interrupt) {
  std::string byte;
  const ReadResult result = process_.Receive(1, timeoutMs, &byte, interrupt);
  if (result == ReadResult::Complete) {
    *into = static_cast<unsigned char>(byte[0]);
  } else {
    error_ = process_.LastError();
  }
  return result;
}

ReadResult BridgeRun::ReadStatus(DWORD timeoutMs, std::uint8_t* value, HANDLE interrupt) {
  if (RefuseCancelled()) return ReadResult::Refused;
  if (!RequestWent() || status_ >= 0) {
    Refuse(ERROR_INVALID_FUNCTION, RequestWent() ? "the status byte has been read already"
                                                 : "the status byte follows the request");
    return ReadResult::Refused;
  }
  int byte = -1;
  const ReadResult result = ReadByte(timeoutMs, &byte, interrupt);
  if (result != ReadResult::Complete) return result;
  KeepStatus(byte);
  *value = static_cast<std::uint8_t>(byte);
  return result;
}

// Lets a command through only while an encoding is open; the other stages differ just in the
// reason they give.
bool BridgeRun::CanCommand(const char* what) {
  if (RefuseCancelled()) return false;
  switch (stage_) {
    case Stage::Encoding:
      return true;
    case Stage::Finished:
    case Stage::Cancelled:
      return Refuse(ERROR_INVALID_FUNCTION,
                    std::string(what) + ": the run has been finished or cancelled already");
    case Stage::NotLoaded:
      return Refuse(ERROR_INVALID_FUNCTION, std::string(what) +
                                                ": the plug-in did not load (status 1), and the "
                                                "bridge reads no command");
    case Stage::CommandCut:
      return Refuse(ERROR_INVALID_FUNCTION, std::string(what) +
                                                ": a command was cut short, and the bridge "
                                                "would read this as its rest");
    default:
      return Refuse(ERROR_INVALID_FUNCTION, std::string(what) + " follows an encoding request");
  }
}

bool BridgeRun::CanChunk(std::uint32_t size) {
  if (!CanCommand("a chunk")) return false;
  if (size <= kChunkBufferSize) return true;
  return Refuse(ERROR_INVALID_PARAMETER, "a chunk of " + std::to_string(size) +
                                             " bytes; the bridge takes at most " +
                                             std::to_string(kChunkBufferSize) + " in one");
}

// The header is the command code and then the size, both little-endian: a size of 4096 is stored
// as 00 10 00 00. If the header fails, the data is not sent, and a failure of either write leaves
// the command cut.
bool BridgeRun::SendChunk(const void* pcm, std::uint32_t size) {
  if (!CanChunk(size)) return false;
  unsigned char header[kPcmCommandHeaderSize];
  StoreLittleEndian32(static_cast<std::uint32_t>(LinkCommand::PcmChunk), header);
  StoreLittleEndian32(size, header + 4);
  return Sent(process_.Write(header, sizeof header)) && Sent(process_.Write(pcm, size));
}

// The caller keeps kPcmCommandHeaderSize bytes free in front of the data. They are overwritten
// here, so that header and data go in one write without a copy.
bool BridgeRun::SendChunkInPlace(unsigned char* command, std::uint32_t size) {
  if (!CanChunk(size)) return false;
  StoreLittleEndian32(static_cast<std::uint32_t>(LinkCommand::PcmChunk), command);
  StoreLittleEndian32(size, command + 4);
  return Sent(process_.Write(command, kPcmCommandHeaderSize + static_cast<std::size_t>(size)));
}

bool BridgeRun::SendFinish() {
  if (!CanCommand("the finish") || !Send(FinishCommand())) return false;
  Take(Step::FinishSent);
  return true;
}

// Unlike Cancel(), this writes the cancel command to the bridge, and the run goes on to its
// acknowledgement.
bool BridgeRun::SendCancel() {
  if (!CanCommand("the cancel") || !Send(CancelCommand())) return false;
  Take(Step::CancelSent);
  return true;
}

ReadResult BridgeRun::ReadAcknowledgement(DWORD timeoutMs, std::uint8_t* value, HANDLE interrupt) {
  if (RefuseCancelled()) return ReadResult::Refused;
  if (!CommandWent() || ack_ >= 0) {
    Refuse(ERROR_INVALID_FUNCTION, !CommandWent()
                                       ? "the acknowledgement follows the finish or the cancel"
                                       : "the acknowledgement has been read already");
    return ReadResult::Refused;
  }
  // One timeout covers both bytes: if the status takes 4000 of 5000 ms, the acknowledgement has
  // 1000 left.
  const ULONGLONG start = GetTickCount64();
  // The status byte comes first in the pipe, so an unread one must be taken here or it would pass
  // for the acknowledgement. It is kept, so a repeated call after a timeout goes straight on to
  // the second byte.
  if (status_ < 0) {
    int byte = -1;
    const ReadResult result = ReadByte(timeoutMs, &byte, interrupt);
    if (result != ReadResult::Complete) return result;
    KeepStatus(byte);
  }
  if (status_ == kStatusPluginNotLoaded) {
    Refuse(ERROR_BROKEN_PIPE, "the plug-in did not load (status 1): no acknowledgement comes");
    return ReadResult::Closed;
  }
  const ReadResult result = ReadByte(Left(timeoutMs, start), &ack_, interrupt);
  if (result == ReadResult::Complete) *value = static_cast<std::uint8_t>(ack_);
  return result;
}

// More than a wait: an encoding still open is cancelled, and a bridge still running at the timeout
// is ended. The exit code is asked for whatever the teardown returned.
bool BridgeRun::AwaitExit(DWORD timeoutMs, std::uint32_t* exitCode) {
  const bool ended = TearDown(timeoutMs);
  ExitCode(exitCode);
  return ended;
}

bool BridgeRun::Stop() {
  return TearDown(stopWaitMs_);
}

bool BridgeRun::TearDown(DWORD waitMs) {
  // Copied because the cancel below may change stage_, while the choice of ending and the messages
  // need the stage the teardown began with.
  const Stage stage = stage_;
  const Ending ending = EndingOf(stage);
  if (ending == Ending::Refused) return Refuse(ERROR_INVALID_FUNCTION, "no bridge was started");
  // The teardown is what a cancel asks for: its own waits are not cut short by it.
  process_.SetCancelEvent(nullptr);
  const ULONGLONG start = GetTickCount64();
  bool ended = false;  // ended here, not by Terminate() or a limit
  if (!process_.Exited()) {
    if (ending == Ending::SendCancel) {
      const std::string cancel = CancelCommand();
      // WriteWithin() gives up at its limit without ending the bridge, so a cut cancel still leads
      // to the wait below, with whatever time is left.
      Take(process_.WriteWithin(cancel.data(), cancel.size(), waitMs) ? Step::CancelSent
                                                                      : Step::WriteCut);
    }
    // Nothing more goes to the bridge. It ends without this, but a bridge that reads on to the
    // end of its input ends only so.
    if (ending != Ending::AtOnce) process_.CloseInput();
    if (ending == Ending::AtOnce || !process_.WaitForExit(Left(waitMs, start))) {
      // Asked before Kill(), which sets Killed() itself. If it is true already, the deadline or
      // another thread ended the bridge during the wait.
      ended = !process_.Killed();
      process_.Kill();
    }
  }
  // Comes after the ending, because Settle() does nothing while the bridge runs.
  Settle();
  if (process_.Killed()) {
    std::uint32_t code = 0;
    const std::string exit =
        process_.ExitCode(&code) ? "its exit code is " + std::to_string(code) : "it has not gone";
    // Tested first, because these limits also count as Killed() and would otherwise be reported as
    // a Terminate(). A bridge that ended by itself gives true, whatever its exit code.
    if (process_.Stalled() || process_.DeadlinePassed()) {
      return Refuse(ERROR_TIMEOUT,
                    "the bridge was ended when it stopped reading or its deadline "
                    "passed; " +
                        exit);
    }
    if (!ended) return Refuse(ERROR_PROCESS_ABORTED, "the bridge was ended (Terminate); " + exit);
    if (ending == Ending::AtOnce) {
      return Refuse(ERROR_TIMEOUT,
                    std::string(stage == Stage::CommandCut ? "a command was cut short"
                                                           : "the run had not begun") +
                        ", so the bridge was ended; " + exit);
    }
    return Refuse(ERROR_TIMEOUT, "the bridge did not end within " + std::to_string(waitMs) +
                                     " ms, so it was ended; " + exit);
  }
  return true;
}

void BridgeRun::Settle() {
  // Works once, and only after the bridge has gone. If it could not be ended, settled_ stays Not
  // and a later teardown tries again.
  if (settled_ != Settled::Not || !process_.Exited()) return;
  settled_ = Settled::Done;
  // What the bridge sent and no one read yet: the status byte, the acknowledgement.
  const std::size_t expected = (status_ < 0 ? 1 : 0) + (CommandWent() && ack_ < 0);
  std::string rest;
  // A timeout of 0 is enough, since the bridge has ended and what it sent is in the pipe. Fewer
  // bytes than expected may come, hence the checks of `at`.
  if (expected > 0) process_.Receive(expected, 0, &rest);
  std::size_t at = 0;
  if (status_ < 0 && at < rest.size()) KeepStatus(static_cast<unsigned char>(rest[at++]));
  // With both bytes unread, rest[0] is the status and rest[1] the acknowledgement. A lone byte is
  // the status, and ack_ stays negative.
  if (CommandWent() && ack_ < 0 && status_ == kStatusReady && at < rest.size()) {
    ack_ = static_cast<unsigned char>(rest[at++]);
  }
  // The plug-in may have made the output (status 0, or a bridge ended before its status byte).
  // Unless the bridge acknowledged a finish or ended with 0 after it, such a file holds no
  // result: the run ends as a cancel does, without one. Only a file made or rewritten since the
  // request is the run's; an older one the plug-in never wrote stays. (path_ is an encoding
  // request's: a "Config" run has none.)
  std::uint32_t code = 0;
  const bool finished = stage_ == Stage::Finished &&
                        (ack_ >= 0 || (process_.ExitCode(&code) && code == kExitCodeSuccess));
  if (status_ != kStatusPluginNotLoaded && !finished && IsFullPath(path_)) {
    const FileState now = FileAt(path_);
    // An older file written again in place keeps its index but normally differs in write time or
    // size, so it counts as changed.
    const bool unchanged = now.kind == before_.kind && now.volume == before_.volume &&
                           now.index == before_.index && now.writeTime == before_.writeTime &&
                           now.size == before_.size;
    // If nothing was there before and a file is now, it is the run's. If the earlier state is
    // Unknown, neither case holds and the file stays.
    const bool theRuns = now.kind == FileKind::File &&
                         (before_.kind == FileKind::Nothing || before_.kind == FileKind::Folder ||
                          (before_.kind == FileKind::File && !unchanged));
    // When the file cannot be deleted, settled_ stays Done, so OutputRemoved is reported only for
    // a deletion that succeeded.
    if (theRuns && DeleteFileA(path_.c_str())) settled_ = Settled::OutputRemoved;
  }
}

}  // namespace pw::parent
