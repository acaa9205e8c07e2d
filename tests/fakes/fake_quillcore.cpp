#include "tests/fakes/fake_quillcore.h"

#include <cstdlib>
#include <cstring>

#include "tags/quillcore.h"
#include "tests/fakes/fake_log.h"

namespace pw::fake {

namespace {
QuillcoreFake g_quillcore;
constexpr std::uint32_t kHandle = 0x51C0;
}  // namespace

QuillcoreFake& Quillcore() {
  return g_quillcore;
}
void ResetQuillcore() {
  g_quillcore = QuillcoreFake{};
}

std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace pw::fake

using pw::fake::g_quillcore;
using pw::fake::kHandle;

extern "C" {

std::uint32_t ID3Helper_Alloc(void) {
  ++g_quillcore.allocCount;
  pw::fake::Log("TagStore::Create");
  return kHandle;
}

std::int32_t ID3Helper_PutData(std::uint32_t handle, const void* data, std::uint32_t length) {
  if (handle != kHandle) return 0;
  g_quillcore.loadedBlocks.emplace_back(static_cast<const char*>(data), length);
  pw::fake::Log("TagStore::Load " + std::to_string(length));
  return 1;
}

const char* ID3Helper_GetStr(std::uint32_t handle, const char* key) {
  if (handle != kHandle) return nullptr;
  auto it = g_quillcore.texts.find(key);
  return it == g_quillcore.texts.end() ? nullptr : it->second.c_str();
}

std::uint32_t ID3Helper_GetDword(std::uint32_t handle, const char* key) {
  if (handle != kHandle) return 0;
  auto it = g_quillcore.numbers.find(key);
  return it == g_quillcore.numbers.end() ? 0 : it->second;
}

char* UNC_AnsiToUtf8(const char* text) {
  g_quillcore.converted.emplace_back(text);
  if (g_quillcore.failConversion.count(text) != 0) return nullptr;
  std::string utf8 = pw::fake::Latin1ToUtf8(text);
  char* copy = static_cast<char*>(std::malloc(utf8.size() + 1));
  std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
  ++g_quillcore.copiesMade;
  g_quillcore.liveCopies.insert(copy);
  return copy;
}

void UNC_freeStr(char* text) {
  if (g_quillcore.liveCopies.erase(text) == 0) {
    ++g_quillcore.foreignFrees;
    return;
  }
  ++g_quillcore.copiesFreed;
  std::free(text);
}

}  // extern "C"
