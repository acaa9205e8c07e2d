#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mp4/box.h"
#include "mp4/editor.h"
#include "mp4/movie_file.h"
#include "mp4/temp_name.h"

namespace pw::mp4 {

namespace {

// The media bytes pass through one buffer of this size, whatever the file's size.
constexpr std::size_t kCopyBufferSize = 1u << 20;
constexpr std::uint64_t kDropped = ~std::uint64_t{0};

// Closes the files and removes a new file that did not take the output's place. On Windows the
// system has removed it already when its handle closed (files::FileApi::CreateTemporary).
class Cleanup {
 public:
  explicit Cleanup(files::FileApi& fs) : fs_(fs) {}
  ~Cleanup() {
    if (source != files::kNoFile) fs_.Close(source);
    if (temp != files::kNoFile) fs_.Close(temp);
    if (!tempPath.empty()) fs_.Remove(tempPath.c_str());
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

  files::FileHandle source = files::kNoFile;
  files::FileHandle temp = files::kNoFile;
  std::string tempPath;  // cleared once it has become the output

 private:
  files::FileApi& fs_;
};

// The top-level box that holds the byte at offset, or boxes.size().
std::size_t BoxHolding(const std::vector<TopLevelBox>& boxes, std::uint64_t offset) {
  auto after = std::upper_bound(
      boxes.begin(), boxes.end(), offset,
      [](std::uint64_t value, const TopLevelBox& box) { return value < box.offset; });
  if (after == boxes.begin()) return boxes.size();
  std::size_t index = static_cast<std::size_t>(after - boxes.begin()) - 1;
  return offset - boxes[index].offset < boxes[index].size ? index : boxes.size();
}

struct Layout {
  std::vector<std::size_t> order;         // indexes of the kept boxes, in their new order
  std::vector<std::uint64_t> newOffsets;  // by index; kDropped for dropped boxes
  std::uint64_t size = 0;
};

void PlaceBoxes(const MovieFile& file, Layout* layout) {
  layout->newOffsets.assign(file.boxes.size(), kDropped);
  std::uint64_t at = 0;
  for (std::size_t index : layout->order) {
    layout->newOffsets[index] = at;
    at += index == file.movieIndex ? BoxSize(file.movie) : file.boxes[index].size;
  }
  layout->size = at;
}

// Where the chunk at offset goes; false when it lies in no box that is kept as it is.
bool MovedOffset(const MovieFile& file, const Layout& layout, std::uint64_t offset,
                 std::uint64_t* moved) {
  std::size_t index = BoxHolding(file.boxes, offset);
  if (index == file.boxes.size() || index == file.movieIndex) return false;
  if (layout.newOffsets[index] == kDropped) return false;
  *moved = offset - file.boxes[index].offset + layout.newOffsets[index];
  return true;
}

// Orders the boxes, then moves every chunk offset, turning an "stco" into a "co64" when an
// offset outgrows 32 bits; the movie box grows then, so the layout is computed again until no
// table changes. *unchanged is set when the new file would equal the old one.
bool PlanLayout(MovieFile& file, Layout* layout, bool* unchanged) {
  const std::vector<TopLevelBox>& boxes = file.boxes;
  std::size_t ftyp = boxes.size();
  for (std::size_t i = 0; i < boxes.size() && ftyp == boxes.size(); ++i) {
    if (boxes[i].type == kFtyp) ftyp = i;
  }
  if (ftyp != boxes.size()) layout->order.push_back(ftyp);
  layout->order.push_back(file.movieIndex);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (i == ftyp || i == file.movieIndex) continue;
    if (boxes[i].type == kFree || boxes[i].type == kSkip) continue;
    layout->order.push_back(i);
  }
  // A box that runs to the end of the file must stay last.
  for (std::size_t n = 0; n + 1 < layout->order.size(); ++n) {
    if (boxes[layout->order[n]].toEnd && layout->order[n] != file.movieIndex) return false;
  }

  std::vector<Box*> tables = ChunkTables(file.movie);
  bool promoted = false;
  for (;;) {
    PlaceBoxes(file, layout);
    bool grew = false;
    for (Box* table : tables) {
      if (table->type == kCo64) continue;
      for (std::uint32_t i = 0, count = ChunkCount(*table); i < count; ++i) {
        std::uint64_t moved = 0;
        if (!MovedOffset(file, *layout, ChunkOffset(*table, i), &moved)) return false;
        if (moved > 0xFFFFFFFFu) {
          PromoteToCo64(*table);
          grew = true;
          break;
        }
      }
    }
    if (!grew) break;
    promoted = true;
  }

  bool sameOrder = layout->order.size() == boxes.size();
  for (std::size_t n = 0; sameOrder && n < layout->order.size(); ++n) {
    sameOrder = layout->order[n] == n;
  }
  *unchanged = sameOrder && !promoted;

  for (Box* table : tables) {
    for (std::uint32_t i = 0, count = ChunkCount(*table); i < count; ++i) {
      std::uint64_t moved = 0;
      if (!MovedOffset(file, *layout, ChunkOffset(*table, i), &moved)) return false;
      SetChunkOffset(*table, i, moved);
    }
  }
  return true;
}

bool AllZero(const std::uint8_t* p, std::size_t size) {
  return size == 0 || (p[0] == 0 && std::memcmp(p, p + 1, size - 1) == 0);
}

// Copies size bytes from one file to the other through the buffer. A whole buffer of zeros that
// later bytes will follow is not written: the file system gives zeros there, and keeps a sparse
// run sparse.
bool CopyBytes(files::FileApi& fs, files::FileHandle from, std::uint64_t fromOffset,
               files::FileHandle to, std::uint64_t toOffset, std::uint64_t size,
               std::uint64_t outputSize, std::vector<std::uint8_t>& buffer) {
  while (size > 0) {
    std::size_t piece = size < buffer.size() ? static_cast<std::size_t>(size) : buffer.size();
    if (!fs.ReadAt(from, fromOffset, buffer.data(), piece)) return false;
    bool hole =
        piece == buffer.size() && toOffset + piece < outputSize && AllZero(buffer.data(), piece);
    if (!hole && !fs.WriteAt(to, toOffset, buffer.data(), piece)) return false;
    fromOffset += piece;
    toOffset += piece;
    size -= piece;
  }
  return true;
}

bool Rewrite(const char* path, files::FileApi& fs, Cleanup& cleanup) {
  cleanup.source = fs.OpenExisting(path, false);
  if (cleanup.source == files::kNoFile) return false;
  std::uint32_t attributes = 0;
  if (!fs.GetAttributes(path, &attributes)) return false;
  MovieFile file;
  if (!LoadMovieFile(fs, cleanup.source, &file)) return false;
  Layout layout;
  bool unchanged = false;
  if (!PlanLayout(file, &layout, &unchanged)) return false;
  if (unchanged) return true;  // already in this order: nothing to write

  cleanup.temp = CreateTempBeside(fs, path, &cleanup.tempPath);
  if (cleanup.temp == files::kNoFile) return false;
  std::vector<std::uint8_t> buffer(kCopyBufferSize);
  for (std::size_t index : layout.order) {
    const std::uint64_t at = layout.newOffsets[index];
    if (index == file.movieIndex) {
      std::vector<std::uint8_t> movie;
      RenderBox(file.movie, &movie);
      if (!fs.WriteAt(cleanup.temp, at, movie.data(), movie.size())) return false;
    } else {
      const TopLevelBox& box = file.boxes[index];
      if (!CopyBytes(fs, cleanup.source, box.offset, cleanup.temp, at, box.size, layout.size,
                     buffer)) {
        return false;
      }
    }
  }
  if (!fs.Flush(cleanup.temp)) return false;
  fs.Close(cleanup.source);  // Windows replaces no file that is still open
  cleanup.source = files::kNoFile;

  // The new file stays open until it has taken the output's place: on Windows it is marked for
  // deletion until then, so that a process killed during the rewrite leaves nothing behind.
  if (!fs.Replace(cleanup.temp, cleanup.tempPath.c_str(), path)) return false;
  cleanup.tempPath.clear();
  fs.Close(cleanup.temp);
  cleanup.temp = files::kNoFile;
  // The attributes follow the rename: Windows opens no file that is marked for deletion, so they
  // cannot be given to it before. The file is in its final form already; a failure here leaves
  // the attributes a new file has.
  fs.SetAttributes(path, attributes);
  return true;
}

}  // namespace

bool Optimize(const char* path, files::FileApi& fs) {
  if (path == nullptr) return false;
  Cleanup cleanup(fs);
  try {
    return Rewrite(path, fs, cleanup);
  } catch (...) {
    return false;
  }
}

}  // namespace pw::mp4
