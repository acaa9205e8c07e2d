#include "mp4/movie_file.h"

namespace pw::mp4 {

namespace {

bool ScanTopLevel(files::FileApi& fs, files::FileHandle file, MovieFile* movieFile) {
  std::uint64_t at = 0;
  const std::uint64_t end = movieFile->fileSize;
  bool haveMovie = false;
  while (at < end) {
    std::uint64_t room = end - at;
    std::uint8_t bytes[16] = {};
    if (room < 8 || !fs.ReadAt(file, at, bytes, room < 16 ? static_cast<std::size_t>(room) : 16)) {
      return false;
    }
    BoxHeader header;
    if (!ReadHeader(bytes, room, true, &header)) return false;
    if (header.type == kMoof) return false;
    if (header.type == kMoov) {
      if (haveMovie) return false;
      haveMovie = true;
      movieFile->movieIndex = movieFile->boxes.size();
    }
    if (movieFile->boxes.size() == kMaxTopLevelBoxes) return false;
    movieFile->boxes.push_back({header.type, at, header.size, header.headerSize, header.toEnd});
    at += header.size;
  }
  return haveMovie;
}

}  // namespace

bool LoadMovieFile(files::FileApi& fs, files::FileHandle file, MovieFile* movieFile) {
  *movieFile = MovieFile{};
  if (!fs.Size(file, &movieFile->fileSize)) return false;
  if (!ScanTopLevel(fs, file, movieFile)) return false;
  const TopLevelBox& moov = movieFile->boxes[movieFile->movieIndex];
  if (moov.size > kMaxMovieSize) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(moov.size));
  if (!fs.ReadAt(file, moov.offset, bytes.data(), bytes.size())) return false;
  if (moov.toEnd) Store32(bytes.data(), static_cast<std::uint32_t>(moov.size));
  return ParseMovie(bytes.data(), bytes.size(), movieFile->fileSize, &movieFile->movie);
}

}  // namespace pw::mp4
