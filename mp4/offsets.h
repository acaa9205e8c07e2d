// The absolute file offsets of an MP4 file: every box that holds some (offset_table.h), found in
// the movie box and in the top-level item boxes, checked against the file's boxes when read, and
// moved with the bytes they point at when the top-level boxes take new places (Close puts the
// movie box at the end, Optimize reorders the boxes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mp4/movie_file.h"

namespace pw::mp4 {

// The new offset of a top-level box left out of a new layout.
constexpr std::uint64_t kDropped = ~std::uint64_t{0};

class FileOffsets {
 public:
  FileOffsets();
  ~FileOffsets();
  FileOffsets(const FileOffsets&) = delete;
  FileOffsets& operator=(const FileOffsets&) = delete;

  // Finds and reads every box of the file that offset_table.h lists. False when one is refused
  // there, or found where the editor does not move it, or cannot be read, or when an offset
  // points at bytes that a rewrite could not follow: outside every box; in the size field of a
  // last box stored with size 0, which Close writes out; a chunk or an item extent in the movie
  // box or an item box (an item extent also when it leaves its box); sample auxiliary
  // information in the movie box or an item box other than in one of their boxes that the
  // editor keeps as they are. Keeps pointers into `file`, whose boxes must stay where they are
  // while this is used.
  bool Read(MovieFile& file);

  // Whether an offset points into the top-level box at that index, a box kept as bytes.
  bool PointsInto(std::size_t index) const;

  // Sets every offset for the top-level boxes at `offsets` (by index; kDropped for a box left
  // out), with the movie box and the item boxes at the sizes they now have. A table whose field
  // a new value outgrows gets a wider field ("stco" becomes "co64", say), and *grew is set: a
  // parsed box has grown, so the boxes must be placed again and this called again. False when an
  // offset points into a box left out.
  bool Move(const std::vector<std::uint64_t>& offsets, bool* grew);

  // Defined in offsets.cpp.
  class Table;
  struct Place;
  struct Parsed;

 private:
  // Where a position lies; false, with *why set, when a rewrite could not follow it there.
  bool Resolve(std::uint64_t position, std::uint64_t length, bool intoParsed, Place* place,
               const char** why) const;
  bool Collect(Box& box);
  bool AddTable(Box& box, Box& parent);

  MovieFile* file_ = nullptr;
  std::vector<Parsed> parsed_;  // the movie box and the item boxes, with their leaves
  std::vector<std::unique_ptr<Table>> tables_;
  std::vector<bool> pointedInto_;  // by top-level index
};

}  // namespace pw::mp4
