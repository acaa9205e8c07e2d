// Recording fakes of the parts RunBridge drives: the plug-in locator, the encoder job, the tag
// pass through the plug-in and the extra MP4 items. Linked instead of the real ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pw::fake {

struct BridgePartsFake {
  bool loadSucceeds = true;

  std::string openedPath;  // the path given to EncoderJob::Open
  const void* openedPathAddress = nullptr;
  std::string written;  // every byte handed to EncoderJob::Write, joined
  std::vector<std::uint32_t> writeLengths;
  std::vector<const void*> writeBuffers;
  std::string tagPassPath;
  std::string extraTagsPath;
  // Set when a part reads the request's tag set, to check it received the loaded one.
  std::uint32_t extraTagsHandle = 0;
};

BridgePartsFake& BridgeParts();
void ResetBridgeParts();

}  // namespace pw::fake
