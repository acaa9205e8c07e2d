// A box type: four bytes, held as one big-endian number, made from its text ("stco") and turned
// back into text for whoever names a box (the run log, the tests).
#pragma once

#include <cstdint>

namespace pw::mp4 {

using FourCC = std::uint32_t;

constexpr FourCC Type(const char (&name)[5]) {
  return static_cast<FourCC>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<FourCC>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<FourCC>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<FourCC>(static_cast<unsigned char>(name[3]));
}

// The type's four bytes as text. A type may hold any byte, even a zero: `chars` is its four bytes,
// then a zero of its own.
struct TypeText {
  char chars[5];
};
constexpr TypeText TextOf(FourCC type) {
  return {{static_cast<char>(type >> 24), static_cast<char>(type >> 16),
           static_cast<char>(type >> 8), static_cast<char>(type), '\0'}};
}

}  // namespace pw::mp4
