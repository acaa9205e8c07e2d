/*
 * Answers the tag-set and conversion functions from one record, g_quillcore, and counts what the
 * caller does. ID3Helper_Alloc makes a new handle current; ID3Helper_PutData can fill texts and
 * numbers from a block, and the two getters look keys up there. While recording is on,
 * UNC_AnsiToUtf8 lists each copy as live and UNC_freeStr strikes it off, which is what IsLiveCopy
 * reads.
 */
#include "tests/fakes/fake_quillcore.h"

#include <cstdlib>
#include <cstring>

#include "tags/quillcore.h"
#include "tagset_format.h"
#include "tests/fakes/fake_log.h"

namespace pw::fake {

namespace {
QuillcoreFake g_quillcore;
constexpr std::uint32_t kFirstHandle = 0x51C0;

// The answers belong to the newest handle; any other reads nothing.
bool Known(std::uint32_t handle) {
  // After three allocations only 0x51C2 passes. Without the test for zero, 0x51BF would pass
  // before the first allocation.
  if (g_quillcore.allocCount != 0 && handle == kFirstHandle + g_quillcore.allocCount - 1) {
    return true;
  }
  ++g_quillcore.foreignHandles;
  return false;
}

// One entry of a well-formed block, stored as the stand-in library stores it.
void Store(void*, const char* key, std::uint32_t keyLength, int kind, const char* text,
           std::uint32_t textLength, std::uint32_t number) {
  std::string k(key, keyLength);
  if (kind == PW_TAG_TEXT) {
    g_quillcore.texts[k] = std::string(text, textLength);
    // A key lives in one map only, so an entry that changes its kind leaves no stale answer
    // behind.
    g_quillcore.numbers.erase(k);
  } else {
    g_quillcore.numbers[k] = number;
    g_quillcore.texts.erase(k);
  }
}
}  // namespace

QuillcoreFake& Quillcore() {
  return g_quillcore;
}
void ResetQuillcore() {
  g_quillcore = QuillcoreFake{};
}

bool IsLiveCopy(const char* text) {
  return g_quillcore.liveCopies.count(text) != 0;
}

std::size_t Latin1ToUtf8(const char* text, std::size_t length, char* out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out[n++] = static_cast<char>(c);
    } else {
      // The top two bits go into the first byte and the low six into the second: 0xE9 becomes 0xC3
      // 0xA9.
      out[n++] = static_cast<char>(0xC0 | (c >> 6));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return n;
}

std::string Latin1ToUtf8(const std::string& text) {
  // Sized for the worst case, in which every byte doubles, then cut to the count written.
  std::string out(2 * text.size(), '\0');
  out.resize(Latin1ToUtf8(text.data(), text.size(), &out[0]));
  return out;
}

}  // namespace pw::fake

using pw::fake::g_quillcore;
using pw::fake::Known;
using pw::fake::Log;
using pw::fake::Recording;

extern "C" {

std::uint32_t ID3Helper_Alloc(void) {
  Log("ID3Helper_Alloc");
  // Only the handle changes; texts and numbers stay, so answers scripted before the call remain.
  return pw::fake::kFirstHandle + g_quillcore.allocCount++;
}

std::int32_t ID3Helper_PutData(std::uint32_t handle, const void* data, std::uint32_t length) {
  Log("ID3Helper_PutData ", length);
  if (!Known(handle)) return 0;
  if (Recording()) g_quillcore.loadedBlocks.emplace_back(static_cast<const char*>(data), length);
  if (!g_quillcore.readBlocks) return 1;
  return PwTagParse(data, length, pw::fake::Store, nullptr);
}

const char* ID3Helper_GetStr(std::uint32_t handle, const char* key) {
  Log("ID3Helper_GetStr ", key);
  if (!Known(handle)) return nullptr;
  auto it = g_quillcore.texts.find(key);
  // The pointer leads into the map's own string and holds only until that entry is replaced,
  // erased or reset.
  return it == g_quillcore.texts.end() ? nullptr : it->second.c_str();
}

std::uint32_t ID3Helper_GetDword(std::uint32_t handle, const char* key) {
  Log("ID3Helper_GetDword ", key);
  if (!Known(handle)) return 0;
  auto it = g_quillcore.numbers.find(key);
  return it == g_quillcore.numbers.end() ? 0 : it->second;
}

char* UNC_AnsiToUtf8(const char* text) {
  if (Recording()) g_quillcore.converted.emplace_back(text);
  if (g_quillcore.failConversion.count(text) != 0) return nullptr;
  const std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(2 * length + 1));
  if (copy == nullptr) return nullptr;
  copy[pw::fake::Latin1ToUtf8(text, length, copy)] = '\0';
  ++g_quillcore.copiesMade;
  if (Recording()) g_quillcore.liveCopies.insert(copy);
  return copy;
}

// While the fakes do not record, there is no list of live copies to judge by: every text is
// taken for one of the copies and freed.
void UNC_freeStr(char* text) {
  // A pointer not in the list, such as one released twice, is counted and not passed to free, so
  // the test can go on and report it.
  if (Recording() && g_quillcore.liveCopies.erase(text) == 0) {
    ++g_quillcore.foreignFrees;
    return;
  }
  ++g_quillcore.copiesFreed;
  std::free(text);
}

}  // extern "C"
