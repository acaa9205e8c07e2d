/*
 * Turns the command-line options into the parts of a Request. BuildPath makes the output path
 * absolute and stores it in ANSI and wide form only after all its checks have passed;
 * BuildTagBlock works independently of it and gathers the tags into one block. Both report a
 * refusal by returning false with the reason in `error`.
 */
#include "tools/request.h"

#include "parent/bridge_process.h"
#include "parent/protocol.h"
#include "parent/tag_block.h"
#include "tools/console.h"
#include "wire/wire.h"

namespace pwdrive {

std::wstring FullPath(const std::wstring& path) {
  // Asked with no buffer, Windows returns the size including the terminating zero; the second call
  // returns the length without it. For "C:\a.aac" that is 9, then 8, and the resize drops the
  // zero.
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  full.resize(n);
  return full;
}

bool BuildPath(const Options& o, Request* request, std::string* error) {
  request->config = o.config;
  if (o.config) return true;
  // The bridge works in the plug-in's directory: a relative path would land there.
  std::wstring full = FullPath(o.output);
  bool lossy = false;
  std::string path = pw::parent::AnsiFromWide(full, CP_ACP, &lossy);
  if (lossy) {
    *error = "the output path " + Shown(full) + " has characters that the ANSI code page " +
             std::to_string(GetACP()) + " cannot hold; the bridge takes ANSI paths only";
    return false;
  }
  // This limit counts bytes and the next one characters, and neither covers the other. In a
  // double-byte code page 200 characters can take 400 bytes and fail here, while 260 plain ASCII
  // characters pass here and fail below.
  if (path.size() > pw::kMaxRecordPathBytes) {
    *error = "the output path is " + std::to_string(path.size()) +
             " bytes long in the ANSI code page; the bridge takes at most 260 (it is not cut "
             "short): " +
             Shown(full);
    return false;
  }
  if (full.size() > pw::parent::kMaxFilePathChars) {
    *error = "the output path is " + std::to_string(full.size()) +
             " characters long; Windows' file calls take at most 259, so the plug-in could not "
             "create it: " +
             path;
    return false;
  }
  request->path = path;
  request->fullPath = full;
  return true;
}

bool BuildTagBlock(const Options& o, Request* request, std::string* error) {
  // The flag follows `noTags` alone, so it stays 1 when no tag was given.
  request->tagsFlag = o.noTags ? 0 : 1;
  pw::parent::TagBlock block;
  std::string names;
  for (std::size_t t = 0; t < kTagCount; ++t) {
    if (!o.haveTag[t]) continue;
    const TagOption& tag = kTagOptions[t];
    bool stored = false;
    if (IsNumber(tag)) {
      std::uint64_t number = 0;
      // The limit passed is the largest 32-bit value, to match the cast below.
      ParseNumber(o.tagValue[t], 0xFFFFFFFFu, &number);
      stored = block.Number(tag.key, static_cast<std::uint32_t>(number));
    } else {
      bool lossy = false;
      std::string text = pw::parent::AnsiFromWide(o.tagValue[t], CP_ACP, &lossy);
      if (lossy) {
        *error = Shown(tag.option) + " has characters that the ANSI code page " +
                 std::to_string(GetACP()) + " cannot hold";
        return false;
      }
      stored = block.Text(tag.key, text);
    }
    if (!stored) {
      *error = Shown(tag.option) + ": " + block.Error();
      return false;
    }
    names += (names.empty() ? "" : ", ") + std::string(tag.key);
  }
  // No tag at all: an empty block (length 0), which any tag-set library takes as an empty set.
  request->tagBlock = block.Bytes();
  request->tagSummary = block.Count() ? std::to_string(block.Count()) + " (" + names + ")" : "none";
  return true;
}

}  // namespace pwdrive
