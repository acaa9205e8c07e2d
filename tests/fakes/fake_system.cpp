#include "tests/fakes/fake_system.h"

#include <algorithm>
#include <cstring>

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
  g_system = SystemFake{};
}

}  // namespace pw::fake

namespace pw::sys {

using fake::g_system;
using fake::Log;

void KeepFromChildProcesses(std::uint32_t handle) {
  if (fake::Recording()) g_system.keptFromChildProcesses.push_back(handle);
  Log("KeepFromChildProcesses ", handle);
}

bool ReadPipe(std::uint32_t handle, void* buffer, std::uint32_t count, std::uint32_t* moved) {
  *moved = 0;
  if (fake::Recording()) g_system.readHandles.push_back(handle);
  std::uint32_t call = g_system.readCalls++;
  Log("ReadPipe ", count);
  if (g_system.inputSource) {
    *moved = g_system.inputSource(buffer, count);
    return *moved > 0 || g_system.zeroReadAtEnd;
  }
  std::size_t left = g_system.input.size() - g_system.inputPos;
  if (left == 0) return g_system.zeroReadAtEnd;
  std::size_t n = std::min<std::size_t>(count, left);
  if (!g_system.pieces.empty()) {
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
  std::size_t room = g_system.outputLimit - std::min(g_system.outputLimit, g_system.output.size());
  if (room == 0) return false;
  std::size_t n = std::min<std::size_t>(count, room);
  g_system.output.append(static_cast<const char*>(buffer), n);
  *moved = static_cast<std::uint32_t>(n);
  return true;
}

void ShowMessage(const char* text, const char* caption) {
  g_system.messages.emplace_back(text, caption);
  Log("ShowMessage ", text);
}

bool RemoveFile(const char* path) {
  g_system.removedFiles.emplace_back(path);
  g_system.removedFileAddress = path;
  Log("RemoveFile ", path);
  return true;
}

bool OpenMachineKey(const char* subkey, RegistryKey* key) {
  Log("OpenMachineKey ", subkey);
  if (!g_system.keyExists) return false;
  ++g_system.openKeys;
  *key = 0x4B3;
  return true;
}

bool QueryValue(RegistryKey key, const char* name, void* buffer, std::uint32_t* size) {
  Log("QueryValue ", name, " ", *size);
  if (key != 0x4B3 || !g_system.registryValue) return false;
  const std::string& value = *g_system.registryValue;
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

void* OpenLibrary(const char* path) {
  Log("OpenLibrary ", path);
  auto it = g_system.libraries.find(path);
  return it == g_system.libraries.end() ? nullptr : &it->second;
}

void* FindExport(void* module, const char* name) {
  Log("FindExport ", name);
  auto* exports = static_cast<fake::SystemFake::Exports*>(module);
  auto it = exports->find(name);
  return it == exports->end() ? nullptr : it->second;
}

}  // namespace pw::sys
