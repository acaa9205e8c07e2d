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

char* ToUtf8(const char* ansi) {
  return UNC_AnsiToUtf8(ansi);
}

void FreeUtf8(char* copy) {
  if (copy != nullptr) UNC_freeStr(copy);
}

Utf8Copy::Utf8Copy(const char* ansi) : text_(ToUtf8(ansi)) {}

Utf8Copy::~Utf8Copy() {
  FreeUtf8(text_);
}

}  // namespace pw
