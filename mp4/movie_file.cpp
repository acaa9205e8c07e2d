/*
 * Walks the box headers from byte 0 to the end of the file, then reads whole and parses just the
 * movie box and the top-level metas; other boxes are kept as offsets and sizes. The scan comes
 * first because it finds the movie's index and builds the ordered, gapless list that BoxHolding's
 * binary search relies on. A failure returns false with its reason recorded and may leave
 * movieFile partly filled.
 */
#include "mp4/movie_file.h"

#include <algorithm>

#include "mp4/failure.h"

namespace pw::mp4 {

namespace {

bool ScanTopLevel(files::FileApi& fs, files::FileHandle file, MovieFile* movieFile,
                  FirstFailure& failure) {
  std::uint64_t at = 0;
  const std::uint64_t end = movieFile->fileSize;
  bool haveMovie = false;
  while (at < end) {
    std::uint64_t room = end - at;
    std::uint8_t bytes[16] = {};
    if (room < 8) {
      return failure.Fail(Reason::kEndsShort, 0, at);
    }
    // 16 bytes cover the longest header and let the former-movie check see a child's type; near
    // the end of the file fewer are read and the rest stay zero.
    const files::Status read =
        fs.ReadAt(file, at, bytes, room < 16 ? static_cast<std::size_t>(room) : 16);
    if (!read) return failure.FailFile(Reason::kReadFailed, read);
    BoxHeader header;
    if (!ReadHeader(bytes, room, SizeZero::kToTheEnd, &header)) {
      return failure.Fail(Reason::kTopLevelBoxBroken, Load32(bytes + 4), at);
    }
    if (header.type == kMoov) {
      if (haveMovie) return failure.Fail(Reason::kSecondMovie, kMoov, at);
      haveMovie = true;
      movieFile->movieIndex = movieFile->boxes.size();
    }
    if (movieFile->boxes.size() == kMaxTopLevelBoxes) {
      return failure.Fail(Reason::kTooManyTopLevelBoxes, header.type, at);
    }
    // Bytes 8 to 11 are the first child's size, 12 to 15 its type; a size of at least 16 keeps
    // those inside this box.
    const bool formerMovie = header.type == kFree && header.headerSize == 8 && header.size >= 16 &&
                             Load32(bytes + 12) == kMvhd;
    movieFile->boxes.push_back(
        {header.type, at, header.size, header.headerSize, header.toEnd, formerMovie});
    at += header.size;
  }
  return haveMovie || failure.Fail(Reason::kNoMovie);
}

// Reads a whole top-level box, a size of 0 ("to the end of the file") written out.
bool ReadBox(files::FileApi& fs, files::FileHandle file, const TopLevelBox& box,
             std::vector<std::uint8_t>* bytes, FirstFailure& failure) {
  // Checked before resize, so a size claimed by the file cannot demand more than 64 MiB; it also
  // makes the size fit the 32-bit field below.
  if (box.size > kMaxMovieSize) return failure.Fail(Reason::kBoxTooLarge, box.type, box.offset);
  bytes->resize(static_cast<std::size_t>(box.size));
  const files::Status read = fs.ReadAt(file, box.offset, bytes->data(), bytes->size());
  if (!read) return failure.FailFile(Reason::kReadFailed, read);
  if (box.toEnd) Store32(bytes->data(), static_cast<std::uint32_t>(box.size));
  return true;
}

}  // namespace

bool LoadMovieFile(files::FileApi& fs, files::FileHandle file, MovieFile* movieFile,
                   FirstFailure& failure) {
  *movieFile = MovieFile{};
  const files::Status sized = fs.Size(file, &movieFile->fileSize);
  if (!sized) return failure.FailFile(Reason::kSizeUnreadable, sized);
  if (!ScanTopLevel(fs, file, movieFile, failure)) return false;
  std::vector<std::uint8_t> bytes;
  const TopLevelBox& moov = movieFile->boxes[movieFile->movieIndex];
  if (!ReadBox(fs, file, moov, &bytes, failure) ||
      !ParseMovie(bytes.data(), bytes.size(), moov.offset, &movieFile->movie, failure)) {
    return false;
  }
  // Room for the one child SetItem may add to the movie box (its udta): the offsets keep
  // pointers to the movie's boxes, which must not move.
  movieFile->movie.children.reserve(movieFile->movie.children.size() + 1);
  for (std::size_t i = 0; i < movieFile->boxes.size(); ++i) {
    const TopLevelBox& box = movieFile->boxes[i];
    if (box.type != kMeta) continue;
    ItemBox meta;
    meta.index = i;
    if (!ReadBox(fs, file, box, &bytes, failure) ||
        !ParseItemMeta(bytes.data(), bytes.size(), box.offset, &meta.box, failure)) {
      return false;
    }
    movieFile->itemBoxes.push_back(std::move(meta));
  }
  return true;
}

const Box* ParsedBox(const MovieFile& file, std::size_t index) {
  // The pointer aims into `file` itself, so it lasts no longer than that and breaks if itemBoxes
  // grows.
  if (index == file.movieIndex) return &file.movie;
  for (const ItemBox& meta : file.itemBoxes) {
    if (meta.index == index) return &meta.box;
  }
  return nullptr;
}

std::size_t BoxHolding(const std::vector<TopLevelBox>& boxes, std::uint64_t offset) {
  // Finds the first box starting after the offset; the one before it is the only candidate. With
  // boxes at 0 (size 32) and 32 (size 100), offset 32 gives index 1, while 132 is just past the
  // last byte and gives 2, the count.
  auto after = std::upper_bound(
      boxes.begin(), boxes.end(), offset,
      [](std::uint64_t value, const TopLevelBox& box) { return value < box.offset; });
  if (after == boxes.begin()) return boxes.size();
  std::size_t index = static_cast<std::size_t>(after - boxes.begin()) - 1;
  return offset - boxes[index].offset < boxes[index].size ? index : boxes.size();
}

}  // namespace pw::mp4
