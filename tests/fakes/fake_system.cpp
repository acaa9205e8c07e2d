/*
 * Answers the pw::sys calls from one shared state object instead of the real system. A test fills
 * that object through System(), runs the code under test, then reads back what the calls left
 * there, such as output bytes, handles and messages. Calls change the state as they go: reads use
 * up the input, writes use up the room for output, and the clock moves on. ResetSystem() brings
 * the defaults back between cases. LookAtFile alone reaches the real file system, and only for a
 * path with no scripted answer.
 */
#include "tests/fakes/fake_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/log_file.h"
#include "platform/system.h"
#include "tests/fakes/fake_log.h"

namespace pw::fake {

namespace {
SystemFake g_system;
}  // namespace

SystemFake& System() {
  return g_system;
}
void ResetSystem() {
  // Assigns over the same object, so a reference taken from System() stays good. Module handles
  // from OpenLibrary do not, since they point into the libraries table that is replaced here.
  g_system = SystemFake{};
}

}  // namespace pw::fake

namespace pw::sys {

using fake::g_system;
using fake::Log;

void KeepFromChildProcesses(std::uint32_t handle) {
  // Recording() governs only the lists of handles and looked-at paths; counters and pipe data move
  // on either way.
  if (fake::Recording()) g_system.keptFromChildProcesses.push_back(handle);
  Log("KeepFromChildProcesses ", handle);
}

bool ReadPipe(std::uint32_t handle, void* buffer, std::uint32_t count, std::uint32_t* moved) {
  *moved = 0;
  if (fake::Recording()) g_system.readHandles.push_back(handle);
  // Taken before the increment, so the first read is call 0 and starts at pieces[0].
  std::uint32_t call = g_system.readCalls++;
  Log("ReadPipe ", count);
  // The time passes before the outcome is known, so a read that finds the end of the pipe costs as
  // much as one that brings data.
  g_system.clockUs += g_system.readPipeUs;
  if (g_system.inputSource) {
    *moved = g_system.inputSource(buffer, count);
    return *moved > 0 || g_system.zeroReadAtEnd;
  }
  std::size_t left = g_system.input.size() - g_system.inputPos;
  if (left == 0) return g_system.zeroReadAtEnd;
  std::size_t n = std::min<std::size_t>(count, left);
  if (!g_system.pieces.empty()) {
    // The pieces repeat by call number, and 0 sets no limit. With pieces {3, 0} and reads of 10
    // bytes, call 0 gives at most 3, call 1 up to 10, call 2 at most 3 again.
    std::uint32_t piece = g_system.pieces[call % g_system.pieces.size()];
    if (piece != 0) n = std::min<std::size_t>(n, piece);
  }
  std::memcpy(buffer, g_system.input.data() + g_system.inputPos, n);
  g_system.inputPos += n;
  *moved = static_cast<std::uint32_t>(n);
  return true;
}

bool WritePipe(std::uint32_t handle, const void* buffer, std::uint32_t count,
               std::uint32_t* moved) {
  *moved = 0;
  if (fake::Recording()) g_system.writeHandles.push_back(handle);
  ++g_system.writeCalls;
  Log("WritePipe ", count);
  // The min keeps the unsigned subtraction from wrapping when a test lowers outputLimit below what
  // is already written.
  std::size_t room = g_system.outputLimit - std::min(g_system.outputLimit, g_system.output.size());
  if (room == 0) return false;
  // A partial write still succeeds: with a limit of 10 and 8 bytes written, a write of 5 moves 2
  // and returns true, and the next one fails.
  std::size_t n = std::min<std::size_t>(count, room);
  g_system.output.append(static_cast<const char*>(buffer), n);
  *moved = static_cast<std::uint32_t>(n);
  return true;
}

void ShowMessage(const char* text, const char* caption) {
  g_system.messages.emplace_back(text, caption);
  Log("ShowMessage ", text);
}

bool RemoveFile(const char* path, std::uint32_t* error) {
  g_system.removedFiles.emplace_back(path);
  // Keeps the caller's pointer itself, not a copy, so it may be read only while the caller's text
  // lives.
  g_system.removedFileAddress = path;
  Log("RemoveFile ", path);
  if (g_system.removeError != 0 && error != nullptr) *error = g_system.removeError;
  return g_system.removeError == 0;
}

bool MessagesCanBeSeen() {
  Log("MessagesCanBeSeen");
  return g_system.windowStationVisible;
}

FileFacts LookAtFile(const char* path) {
  Log("LookAtFile ", path);
  if (fake::Recording()) g_system.lookedAt.emplace_back(path);
  auto scripted = g_system.fileFacts.find(path);
  if (scripted != g_system.fileFacts.end() && !scripted->second.empty()) {
    // Copied before the erase below destroys the front entry. A script {A, B} answers A, then B at
    // every later call.
    FileFacts facts = scripted->second.front();
    if (scripted->second.size() > 1) scripted->second.erase(scripted->second.begin());
    return facts;
  }
  FileFacts facts;
  struct stat info = {};
  if (::stat(path, &info) != 0) {
    facts.kind = errno == ENOENT || errno == ENOTDIR ? FileFacts::Kind::kMissing
                                                     : FileFacts::Kind::kUnknown;
    facts.error = errno == ENOENT || errno == ENOTDIR ? 2 : 5;
    return facts;
  }
  facts.kind = S_ISDIR(info.st_mode) ? FileFacts::Kind::kFolder : FileFacts::Kind::kFile;
  facts.volume = static_cast<std::uint32_t>(info.st_dev);
  facts.index = static_cast<std::uint64_t>(info.st_ino);
  // Seconds and nanoseconds joined into one count of nanoseconds, so two writes within the same
  // second can still differ.
  facts.writeTime = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                    static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
  facts.size = static_cast<std::uint64_t>(info.st_size);
  return facts;
}

bool OpenMachineKey(const char* subkey, RegistryKey* key) {
  Log("OpenMachineKey ", subkey);
  if (!g_system.keyExists) return false;
  // CloseKey takes this back, so a balanced run ends at 0; a failed open counts nothing.
  ++g_system.openKeys;
  *key = 0x4B3;
  return true;
}

bool QueryValue(RegistryKey key, const char* name, void* buffer, std::uint32_t* size) {
  Log("QueryValue ", name, " ", *size);
  if (key != 0x4B3 || !g_system.registryValue) return false;
  const std::string& value = *g_system.registryValue;
  // size is the buffer's room on entry and the value's full length on return, also when the value
  // does not fit, so the caller can retry with enough room.
  if (value.size() > *size) {
    // As the system does: ERROR_MORE_DATA, and the buffer's contents are undefined.
    std::memset(buffer, 'X', *size);
    *size = static_cast<std::uint32_t>(value.size());
    return false;
  }
  std::memcpy(buffer, value.data(), value.size());
  *size = static_cast<std::uint32_t>(value.size());
  return true;
}

void CloseKey(RegistryKey) {
  --g_system.openKeys;
  Log("CloseKey");
}

bool IsLeadByte(std::uint8_t byte) {
  for (const auto& range : g_system.leadByteRanges) {
    // Both ends of a range belong to it.
    if (byte >= range.first && byte <= range.second) return true;
  }
  return false;
}

bool ChangeDirectory(const char* path) {
  Log("ChangeDirectory ", path);
  if (g_system.changeDirectoryFails) return false;
  g_system.currentDirectory = path;
  return true;
}

void* OpenLibrary(const char* path, std::uint32_t* error) {
  Log("OpenLibrary ", path);
  auto it = g_system.libraries.find(path);
  if (it == g_system.libraries.end()) {
    *error = g_system.libraryError;
    return nullptr;
  }
  // The handle is the address of the map's own entry, which stays put while other libraries are
  // added. FindExport casts it back.
  return &it->second;
}

void* FindExport(void* module, const char* name) {
  Log("FindExport ", name);
  auto* exports = static_cast<fake::SystemFake::Exports*>(module);
  auto it = exports->find(name);
  return it == exports->end() ? nullptr : it->second;
}

bool ReadEnvironment(const char* name, char* buffer, std::uint32_t size) {
  Log("ReadEnvironment ", name);
  auto it = g_system.environment.find(name);
  // The terminating zero needs room too: a value of 3 characters wants a size of at least 4. An
  // empty variable counts as missing.
  if (it == g_system.environment.end() || it->second.empty() || it->second.size() >= size) {
    return false;
  }
  std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
  return true;
}

AppendFile OpenForAppending(const char* path) {
  Log("OpenForAppending ", path);
  const auto& refused = g_system.unopenable;
  if (std::find(refused.begin(), refused.end(), path) != refused.end()) return kNoAppendFile;
  g_system.appended[path];  // made when missing, kept when there
  g_system.appendFiles.emplace_back(path);
  // The handle is an index into appendFiles. Opening a path twice gives two handles whose bytes go
  // to the same entry of appended.
  return static_cast<AppendFile>(g_system.appendFiles.size() - 1);
}

bool Append(AppendFile file, const void* bytes, std::uint32_t count) {
  // A handle that was not given out is refused before the count, so appendCalls holds only the
  // appends that went through.
  if (file < 0 || static_cast<std::size_t>(file) >= g_system.appendFiles.size()) return false;
  ++g_system.appendCalls;
  g_system.appended[g_system.appendFiles[file]].append(static_cast<const char*>(bytes), count);
  return true;
}

std::uint64_t ClockMicroseconds() {
  // Moves first, then answers: with the defaults the first reading is 5001000.
  g_system.clockUs += g_system.clockStepUs;
  return g_system.clockUs;
}

std::uint32_t CurrentProcessId() {
  return g_system.processId;
}

}  // namespace pw::sys
