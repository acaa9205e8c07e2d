#include "parent/protocol.h"

#include <cctype>

namespace pw::parent {

namespace {

// A path that names its drive or its server: the parent and the bridge find the same file by it.
bool IsFullPath(const std::string& path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    return true;
  }
  return path.size() >= 3 && (path[0] == '\\' || path[0] == '/') && path[0] == path[1];
}

// The path's length in characters of the ANSI code page, as Windows' ANSI calls count it.
std::size_t AnsiCharacters(const std::string& path) {
  const int wide = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                       nullptr, 0);
  return wide > 0 ? static_cast<std::size_t>(wide) : path.size();
}

DWORD Left(DWORD timeoutMs, ULONGLONG since) {
  if (timeoutMs == INFINITE) return INFINITE;
  const ULONGLONG passed = GetTickCount64() - since;
  return passed >= timeoutMs ? 0 : timeoutMs - static_cast<DWORD>(passed);
}

// What is at a path, without opening it for its data, so that no holder is disturbed: nothing, a
// folder, or a file with its identity and last write.
template <typename State>
State FileAt(const std::string& path) {
  State state;
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    state.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : 3;
    return state;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(file, &info)) {
    state.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 2 : 1;
    state.volume = info.dwVolumeSerialNumber;
    state.index = (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    state.writeTime =
        (ULONGLONG{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
    state.size = (ULONGLONG{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  } else {
    state.kind = 3;
  }
  CloseHandle(file);
  return state;
}

}  // namespace

BridgeRun::BridgeRun() : cancelEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  process_.SetCancelEvent(cancelEvent_);
}

BridgeRun::~BridgeRun() {
  if (started_) Stop();
  process_.SetCancelEvent(nullptr);
  if (cancelEvent_ != nullptr) CloseHandle(cancelEvent_);
}

void BridgeRun::Cancel() {
  cancelled_ = true;
  if (cancelEvent_ != nullptr) SetEvent(cancelEvent_);
}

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

bool BridgeRun::Sent(bool ok) {
  if (!ok) {
    broken_ = true;  // the bytes may have gone in part
    error_ = process_.LastError();
  }
  return ok;
}

bool BridgeRun::Start(const LaunchOptions& options) {
  if (started_) return Refuse(ERROR_INVALID_FUNCTION, "a run starts one bridge, once");
  if (RefuseCancelled()) return false;
  if (!process_.Start(options)) {
    error_ = process_.LastError();
    return false;
  }
  started_ = true;
  stopWaitMs_ = options.stopWaitMs;
  return true;
}

bool BridgeRun::SendRequest(const std::string& path, std::uint8_t tagsFlag,
                            const std::string& tagBlock) {
  if (RefuseCancelled()) return false;
  if (!started_ || request_ != Asked::None) {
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
  request_ = Asked::Encode;
  path_ = path;
  if (IsFullPath(path_)) before_ = FileAt<FileState>(path_);
  requestSent_ = Send(Request(path, tagsFlag, tagBlock));
  return requestSent_;
}

bool BridgeRun::SendConfigRequest() {
  if (RefuseCancelled()) return false;
  if (!started_ || request_ != Asked::None) {
    return Refuse(ERROR_INVALID_FUNCTION, "a run takes one request, after the start");
  }
  request_ = Asked::Config;
  requestSent_ = Send(ConfigRequest());
  return requestSent_;
}

bool BridgeRun::StatusRead(std::uint8_t* value) const {
  if (status_ < 0) return false;
  *value = static_cast<std::uint8_t>(status_);
  return true;
}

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
  if (!requestSent_ || status_ >= 0) {
    Refuse(ERROR_INVALID_FUNCTION, requestSent_ ? "the status byte has been read already"
                                                : "the status byte follows the request");
    return ReadResult::Refused;
  }
  const ReadResult result = ReadByte(timeoutMs, &status_, interrupt);
  if (result == ReadResult::Complete) *value = static_cast<std::uint8_t>(status_);
  return result;
}

bool BridgeRun::CanCommand(const char* what) {
  if (RefuseCancelled()) return false;
  if (request_ != Asked::Encode || !requestSent_) {
    return Refuse(ERROR_INVALID_FUNCTION, std::string(what) + " follows an encoding request");
  }
  if (command_ != Command::None) {
    return Refuse(ERROR_INVALID_FUNCTION,
                  std::string(what) + ": the run has been finished or cancelled already");
  }
  if (status_ == kStatusPluginNotLoaded) {
    return Refuse(ERROR_INVALID_FUNCTION, std::string(what) +
                                              ": the plug-in did not load (status 1), and the "
                                              "bridge reads no command");
  }
  return true;
}

bool BridgeRun::CanChunk(std::uint32_t size) {
  if (!CanCommand("a chunk")) return false;
  if (size <= kChunkBufferSize) return true;
  return Refuse(ERROR_INVALID_PARAMETER, "a chunk of " + std::to_string(size) +
                                             " bytes; the bridge takes at most " +
                                             std::to_string(kChunkBufferSize) + " in one");
}

bool BridgeRun::SendChunk(const void* pcm, std::uint32_t size) {
  if (!CanChunk(size)) return false;
  unsigned char header[kPcmCommandHeaderSize];
  StoreLittleEndian32(static_cast<std::uint32_t>(LinkCommand::PcmChunk), header);
  StoreLittleEndian32(size, header + 4);
  return Sent(process_.Write(header, sizeof header)) && Sent(process_.Write(pcm, size));
}

bool BridgeRun::SendChunkInPlace(unsigned char* command, std::uint32_t size) {
  if (!CanChunk(size)) return false;
  StoreLittleEndian32(static_cast<std::uint32_t>(LinkCommand::PcmChunk), command);
  StoreLittleEndian32(size, command + 4);
  return Sent(process_.Write(command, kPcmCommandHeaderSize + static_cast<std::size_t>(size)));
}

bool BridgeRun::SendFinish() {
  if (!CanCommand("the finish") || !Send(FinishCommand())) return false;
  command_ = Command::Finish;
  return true;
}

bool BridgeRun::SendCancel() {
  if (!CanCommand("the cancel") || !Send(CancelCommand())) return false;
  command_ = Command::Cancel;
  return true;
}

ReadResult BridgeRun::ReadAcknowledgement(DWORD timeoutMs, std::uint8_t* value, HANDLE interrupt) {
  if (RefuseCancelled()) return ReadResult::Refused;
  if (command_ == Command::None || ack_ >= 0) {
    Refuse(ERROR_INVALID_FUNCTION, command_ == Command::None
                                       ? "the acknowledgement follows the finish or the cancel"
                                       : "the acknowledgement has been read already");
    return ReadResult::Refused;
  }
  const ULONGLONG start = GetTickCount64();
  if (status_ < 0) {
    const ReadResult result = ReadByte(timeoutMs, &status_, interrupt);
    if (result != ReadResult::Complete) return result;
  }
  if (status_ == kStatusPluginNotLoaded) {
    Refuse(ERROR_BROKEN_PIPE, "the plug-in did not load (status 1): no acknowledgement comes");
    return ReadResult::Closed;
  }
  const ReadResult result = ReadByte(Left(timeoutMs, start), &ack_, interrupt);
  if (result == ReadResult::Complete) *value = static_cast<std::uint8_t>(ack_);
  return result;
}

bool BridgeRun::AwaitExit(DWORD timeoutMs, std::uint32_t* exitCode) {
  const bool ended = End(timeoutMs);
  ExitCode(exitCode);
  return ended;
}

void BridgeRun::Stop() {
  End(stopWaitMs_);
}

bool BridgeRun::End(DWORD waitMs) {
  if (!started_) return Refuse(ERROR_INVALID_FUNCTION, "no bridge was started");
  // The teardown is what a cancel asks for: its own waits are not cut short by it.
  process_.SetCancelEvent(nullptr);
  const ULONGLONG start = GetTickCount64();
  bool now = false;    // end the bridge at once
  bool ended = false;  // ended here, not by Terminate() or a limit
  if (!process_.Exited()) {
    if (!requestSent_ || broken_) {
      now = true;
    } else if (request_ == Asked::Encode && command_ == Command::None &&
               status_ != kStatusPluginNotLoaded) {
      const std::string cancel = CancelCommand();
      if (process_.WriteWithin(cancel.data(), cancel.size(), waitMs)) {
        command_ = Command::Cancel;
      } else {
        broken_ = true;
      }
    }
    // Nothing more goes to the bridge. It ends without this, but a bridge that reads on to the
    // end of its input ends only so.
    if (!now) process_.CloseInput();
    if (now || !process_.WaitForExit(Left(waitMs, start))) {
      ended = !process_.Killed();
      process_.Kill();
    }
  }
  Settle();
  if (process_.Killed()) {
    std::uint32_t code = 0;
    const std::string exit =
        process_.ExitCode(&code) ? "its exit code is " + std::to_string(code) : "it has not gone";
    if (process_.Stalled() || process_.DeadlinePassed()) {
      return Refuse(ERROR_TIMEOUT,
                    "the bridge was ended when it stopped reading or its deadline "
                    "passed; " +
                        exit);
    }
    if (!ended) return Refuse(ERROR_PROCESS_ABORTED, "the bridge was ended (Terminate); " + exit);
    if (now) {
      return Refuse(ERROR_TIMEOUT, std::string(requestSent_ ? "a command was cut short"
                                                            : "the run had not begun") +
                                       ", so the bridge was ended; " + exit);
    }
    return Refuse(ERROR_TIMEOUT, "the bridge did not end within " + std::to_string(waitMs) +
                                     " ms, so it was ended; " + exit);
  }
  return true;
}

void BridgeRun::Settle() {
  if (settled_ || !process_.Exited()) return;
  settled_ = true;
  // What the bridge sent and no one read yet: the status byte, the acknowledgement.
  const std::size_t expected = (status_ < 0 ? 1 : 0) + (command_ != Command::None && ack_ < 0);
  std::string rest;
  if (expected > 0) process_.Receive(expected, 0, &rest);
  std::size_t at = 0;
  if (status_ < 0 && at < rest.size()) status_ = static_cast<unsigned char>(rest[at++]);
  if (command_ != Command::None && ack_ < 0 && status_ == kStatusReady && at < rest.size()) {
    ack_ = static_cast<unsigned char>(rest[at++]);
  }
  // The plug-in may have made the output (status 0, or a bridge ended before its status byte).
  // Unless the bridge acknowledged a finish or ended with 0 after it, such a file holds no
  // result: the run ends as a cancel does, without one. Only a file made or rewritten since the
  // request is the run's; an older one the plug-in never wrote stays.
  std::uint32_t code = 0;
  const bool finished = command_ == Command::Finish &&
                        (ack_ >= 0 || (process_.ExitCode(&code) && code == kExitCodeSuccess));
  if (request_ == Asked::Encode && status_ != kStatusPluginNotLoaded && !finished &&
      IsFullPath(path_)) {
    const FileState now = FileAt<FileState>(path_);
    const bool unchanged = now.kind == before_.kind && now.volume == before_.volume &&
                           now.index == before_.index && now.writeTime == before_.writeTime &&
                           now.size == before_.size;
    const bool theRuns = now.kind == 1 && (before_.kind == 0 || before_.kind == 2 ||
                                           (before_.kind == 1 && !unchanged));
    if (theRuns) outputRemoved_ = DeleteFileA(path_.c_str()) != FALSE;
  }
}

}  // namespace pw::parent
