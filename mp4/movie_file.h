// What the editor knows of an MP4 file: its top-level boxes and its movie box, parsed. Opening for
// modification and optimizing both start here, so both refuse the same files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mp4/box.h"
#include "platform/files.h"

namespace pw::mp4 {

// No real file has a movie box this large or this many boxes at the top level.
constexpr std::uint64_t kMaxMovieSize = 64u << 20;
constexpr std::size_t kMaxTopLevelBoxes = 1u << 16;

struct TopLevelBox {
  FourCC type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t headerSize = 0;
  bool toEnd = false;  // stored with size 0
};

struct MovieFile {
  std::uint64_t fileSize = 0;
  std::vector<TopLevelBox> boxes;  // in file order, tiling the file exactly
  std::size_t movieIndex = 0;      // the one "moov" among them
  Box movie;
};

// Reads the top-level boxes and the movie box. False for anything it cannot trust: a box that
// is too small for its header or runs past the end of the file, bytes after the last box, no
// movie box or two, a fragmented file ("moof" boxes, "mvex" in the movie), a movie box larger
// than kMaxMovieSize or one that ParseMovie refuses.
bool LoadMovieFile(files::FileApi& fs, files::FileHandle file, MovieFile* movieFile);

}  // namespace pw::mp4
