// The tag block a parent sends with its request, written in the serialized form of the stand-in
// quillcore.dll (standins/quillcore/tagset_format.h: "PWT1", the count, then each key with a text
// or a number). Only the eleven keys the bridge reads are taken, each as its kind: wire/tag_keys.h
// lists them with the MP4 item each becomes. Header-only, with no operating-system dependency,
// for every parent the project has and for the native tests that play the parent.
//
// The maker's own quillcore.dll has a serialized form of its own: a parent beside it serializes
// its tag set with that library and sends those bytes instead. A block of length 0 is an empty
// set for any tag-set library.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wire/tag_keys.h"

namespace pw::parent {

class TagBlock {
 public:
  // Each false, with Error() saying why and nothing stored, for a key the bridge does not read
  // (spelling and case count), a key of the other kind, or a text holding a zero byte. Setting
  // a key again replaces its value.
  bool Text(const std::string& key, const std::string& ansi) {
    const TagKey* k = Check(key, TagKind::Text);
    if (k == nullptr) return false;
    if (ansi.find('\0') != std::string::npos || ansi.size() > 0xFFFFFF00u) {
      error_ = key + ": a text holds no zero byte and fits in 4 GB";
      return false;
    }
    Put(k, ansi, 0);
    return true;
  }
  bool Number(const std::string& key, std::uint32_t value) {
    const TagKey* k = Check(key, TagKind::Number);
    if (k == nullptr) return false;
    Put(k, std::string(), value);
    return true;
  }

  std::size_t Count() const { return entries_.size(); }
  // The block as SendRequest takes it; empty (length 0) when no tag was set.
  std::string Bytes() const {
    if (entries_.empty()) return std::string();
    std::string block = "PWT1" + U32(static_cast<std::uint32_t>(entries_.size()));
    for (const Entry& e : entries_) {
      const std::uint32_t keyLength = static_cast<std::uint32_t>(std::strlen(e.key->key));
      block += static_cast<char>(keyLength & 0xFF);
      block += static_cast<char>(keyLength >> 8);
      block += e.key->key;
      if (e.key->kind == TagKind::Text) {
        block += 'T';
        block += U32(static_cast<std::uint32_t>(e.text.size())) + e.text;
      } else {
        block += 'N';
        block += U32(e.number);
      }
    }
    return block;
  }
  // Why the last call that returned false refused its tag.
  const std::string& Error() const { return error_; }

 private:
  struct Entry {
    const TagKey* key;
    std::string text;
    std::uint32_t number;
  };

  static std::string U32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
  }

  const TagKey* Check(const std::string& key, TagKind kind) {
    const TagKey* k = FindTagKey(key.c_str());
    if (k == nullptr || key.size() != std::strlen(k->key)) {
      error_ = "\"" + key + "\" is not a key the bridge reads; the keys are";
      for (const TagKey& known : kTagKeys) error_ += std::string(" ") + known.key;
      return nullptr;
    }
    if (k->kind != kind) {
      error_ = key + (k->kind == TagKind::Number ? " is a number, not a text"
                                                 : " is a text, not a number");
      return nullptr;
    }
    return k;
  }

  void Put(const TagKey* key, const std::string& text, std::uint32_t number) {
    for (Entry& e : entries_) {
      if (e.key == key) {
        e.text = text;
        e.number = number;
        return;
      }
    }
    entries_.push_back({key, text, number});
  }

  std::vector<Entry> entries_;  // in the order the keys were first set
  std::string error_;
};

}  // namespace pw::parent
