#include "mp4/movie_file.h"

#include <algorithm>

#include "mp4/failure.h"
#include "mp4/offsets.h"

namespace pw::mp4 {

namespace {

bool ScanTopLevel(files::FileApi& fs, files::FileHandle file, MovieFile* movieFile) {
  std::uint64_t at = 0;
  const std::uint64_t end = movieFile->fileSize;
  bool haveMovie = false;
  while (at < end) {
    std::uint64_t room = end - at;
    std::uint8_t bytes[16] = {};
    if (room < 8) {
      return Fail("the file ends in bytes too few for a box: it is not an MP4 file, or cut short",
                  0, at);
    }
    if (!fs.ReadAt(file, at, bytes, room < 16 ? static_cast<std::size_t>(room) : 16)) {
      return FailFile("reading the file failed", fs);
    }
    BoxHeader header;
    if (!ReadHeader(bytes, room, true, &header)) {
      return Fail(
          "a box at the top level is too small for its header or runs past the end of "
          "the file: it is not an MP4 file, or cut short",
          Load32(bytes + 4), at);
    }
    if (header.type == kMoov) {
      if (haveMovie) return Fail("a second movie box", kMoov, at);
      haveMovie = true;
      movieFile->movieIndex = movieFile->boxes.size();
    }
    if (movieFile->boxes.size() == kMaxTopLevelBoxes) {
      return Fail("more than 65,536 boxes at the top level", header.type, at);
    }
    const bool formerMovie = header.type == kFree && header.headerSize == 8 && header.size >= 16 &&
                             Load32(bytes + 12) == kMvhd;
    movieFile->boxes.push_back(
        {header.type, at, header.size, header.headerSize, header.toEnd, formerMovie});
    at += header.size;
  }
  return haveMovie || Fail("no movie box (moov): it is not an MP4 file the editor can tag");
}

// Reads a whole top-level box, a size of 0 ("to the end of the file") written out.
bool ReadBox(files::FileApi& fs, files::FileHandle file, const TopLevelBox& box,
             std::vector<std::uint8_t>* bytes) {
  if (box.size > kMaxMovieSize) return Fail("a box larger than 64 MiB", box.type, box.offset);
  bytes->resize(static_cast<std::size_t>(box.size));
  if (!fs.ReadAt(file, box.offset, bytes->data(), bytes->size())) {
    return FailFile("reading the file failed", fs);
  }
  if (box.toEnd) Store32(bytes->data(), static_cast<std::uint32_t>(box.size));
  return true;
}

}  // namespace

bool LoadMovieFile(files::FileApi& fs, files::FileHandle file, MovieFile* movieFile) {
  *movieFile = MovieFile{};
  if (!fs.Size(file, &movieFile->fileSize)) return FailFile("the file's size cannot be read", fs);
  if (!ScanTopLevel(fs, file, movieFile)) return false;
  std::vector<std::uint8_t> bytes;
  const TopLevelBox& moov = movieFile->boxes[movieFile->movieIndex];
  if (!ReadBox(fs, file, moov, &bytes) ||
      !ParseMovie(bytes.data(), bytes.size(), moov.offset, &movieFile->movie)) {
    return false;
  }
  for (std::size_t i = 0; i < movieFile->boxes.size(); ++i) {
    const TopLevelBox& box = movieFile->boxes[i];
    if (box.type != kMeta) continue;
    ItemBox meta;
    meta.index = i;
    if (!ReadBox(fs, file, box, &bytes) ||
        !ParseItemMeta(bytes.data(), bytes.size(), box.offset, &meta.box)) {
      return false;
    }
    movieFile->itemBoxes.push_back(std::move(meta));
  }
  FileOffsets offsets;
  return offsets.Read(*movieFile);
}

const Box* ParsedBox(const MovieFile& file, std::size_t index) {
  if (index == file.movieIndex) return &file.movie;
  for (const ItemBox& meta : file.itemBoxes) {
    if (meta.index == index) return &meta.box;
  }
  return nullptr;
}

std::size_t BoxHolding(const std::vector<TopLevelBox>& boxes, std::uint64_t offset) {
  auto after = std::upper_bound(
      boxes.begin(), boxes.end(), offset,
      [](std::uint64_t value, const TopLevelBox& box) { return value < box.offset; });
  if (after == boxes.begin()) return boxes.size();
  std::size_t index = static_cast<std::size_t>(after - boxes.begin()) - 1;
  return offset - boxes[index].offset < boxes[index].size ? index : boxes.size();
}

}  // namespace pw::mp4
