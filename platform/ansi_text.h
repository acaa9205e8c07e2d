// Text in the ANSI code page of Windows, walked by its characters. In the double-byte code pages
// (Japanese 932, Chinese 936 and 950, Korean 949) a lead byte and the byte after it are one
// character, and that second byte may equal an ASCII one, even '\' (0x5C: in code page 932, 表 is
// 95 5C); a lead byte with nothing after it counts as a character of its own. Which bytes lead is
// the caller's to say, through its seam to IsDBCSLeadByte (sys::IsLeadByte, FileApi::IsLeadByte).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pw::ansi {

// Calls visit(at, size) for each character of text[0, length) in order: its first byte and
// whether it is one byte or two. isLeadByte(std::uint8_t) says which bytes lead.
template <typename IsLeadByte, typename Visit>
void ForEachCharacter(const char* text, std::size_t length, IsLeadByte&& isLeadByte,
                      Visit&& visit) {
  for (std::size_t at = 0; at < length;) {
    const bool pair = isLeadByte(static_cast<std::uint8_t>(text[at])) && at + 1 < length;
    const std::size_t size = pair ? 2 : 1;
    visit(at, size);
    at += size;
  }
}

}  // namespace pw::ansi
