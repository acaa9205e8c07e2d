#include "parent/protocol.h"

namespace pw::parent {

namespace {

ReadResult ReadOneByte(BridgeProcess& bridge, DWORD timeoutMs, std::uint8_t* value) {
  std::string byte;
  ReadResult result = bridge.Receive(1, timeoutMs, &byte);
  if (result == ReadResult::Complete) *value = static_cast<std::uint8_t>(byte[0]);
  return result;
}

}  // namespace

bool SendRequest(BridgeProcess& bridge, const std::string& path, std::uint8_t tagsFlag,
                 const std::string& tagBlock) {
  return bridge.Write(Request(path, tagsFlag, tagBlock));
}

bool SendConfigRequest(BridgeProcess& bridge) {
  return bridge.Write(ConfigRequest());
}

bool SendChunk(BridgeProcess& bridge, const void* pcm, std::uint32_t size) {
  unsigned char header[kPcmCommandHeaderSize];
  StoreLittleEndian32(static_cast<std::uint32_t>(LinkCommand::PcmChunk), header);
  StoreLittleEndian32(size, header + 4);
  return bridge.Write(header, sizeof header) && bridge.Write(pcm, size);
}

bool SendChunkInPlace(BridgeProcess& bridge, unsigned char* command, std::uint32_t size) {
  StoreLittleEndian32(static_cast<std::uint32_t>(LinkCommand::PcmChunk), command);
  StoreLittleEndian32(size, command + 4);
  return bridge.Write(command, kPcmCommandHeaderSize + static_cast<std::size_t>(size));
}

bool SendFinish(BridgeProcess& bridge) {
  return bridge.Write(FinishCommand());
}

bool SendCancel(BridgeProcess& bridge) {
  return bridge.Write(CancelCommand());
}

ReadResult ReadStatus(BridgeProcess& bridge, DWORD timeoutMs, std::uint8_t* value) {
  return ReadOneByte(bridge, timeoutMs, value);
}

ReadResult ReadAcknowledgement(BridgeProcess& bridge, DWORD timeoutMs, std::uint8_t* value) {
  return ReadOneByte(bridge, timeoutMs, value);
}

bool AwaitExit(BridgeProcess& bridge, DWORD timeoutMs, std::uint32_t* exitCode) {
  bridge.CloseInput();
  if (!bridge.WaitForExit(timeoutMs)) {
    bridge.Kill();
    return false;
  }
  return bridge.ExitCode(exitCode);
}

}  // namespace pw::parent
