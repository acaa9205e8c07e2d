// The bridge's view of the tag set the parent sends, over quillcore.dll.
#pragma once

#include <cstdint>

#include "wire/tag_keys.h"  // the keys, their kinds and the items they become

namespace pw {

class TagStore {
 public:
  // A new, empty tag set. The handle is not tested and never freed.
  static TagStore Create();

  // Loads the serialized tag block; the result is not read.
  void Load(const void* block, std::uint32_t length) const;
  // ANSI text owned by the tag set, or null.
  const char* Text(const char* key) const;
  // The number, 0 when absent.
  std::uint32_t Number(const char* key) const;

 private:
  std::uint32_t handle_ = 0;
};

// ToUtf8: a UTF-8 copy of an ANSI text (UNC_AnsiToUtf8), released (UNC_freeStr) when it goes out
// of scope, right after the one call that uses it. Holds null when the conversion failed.
class Utf8Copy {
 public:
  explicit Utf8Copy(const char* ansi);
  ~Utf8Copy();
  Utf8Copy(const Utf8Copy&) = delete;
  Utf8Copy& operator=(const Utf8Copy&) = delete;

  const char* get() const { return text_; }

 private:
  char* text_;
};

}  // namespace pw
