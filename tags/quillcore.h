// The six functions the bridge imports by name from quillcore.dll, the tag-set and
// text-conversion library. All use the C calling convention.
#pragma once

#include <cstdint>

#include "platform/conventions.h"

extern "C" {
// A new, empty tag set; an opaque 32-bit handle.
std::uint32_t PW_CDECL ID3Helper_Alloc(void);
// Loads a serialized tag set into the handle.
std::int32_t PW_CDECL ID3Helper_PutData(std::uint32_t handle, const void* data,
                                        std::uint32_t length);
// The text stored under key, owned by the tag set, or null.
const char* PW_CDECL ID3Helper_GetStr(std::uint32_t handle, const char* key);
// The number stored under key; 0 when there is none.
std::uint32_t PW_CDECL ID3Helper_GetDword(std::uint32_t handle, const char* key);
// A new UTF-8 copy of an ANSI text, or null; released with UNC_freeStr.
char* PW_CDECL UNC_AnsiToUtf8(const char* text);
void PW_CDECL UNC_freeStr(char* text);
}
