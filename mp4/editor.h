// The MP4 metadata editor: open a file for modification, set an iTunes item, close (writing the
// changed movie box back), and optimize (rewrite the file with the movie box ahead of the media,
// every absolute offset moved with its data). The media data is never read into memory and
// never re-interpreted; a file the editor cannot trust is left byte for byte as it was. No call
// throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mp4/four_cc.h"
#include "mp4/reason.h"
#include "platform/files.h"

namespace pw::mp4 {

struct EditSession;
using Handle = EditSession*;
constexpr Handle kInvalidHandle = nullptr;

constexpr std::uint64_t kNoOffset = ~std::uint64_t{0};

// Why a call refused the file, left it as it was or could not finish, for whoever reports it
// (the run log): the first failure the call met, deep inside it, named (mp4/reason.h, whose
// ReasonText gives the editor's words). Each call below fills one when given it.
struct Outcome {
  Reason reason = Reason::kNone;
  FourCC box = 0;                    // the type of the box it concerns; 0: none
  std::uint64_t offset = kNoOffset;  // where that box starts in the file
  const char* detail = nullptr;      // what the box holds that decides it (offset_table.h)
  std::uint32_t error = 0;           // the system's error code of a file call that failed
  bool unchanged = false;            // Optimize: the file was in this order already
  int staleFilesRemoved = 0;         // Optimize: new files of a killed earlier run, removed
};
// Opens an existing MP4 file for modification and reads its movie box. kInvalidHandle when the
// file is missing, cannot be opened for writing, or holds a structure the editor cannot trust,
// among them absolute offsets it cannot move with their data (mp4/offset_table.h: fragments,
// segment indexes, a chunk or an item inside the movie box, media in another file).
Handle Modify(const char* path, files::FileApi& fs = files::System(), Outcome* outcome = nullptr);

// Sets the value of the item "moov.udta.meta.ilst.<code>" (code: four bytes) to `length` bytes,
// in the first meta of udta that is not QuickTime keyed metadata (handler "mdta"), which stays
// byte for byte: a new iTunes-style meta goes ahead of it, and iTunes items a tagger put into the
// keyed list move into the new one. The first item of the code keeps its first data box's
// version, flags and reserved bytes; its other data boxes and later items of the code are
// removed. A missing one is created after the existing items, with any missing udta, meta (with
// its handler box) and ilst, as UTF-8 text (flags 1). False when the item's first data box is
// unusable, or when memory runs out; the movie box is then exactly as before the call.
bool SetItem(Handle file, const char* code, const void* value, std::size_t length,
             Outcome* outcome = nullptr);

// Writes a changed movie box back and releases the handle. The new movie box goes after the last
// box, and only once it is on the disk does the old one become a "free" box: at every moment the
// file's first movie box is complete. Offsets that point into the movie box itself (sample
// auxiliary information in its own boxes, as ffmpeg writes encrypted files) follow it. False
// when the changes could not be written.
bool Close(Handle file, Outcome* outcome = nullptr);

// Rewrites the file with "ftyp" first, every other top-level box in its order, "free" and "skip"
// boxes dropped, and the movie box ahead of the media data: where it is when it is there already;
// otherwise back where Close found it (the free box holding its former content, when that lies
// ahead of the media), or else just before the first box that holds media data (an "mdat", or a
// box that an offset points into, with a "wide" box right before it). Every absolute offset
// moves with its data: chunk offsets, item locations, sample auxiliary information offsets (a
// field widening where a new offset no longer fits it: "stco" becomes "co64"). The new file is
// made beside the output, under a name no file has yet and that fits a Windows path whenever
// the output's does (mp4/temp_name.h), flushed, and put in its place in one rename, keeping its
// attributes. First it removes the new files that an earlier run, killed, left beside the output
// under these names, where nobody holds them. False, with the file as it was, on any failure, and
// for a file with an offset into a box it would drop.
bool Optimize(const char* path, files::FileApi& fs = files::System(), Outcome* outcome = nullptr);

}  // namespace pw::mp4
