// The tag-set library of the native tests, fuzzers and benchmarks (what answers pw_tagset_library
// for a program that calls pw_use_fakes): the six functions of tags/quillcore.h over an
// in-memory tag set. Its answers are scripted (texts, numbers, texts whose conversion fails), or
// read from the tag blocks it is given, in the stand-in library's serialized format
// (standins/quillcore/tagset_format.h), as the parent sends them. It records what the bridge
// did, and writes each call into the shared fake log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pw::fake {

// One tag set, whose handle is the one ID3Helper_Alloc gave last: each call gives a new handle, and
// a call with any other handle reads and loads nothing.
struct QuillcoreFake {
  // What ID3Helper_GetStr / ID3Helper_GetDword answer, by key; absent keys give null / 0.
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, std::uint32_t, std::less<>> numbers;
  // Texts whose UTF-8 conversion fails (UNC_AnsiToUtf8 returns null).
  std::set<std::string, std::less<>> failConversion;
  // Whether ID3Helper_PutData reads the block into texts and numbers, as the stand-in library
  // does: a later entry replaces an earlier one of the same key, and a malformed block loads
  // nothing. Otherwise blocks are only recorded and the scripted answers stay.
  bool readBlocks = false;

  // What the bridge did. The lists are kept only while the fakes record (fake_log.h).
  std::uint32_t allocCount = 0;
  std::vector<std::string> loadedBlocks;  // each ID3Helper_PutData call's bytes
  std::vector<std::string> converted;     // each text handed to UNC_AnsiToUtf8
  int copiesMade = 0;
  int copiesFreed = 0;
  int foreignFrees = 0;    // UNC_freeStr on something that is not a live copy
  int foreignHandles = 0;  // calls with a handle other than the newest
  // Live copies, so a test can see that each was freed right after its call.
  std::set<const char*> liveCopies;
};

// The process-wide fake; Reset() before each test.
QuillcoreFake& Quillcore();
void ResetQuillcore();

// Whether text is a UTF-8 copy that UNC_AnsiToUtf8 made and UNC_freeStr has not yet released.
bool IsLiveCopy(const char* text);

// Latin-1 to UTF-8, the conversion of this fake (the Windows code page 1252 agrees with it on
// every letter the tests use): each byte from 0x80 up becomes two. out has room for 2 * length
// bytes; returns the count written. The second form is the same for tests that want the text.
std::size_t Latin1ToUtf8(const char* text, std::size_t length, char* out);
std::string Latin1ToUtf8(const std::string& text);

}  // namespace pw::fake
