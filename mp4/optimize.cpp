#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mp4/box.h"
#include "mp4/editor.h"
#include "mp4/failure.h"
#include "mp4/movie_file.h"
#include "mp4/offsets.h"
#include "mp4/reason.h"
#include "mp4/temp_name.h"

namespace pw::mp4 {

namespace {

// The media bytes pass through one buffer of this size, whatever the file's size.
constexpr std::size_t kCopyBufferSize = 1u << 20;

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
    const Box* parsed = ParsedBox(file, index);
    at += parsed != nullptr ? BoxSize(*parsed) : file.boxes[index].size;
  }
  layout->size = at;
}

// The new order: "ftyp" first, then the other boxes in their order, "free" and "skip" boxes
// dropped, with the movie box where it belongs. A movie box ahead of the first box holding media
// data (an "mdat", or any box an offset points into) keeps its place; so does one of a file
// without media. A movie box behind the media goes back to where it was before Close appended
// it (the free box holding its former content, when that lies ahead of the media), or else just
// before the first media box; a QuickTime "wide" box right before that box stays with it: it is
// the room for the box's 64-bit size.
void OrderBoxes(const MovieFile& file, const FileOffsets& offsets, Layout* layout) {
  const std::vector<TopLevelBox>& boxes = file.boxes;
  std::size_t ftyp = boxes.size();
  std::size_t media = boxes.size();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].type == kFtyp && ftyp == boxes.size()) ftyp = i;
    const bool holdsMedia = boxes[i].type == kMdat || boxes[i].type == kImda ||
                            (i != file.movieIndex && offsets.PointsInto(i));
    if (holdsMedia && media == boxes.size()) media = i;
  }
  std::size_t place = file.movieIndex;  // the movie box goes before the box at `place`
  if (media < file.movieIndex) {
    place = media;
    for (std::size_t i = 0; i < media; ++i) {
      if (boxes[i].formerMovie) {
        place = i;
        break;
      }
    }
    if (place == media) {
      while (place > 0 && place - 1 != ftyp && boxes[place - 1].type == kWide) --place;
    }
  }
  if (ftyp != boxes.size()) layout->order.push_back(ftyp);
  if (place == ftyp) layout->order.push_back(file.movieIndex);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (i == place && i != ftyp) layout->order.push_back(file.movieIndex);
    if (i == ftyp || i == file.movieIndex) continue;
    if (boxes[i].type == kFree || boxes[i].type == kSkip) continue;
    layout->order.push_back(i);
  }
}

// Orders the boxes, then moves every offset with its data, widening a table when an offset
// outgrows its field; the movie or item box holding it grows then, so the boxes are placed again
// until no table grows. *unchanged is set when the new file would equal the old one.
bool PlanLayout(LoadedFile& loaded, Layout* layout, bool* unchanged, FirstFailure& failure) {
  const MovieFile& file = loaded.movieFile;
  FileOffsets& offsets = loaded.offsets;
  OrderBoxes(file, offsets, layout);
  const std::vector<TopLevelBox>& boxes = file.boxes;
  // A box that runs to the end of the file must stay last.
  for (std::size_t n = 0; n + 1 < layout->order.size(); ++n) {
    const TopLevelBox& box = boxes[layout->order[n]];
    if (box.toEnd && layout->order[n] != file.movieIndex) {
      return failure.Fail(Reason::kToEndNotLast, box.type, box.offset);
    }
  }

  bool grewOnce = false;
  for (;;) {
    PlaceBoxes(file, layout);
    bool grew = false;
    if (!offsets.Move(layout->newOffsets, &grew, failure)) return false;
    if (!grew) break;
    grewOnce = true;
  }

  bool sameOrder = layout->order.size() == boxes.size();
  for (std::size_t n = 0; sameOrder && n < layout->order.size(); ++n) {
    sameOrder = layout->order[n] == n;
  }
  *unchanged = sameOrder && !grewOnce;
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
               std::uint64_t outputSize, std::vector<std::uint8_t>& buffer, FirstFailure& failure) {
  while (size > 0) {
    std::size_t piece = size < buffer.size() ? static_cast<std::size_t>(size) : buffer.size();
    const files::Status read = fs.ReadAt(from, fromOffset, buffer.data(), piece);
    if (!read) return failure.FailFile(Reason::kReadFailed, read);
    bool hole =
        piece == buffer.size() && toOffset + piece < outputSize && AllZero(buffer.data(), piece);
    if (!hole) {
      const files::Status written = fs.WriteAt(to, toOffset, buffer.data(), piece);
      if (!written) return failure.FailFile(Reason::kWritingNewFile, written);
    }
    fromOffset += piece;
    toOffset += piece;
    size -= piece;
  }
  return true;
}

bool Rewrite(const char* path, files::FileApi& fs, Cleanup& cleanup, bool* unchanged,
             FirstFailure& failure) {
  const files::Status opened = fs.OpenExisting(path, files::Access::kRead, &cleanup.source);
  if (!opened) return failure.FailFile(Reason::kCannotOpenForReading, opened);
  std::uint32_t attributes = 0;
  const files::Status got = fs.GetAttributes(path, &attributes);
  if (!got) return failure.FailFile(Reason::kAttributesUnreadable, got);
  auto loaded = std::make_unique<LoadedFile>();
  if (!LoadFile(fs, cleanup.source, loaded.get(), failure)) return false;
  const MovieFile& file = loaded->movieFile;
  Layout layout;
  if (!PlanLayout(*loaded, &layout, unchanged, failure)) return false;
  if (*unchanged) return true;  // already in this order: nothing to write

  cleanup.temp = CreateTempBeside(fs, path, &cleanup.tempPath, failure);
  if (cleanup.temp == files::kNoFile) return false;  // CreateTempBeside names why
  std::vector<std::uint8_t> buffer(kCopyBufferSize);
  for (std::size_t index : layout.order) {
    const std::uint64_t at = layout.newOffsets[index];
    if (const Box* parsed = ParsedBox(file, index)) {
      std::vector<std::uint8_t> bytes;
      RenderBox(*parsed, &bytes);
      const files::Status written = fs.WriteAt(cleanup.temp, at, bytes.data(), bytes.size());
      if (!written) return failure.FailFile(Reason::kWritingNewFile, written);
    } else {
      const TopLevelBox& box = file.boxes[index];
      if (!CopyBytes(fs, cleanup.source, box.offset, cleanup.temp, at, box.size, layout.size,
                     buffer, failure)) {
        return false;
      }
    }
  }
  const files::Status flushed = fs.Flush(cleanup.temp);
  if (!flushed) return failure.FailFile(Reason::kFlushingNewFile, flushed);
  fs.Close(cleanup.source);  // Windows replaces no file that is still open
  cleanup.source = files::kNoFile;

  // The new file stays open until it has taken the output's place: on Windows it is marked for
  // deletion until then, so that a process killed during the rewrite leaves nothing behind.
  const files::Status replaced = fs.Replace(cleanup.temp, cleanup.tempPath.c_str(), path);
  if (!replaced) return failure.FailFile(Reason::kReplacing, replaced);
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

bool Optimize(const char* path, files::FileApi& fs, Outcome* outcome) {
  FirstFailure failure;
  if (path == nullptr) return failure.Report(failure.Fail(Reason::kNoPath), outcome);
  Cleanup cleanup(fs);
  bool unchanged = false;
  bool done = false;
  int stale = 0;
  try {
    stale = RemoveStaleTemporaryFiles(fs, path);
    done = Rewrite(path, fs, cleanup, &unchanged, failure);
  } catch (...) {
    done = failure.Fail(Reason::kMemory);
  }
  failure.Report(done, outcome);
  if (outcome != nullptr) {
    outcome->unchanged = done && unchanged;
    outcome->staleFilesRemoved = stale;
  }
  return done;
}

}  // namespace pw::mp4
