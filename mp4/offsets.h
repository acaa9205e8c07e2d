// The absolute file offsets of an MP4 file: every box that holds some (offset_table.h), found in
// the movie box and in the top-level item boxes, each position resolved once, when read, to where
// it lies in the file's boxes, and moved with the bytes it points at whenever the top-level boxes
// take new places (Close puts the movie box at the end, Optimize reorders the boxes). One set per
// file the editor opens: the edit session's from Modify to Close, Optimize's for its rewrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mp4/movie_file.h"
#include "mp4/offset_codecs.h"
#include "platform/files.h"

namespace pw::mp4 {

// The new offset of a top-level box left out of a new layout.
constexpr std::uint64_t kDropped = ~std::uint64_t{0};

class FileOffsets {
 public:
  FileOffsets();
  ~FileOffsets();
  FileOffsets(const FileOffsets&) = delete;
  FileOffsets& operator=(const FileOffsets&) = delete;

  // Finds and reads every box of the file that offset_table.h lists, and resolves each position.
  // False, with `failure` saying why, when one is refused there, or found where the editor does
  // not move it, or cannot be read, or when an offset points at bytes that a rewrite could not
  // follow: outside every box; in the size field of a last box stored with size 0, which Close
  // writes out; a chunk or an item extent in the movie box or an item box (an item extent also
  // when it leaves its box); sample auxiliary information in the movie box or an item box other
  // than in one of their boxes that the editor keeps as they are. Keeps pointers into `file`,
  // whose boxes must stay where they are while this is used.
  bool Read(MovieFile& file, FirstFailure& failure);

  // Whether an offset points into the top-level box at that index, a box kept as bytes.
  bool PointsInto(std::size_t index) const;

  // Sets every offset for the top-level boxes at `offsets` (by index; kDropped for a box left
  // out), with the movie box and the item boxes at the sizes they now have. A table whose field
  // a new value outgrows gets a wider field ("stco" becomes "co64", say), and *grew is set: a
  // parsed box has grown, so the boxes must be placed again and this called again. False when an
  // offset points into a box left out.
  bool Move(const std::vector<std::uint64_t>& offsets, bool* grew, FirstFailure& failure);

  struct Place;   // where a position lies
  struct Parsed;  // the movie box or an item box, with the leaves it keeps as they are

 private:
  bool Resolve(std::uint64_t position, std::uint64_t length, bool intoParsed, Place* place,
               FirstFailure& failure, const Box& table) const;
  bool Collect(Box& box, FirstFailure& failure);
  bool AddTable(Box& box, Box& parent, FirstFailure& failure);

  MovieFile* file_ = nullptr;
  std::vector<Parsed> parsed_;
  std::vector<std::unique_ptr<OffsetCodec>> tables_;
  std::vector<std::vector<Place>> places_;  // for each table, where each of its positions lies
  std::vector<bool> pointedInto_;           // by top-level index
};

// A file as the editor knows it: its boxes, parsed, and their offsets, read once.
struct LoadedFile {
  MovieFile movieFile;
  FileOffsets offsets;  // points into movieFile
};

// LoadMovieFile, then FileOffsets::Read on what it loaded: false, with `failure` saying why,
// when either refuses the file.
bool LoadFile(files::FileApi& fs, files::FileHandle file, LoadedFile* loaded,
              FirstFailure& failure);

}  // namespace pw::mp4
