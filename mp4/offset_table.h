// Every box type of the ISO base media file format and of its relatives (HEIF, CENC, 3GPP,
// QuickTime) that holds, or may be taken for, a position in the file, and what the editor does
// with it: one table, in offset_table.cpp. The editor looks for these boxes at the top level and
// in every box it parses: the movie box, its tracks down to the sample table, and the item boxes
// ("meta") at the top level, in the movie box and in a track. A box of a listed type found there
// is either one the editor moves, in a place where it moves it, or the file is refused and left
// byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mp4/box.h"

namespace pw::mp4 {

enum class OffsetRule : std::uint8_t {
  kMoved,        // its offsets move with the bytes they point at
  kRefused,      // a file holding one is refused and left byte for byte
  kNotAnOffset,  // holds no position in this file: nothing moves
};

struct OffsetBox {
  FourCC type;
  OffsetRule rule;
  const char* where;  // where the format puts it
  const char* field;  // what it holds, where that counts from, and what the editor does
};

extern const OffsetBox kOffsetBoxes[];
extern const std::size_t kOffsetBoxCount;

// kNotAnOffset for a type the table does not list.
OffsetRule RuleFor(FourCC type);
// The table's row of that type; null for a type it does not list.
const OffsetBox* FindOffsetBox(FourCC type);

}  // namespace pw::mp4
