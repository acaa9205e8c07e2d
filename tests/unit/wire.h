// Builders for the parent's side of the wire, for native tests.
#pragma once

#include <cstdint>
#include <string>

namespace pw::test {

// Lowest byte first: 0x01020304 becomes 04 03 02 01.
inline std::string U32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Zeros fill the record up to 261 bytes; a longer path is cut to that size.
inline std::string PathRecord(const std::string& path) {
  std::string record = path;
  record.resize(261, '\0');
  return record;
}

// The block follows 261 + 1 + 4 bytes, so it starts at offset 266.
inline std::string Request(const std::string& path, std::uint8_t tagsFlag,
                           const std::string& block) {
  return PathRecord(path) + std::string(1, static_cast<char>(tagsFlag)) +
         U32(static_cast<std::uint32_t>(block.size())) + block;
}

inline std::string Pcm(const std::string& bytes) {
  return U32(0) + U32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}
// Unlike in Pcm, no length follows.
inline std::string Finish() {
  return U32(1);
}
inline std::string Cancel() {
  return U32(2);
}

}  // namespace pw::test
