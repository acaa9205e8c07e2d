// The exchange with a started bridge, as the README's protocol section tells it: the request, the
// data commands, finish or cancel, the status byte and the acknowledgement byte, and the end of
// the process. Every wait is bounded by the timeout it is given. Win32, over BridgeProcess; the
// bytes are those of parent/records.h.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "parent/bridge_process.h"
#include "parent/records.h"

namespace pw::parent {

// Each Send is false when the bridge no longer takes bytes (BridgeProcess::Write).
bool SendRequest(BridgeProcess& bridge, const std::string& path, std::uint8_t tagsFlag,
                 const std::string& tagBlock);
bool SendConfigRequest(BridgeProcess& bridge);
// A data command: the command word, the length and the chunk (at most kChunkBufferSize bytes
// should go in one).
bool SendChunk(BridgeProcess& bridge, const void* pcm, std::uint32_t size);
// The same in one write and without a copy, for a chunk read into a buffer with
// kPcmCommandHeaderSize bytes free in front of it: `command` points at those bytes, the chunk
// follows them. The header is written there.
bool SendChunkInPlace(BridgeProcess& bridge, unsigned char* command, std::uint32_t size);
bool SendFinish(BridgeProcess& bridge);
bool SendCancel(BridgeProcess& bridge);

// The bridge's one-byte answers, each awaited at most timeoutMs: Complete with the byte in
// *value; Closed when the bridge ended without sending it; TimedOut when it still runs. The
// status byte is kStatusReady or kStatusPluginNotLoaded, the acknowledgement kAcknowledgement
// (link/wire.h); any other value is passed on as it came.
ReadResult ReadStatus(BridgeProcess& bridge, DWORD timeoutMs, std::uint8_t* value);
ReadResult ReadAcknowledgement(BridgeProcess& bridge, DWORD timeoutMs, std::uint8_t* value);

// The end of a run: closes the parent's write end and waits at most timeoutMs for the bridge to
// end. True with its exit code in *exitCode; false when it did not end in time, and then it has
// been ended (Kill). After a finish with tags the bridge still rewrites the output file when it
// has sent the acknowledgement byte: the file is final only once this has returned true.
bool AwaitExit(BridgeProcess& bridge, DWORD timeoutMs, std::uint32_t* exitCode);

}  // namespace pw::parent
