/*
 * Forwards tag storage and text conversion to the quillcore functions. Create must come first,
 * since the other calls use its handle; a Utf8Copy releases its text through the library that
 * allocated it.
 */
#include "tags/tag_set.h"

#include "tags/quillcore.h"

namespace pw {

TagStore TagStore::Create() {
  TagStore store;
  store.handle_ = ID3Helper_Alloc();
  return store;
}

void TagStore::Load(const void* block, std::uint32_t length) const {
  ID3Helper_PutData(handle_, block, length);
}

const char* TagStore::Text(const char* key) const {
  return ID3Helper_GetStr(handle_, key);
}

std::uint32_t TagStore::Number(const char* key) const {
  return ID3Helper_GetDword(handle_, key);
}

Utf8Copy::Utf8Copy(const char* ansi) : text_(UNC_AnsiToUtf8(ansi)) {}

Utf8Copy::~Utf8Copy() {
  if (text_ != nullptr) UNC_freeStr(text_);
}

}  // namespace pw
