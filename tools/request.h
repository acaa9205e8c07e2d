// What pwdrive asks of the bridge: the output path as the bridge takes it (a full path, in the
// ANSI code page, at most 260 bytes, never cut short) or "Config", and the tags flag and tag
// block built from the tag options.
#pragma once

#include <cstdint>
#include <string>

#include "tools/options.h"
#include "tools/output_file.h"

namespace pwdrive {

struct Request {
  bool config = false;    // the request is "Config": no path, flag or tag block goes with it
  std::string path;       // the output path as the bridge gets it (empty in configuration mode)
  std::wstring fullPath;  // the same path as pwdrive names it to the system
  FileIdentity before;    // what was at the path just before the bridge started
  std::uint8_t tagsFlag = 1;
  std::string tagBlock;    // the stand-in quillcore.dll's format (tag_block.h); empty: no tag
  std::string tagSummary;  // "2 (Title, Artist)" or "none"
};

// `path` made absolute (the bridge works in the plug-in's directory); unchanged when Windows
// cannot.
std::wstring FullPath(const std::wstring& path);

// Each false with *error set when the request cannot be sent as asked.
bool BuildPath(const Options& o, Request* request, std::string* error);
bool BuildTagBlock(const Options& o, Request* request, std::string* error);

}  // namespace pwdrive
