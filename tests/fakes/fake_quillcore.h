// An in-memory tag set standing in for quillcore.dll in native tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pw::fake {

struct QuillcoreFake {
  // What ID3Helper_GetStr / ID3Helper_GetDword answer, by key; absent keys give null / 0.
  std::map<std::string, std::string> texts;
  std::map<std::string, std::uint32_t> numbers;
  // Texts whose UTF-8 conversion fails (UNC_AnsiToUtf8 returns null).
  std::set<std::string> failConversion;

  // What the bridge did.
  std::uint32_t allocCount = 0;
  std::vector<std::string> loadedBlocks;  // each ID3Helper_PutData call's bytes
  std::vector<std::string> converted;     // each text handed to UNC_AnsiToUtf8
  int copiesMade = 0;
  int copiesFreed = 0;
  int foreignFrees = 0;  // UNC_freeStr on something that is not a live copy
  // Live copies, so a test can see that each was freed right after its call.
  std::set<const char*> liveCopies;
};

// The process-wide fake; Reset() before each test.
QuillcoreFake& Quillcore();
void ResetQuillcore();

// Latin-1 to UTF-8, as the conversion does here.
std::string Latin1ToUtf8(const std::string& text);

}  // namespace pw::fake
