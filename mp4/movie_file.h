// What the editor knows of an MP4 file: its top-level boxes, its movie box and its top-level item
// boxes ("meta", as HEIF and AVIF files have), parsed. Opening for modification and optimizing
// both start here, so both refuse the same files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mp4/box.h"
#include "platform/files.h"

namespace pw::mp4 {

// No real file has a movie or item box this large or this many boxes at the top level.
constexpr std::uint64_t kMaxMovieSize = 64u << 20;
constexpr std::size_t kMaxTopLevelBoxes = 1u << 16;

struct TopLevelBox {
  FourCC type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t headerSize = 0;
  bool toEnd = false;  // stored with size 0
  // A "free" box that holds what a movie box held, its movie header first: Close leaves one where
  // the movie box was.
  bool formerMovie = false;
};

// A top-level "meta" box, parsed: its item locations move with the items' data.
struct ItemBox {
  std::size_t index = 0;  // in MovieFile::boxes
  Box box;
};

struct MovieFile {
  std::uint64_t fileSize = 0;
  std::vector<TopLevelBox> boxes;  // in file order, tiling the file exactly
  std::size_t movieIndex = 0;      // the one "moov" among them
  Box movie;
  std::vector<ItemBox> itemBoxes;  // in file order
};

// Reads the top-level boxes, the movie box and the item boxes. False, with `failure` saying
// why, for anything it cannot trust: a box that is too small for its header or runs past the end
// of the file, bytes after the last box, no movie box or two, a movie or item box larger than
// kMaxMovieSize or one that ParseMovie or ParseItemMeta refuses. The offsets are read from what
// it loaded (offsets.h: LoadFile does both).
bool LoadMovieFile(files::FileApi& fs, files::FileHandle file, MovieFile* movieFile,
                   FirstFailure& failure);

// The parsed box at that index: the movie box or an item box; nullptr for a box kept as bytes.
const Box* ParsedBox(const MovieFile& file, std::size_t index);

// The top-level box that holds the byte at offset, or boxes.size().
std::size_t BoxHolding(const std::vector<TopLevelBox>& boxes, std::uint64_t offset);

}  // namespace pw::mp4
