#include "mp4/editor.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "mp4/box.h"
#include "mp4/edit_session.h"
#include "mp4/failure.h"
#include "mp4/offsets.h"
#include "mp4/reason.h"

namespace pw::mp4 {

namespace {

// hdlr: version and flags, pre_defined, handler type, 12 reserved bytes, name.
constexpr std::size_t kHandlerTypeAt = 8;
constexpr std::size_t kHandlerNameAt = 24;

Box NewBox(FourCC type, Kind kind) {
  Box box;
  box.type = type;
  box.kind = kind;
  return box;
}

// The handler of an item list: "mdir", then "appl" and eight zero bytes. A new handler gets the
// other fields zero and an empty name (one zero byte); one found keeps its other fields as they
// are, a nameless one (exiftool writes 32 bytes) stays nameless.
void SetHandlerFields(Box& meta) {
  Box* hdlr = FirstChild(meta, kHdlr);
  if (hdlr == nullptr) {
    meta.children.insert(meta.children.begin(), NewBox(kHdlr, Kind::kLeaf));
    hdlr = &meta.children.front();
    hdlr->body.assign(kHandlerNameAt + 1, 0);
  }
  if (hdlr->body.size() < kHandlerNameAt) hdlr->body.resize(kHandlerNameAt, 0);
  static const std::uint8_t kFields[16] = {'m', 'd', 'i', 'r', 'a', 'p', 'p', 'l',
                                           0,   0,   0,   0,   0,   0,   0,   0};
  std::copy(kFields, kFields + sizeof kFields, hdlr->body.begin() + kHandlerTypeAt);
}

// Finds the first child of that type, or appends a new one.
Box* Child(Box& parent, FourCC type, Kind kind, bool* created) {
  if (Box* found = FirstChild(parent, type)) return found;
  parent.children.push_back(NewBox(type, kind));
  *created = true;
  return &parent.children.back();
}

// Whether a meta box holds QuickTime keyed metadata: its handler type is "mdta", its "keys" box
// names the keys and its "ilst" holds items whose type is a 1-based index into them.
bool IsKeyed(Box& meta) {
  const Box* hdlr = FirstChild(meta, kHdlr);
  return hdlr != nullptr && hdlr->body.size() >= kHandlerTypeAt + 4 &&
         Load32(hdlr->body.data() + kHandlerTypeAt) == kMdta;
}

// The number of keys a keyed meta names: 0 without a "keys" box (no item of its list is keyed),
// every index when the box is too short to say (every item counts as keyed).
std::uint64_t KeyCount(Box& meta) {
  const Box* keys = FirstChild(meta, kKeys);
  if (keys == nullptr) return 0;
  if (keys->body.size() < 8) return ~std::uint64_t{0};
  return Load32(keys->body.data() + 4);
}

// Takes out of a keyed meta's list the items that are not keyed (exiftool and kid3-cli put
// iTunes items there, "\251cmt" say: a type no key index reaches) and appends them to `into`.
// The keyed items and every other box of the keyed meta stay as they are.
void TakeITunesItems(Box& keyed, std::vector<Box>* into) {
  Box* ilst = FirstChild(keyed, kIlst);
  if (ilst == nullptr) return;
  const std::uint64_t keys = KeyCount(keyed);
  std::vector<Box> kept;
  for (Box& item : ilst->children) {
    const bool keyedItem = item.type >= 1 && item.type <= keys;
    (keyedItem ? kept : *into).push_back(std::move(item));
  }
  ilst->children = std::move(kept);
}

Box NewItemMeta() {
  Box meta = NewBox(kMeta, Kind::kMeta);
  meta.body.assign(4, 0);  // version 0, flags 0
  meta.children.push_back(NewBox(kHdlr, Kind::kLeaf));
  meta.children.back().body.assign(kHandlerNameAt + 1, 0);
  meta.children.push_back(NewBox(kIlst, Kind::kItemList));
  return meta;
}

// The iTunes-style meta of a udta, made the first meta in it: the first meta that is not keyed,
// or a new one. A keyed meta stays byte for byte but for the iTunes items it held, which move
// into the iTunes-style list; the iTunes-style meta goes ahead of it, since most readers (mutagen,
// TagLib, GStreamer) read only the first meta of udta, and those that read both read both.
// *created is set when a box or an item was added to it.
Box* ItemListMeta(Box& udta, bool* created) {
  std::vector<Box>& children = udta.children;
  std::size_t firstKeyed = children.size();
  std::size_t list = children.size();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].type != kMeta) continue;
    if (IsKeyed(children[i])) {
      if (firstKeyed == children.size()) firstKeyed = i;
    } else if (list == children.size()) {
      list = i;
    }
  }
  std::vector<Box> moved;
  for (Box& child : children) {
    if (child.type == kMeta && IsKeyed(child)) TakeITunesItems(child, &moved);
  }
  if (list == children.size()) {
    children.push_back(NewItemMeta());
    list = children.size() - 1;
    *created = true;
  }
  if (list > firstKeyed) {
    std::rotate(children.begin() + static_cast<std::ptrdiff_t>(firstKeyed),
                children.begin() + static_cast<std::ptrdiff_t>(list),
                children.begin() + static_cast<std::ptrdiff_t>(list) + 1);
    list = firstKeyed;
  }
  Box& meta = children[list];
  if (!moved.empty()) {
    Box* ilst = Child(meta, kIlst, Kind::kItemList, created);
    for (Box& item : moved) ilst->children.push_back(std::move(item));
    *created = true;
  }
  return &meta;
}

// Sets the item inside a udta box, creating what is missing below it. The item ends up as the
// only one of its code in the list, holding one data box: later boxes of the code and later data
// boxes in it are removed (mutagen writes a list of values as several data boxes).
bool SetItemIn(Box& udta, FourCC code, const std::uint8_t* value, std::size_t length,
               FirstFailure& failure) {
  bool created = false;
  Box* meta = ItemListMeta(udta, &created);
  Box* ilst = Child(*meta, kIlst, Kind::kItemList, &created);
  Box* item = Child(*ilst, code, Kind::kItem, &created);
  if (item->kind != Kind::kItem) {
    return failure.Fail(Reason::kItemHoldsNoBoxes, code, OffsetOf(*item));
  }
  Box* data = FirstChild(*item, kData);
  if (data == nullptr) {
    item->children.push_back(NewBox(kData, Kind::kLeaf));
    data = &item->children.back();
    data->body = {0, 0, 0, 1, 0, 0, 0, 0};  // version 0, flags 1 (UTF-8 text), reserved
    created = true;
  }
  if (data->body.size() < 8) {
    return failure.Fail(Reason::kDataBoxTooSmall, kData, OffsetOf(*data));
  }
  data->body.resize(8);
  data->body.insert(data->body.end(), value, value + length);
  auto others = [](FourCC type, const Box* keep) {
    return [type, keep](const Box& box) { return box.type == type && &box != keep; };
  };
  std::vector<Box>& parts = item->children;
  parts.erase(std::remove_if(parts.begin(), parts.end(), others(kData, data)), parts.end());
  std::vector<Box>& items = ilst->children;
  items.erase(std::remove_if(items.begin(), items.end(), others(code, item)), items.end());
  if (created) SetHandlerFields(*meta);
  return true;
}

static_assert(std::is_nothrow_move_constructible_v<Box> && std::is_nothrow_move_assignable_v<Box>,
              "SetItemValue puts a finished udta in place by moving it");

// The change is made on a copy of the movie's udta (or a new one) and put in place only once it
// is complete: an allocation that fails on the way leaves the movie box as it was, with no item
// half made. Moving a Box throws nothing, and push_back leaves the children as they were when it
// cannot grow them (LoadMovieFile left room for one more child: the movie's boxes, to which the
// offsets point, never move).
bool SetItemValue(Box& movie, FourCC code, const std::uint8_t* value, std::size_t length,
                  FirstFailure& failure) {
  Box* found = FirstChild(movie, kUdta);
  Box udta = found != nullptr ? *found : NewBox(kUdta, Kind::kUserData);
  if (!SetItemIn(udta, code, value, length, failure)) return false;
  if (found != nullptr) {
    *found = std::move(udta);
  } else {
    movie.children.push_back(std::move(udta));
  }
  return true;
}

// Offsets that point into the movie box itself (sample auxiliary information in its own boxes)
// follow it to the end of the file; no other box moves.
bool MoveOffsetsIntoTheMovie(EditSession& session) {
  const MovieFile& layout = session.loaded.movieFile;
  std::vector<std::uint64_t> places(layout.boxes.size());
  for (std::size_t i = 0; i < places.size(); ++i) places[i] = layout.boxes[i].offset;
  places[layout.movieIndex] = layout.fileSize;
  for (bool grew = true; grew;) {
    if (!session.loaded.offsets.Move(places, &grew, session.failure)) return false;
  }
  return true;
}

// Appends the new movie box, flushes, then turns the old one into free space.
bool WriteMovieBack(EditSession& session) {
  const MovieFile& layout = session.loaded.movieFile;
  FirstFailure& failure = session.failure;
  if (!MoveOffsetsIntoTheMovie(session)) return false;
  std::vector<std::uint8_t> bytes;
  RenderBox(layout.movie, &bytes);
  files::FileApi& fs = *session.fs;
  const files::FileHandle file = session.file;
  const std::uint64_t end = layout.fileSize;

  // A last box "to the end of the file" gets its size written out first, or it would swallow
  // the new movie box.
  const TopLevelBox& last = layout.boxes.back();
  if (last.toEnd) {
    if (last.headerSize != 8 || last.size > 0xFFFFFFFFu) {
      return failure.Fail(Reason::kLastBoxTooLarge, last.type, last.offset);
    }
    std::uint8_t size[4];
    Store32(size, static_cast<std::uint32_t>(last.size));
    const files::Status written = fs.WriteAt(file, last.offset, size, 4);
    if (!written) return failure.FailFile(Reason::kWritingLastSize, written);
  }

  files::Status written = fs.WriteAt(file, end, bytes.data(), bytes.size());
  if (written) written = fs.Flush(file);
  if (!written) {
    failure.FailFile(Reason::kWritingNewMovie, written);
    // The old movie box is still the only one: drop what may have been written after it.
    fs.Truncate(file, end);
    fs.Flush(file);
    return false;
  }
  static const std::uint8_t kFree[4] = {'f', 'r', 'e', 'e'};
  const TopLevelBox& old = layout.boxes[layout.movieIndex];
  written = fs.WriteAt(file, old.offset + 4, kFree, 4);
  if (written) written = fs.Flush(file);
  return written || failure.FailFile(Reason::kFreeingOldMovie, written);
}

}  // namespace

Handle Modify(const char* path, files::FileApi& fs, Outcome* outcome) {
  FirstFailure failure;
  if (path == nullptr) {
    failure.Report(failure.Fail(Reason::kNoPath), outcome);
    return kInvalidHandle;
  }
  files::FileHandle file = files::kNoFile;
  const files::Status opened = fs.OpenExisting(path, files::Access::kReadWrite, &file);
  if (!opened) {
    failure.Report(failure.FailFile(Reason::kCannotOpenForWriting, opened), outcome);
    return kInvalidHandle;
  }
  Handle handle = kInvalidHandle;
  try {
    auto session = std::make_unique<EditSession>();
    session->fs = &fs;
    session->file = file;
    if (LoadFile(fs, file, &session->loaded, session->failure)) {
      handle = session.release();
    } else {
      failure = session->failure;
    }
  } catch (...) {
    failure.Fail(Reason::kMemory);
  }
  if (handle == kInvalidHandle) fs.Close(file);
  failure.Report(handle != kInvalidHandle, outcome);
  return handle;
}

bool SetItem(Handle file, const char* code, const void* value, std::size_t length,
             Outcome* outcome) {
  if (file == kInvalidHandle || code == nullptr || (value == nullptr && length != 0)) {
    FirstFailure failure;
    return failure.Report(failure.Fail(Reason::kNoCodeOrValue), outcome);
  }
  FirstFailure& failure = file->failure;
  failure.Clear();
  bool set = false;
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    FourCC type = Load32(reinterpret_cast<const std::uint8_t*>(code));
    set = SetItemValue(file->loaded.movieFile.movie, type, bytes, length, failure);
    if (set) file->changed = true;
  } catch (...) {
    set = failure.Fail(Reason::kMemory);
  }
  return failure.Report(set, outcome);
}

bool Close(Handle file, Outcome* outcome) {
  if (file == kInvalidHandle) {
    FirstFailure failure;
    return failure.Report(failure.Fail(Reason::kNoFile), outcome);
  }
  std::unique_ptr<EditSession> session(file);
  session->failure.Clear();
  bool written = true;
  if (session->changed) {
    try {
      written = WriteMovieBack(*session);
    } catch (...) {
      written = session->failure.Fail(Reason::kMemory);
    }
  }
  session->fs->Close(session->file);
  return session->failure.Report(written, outcome);
}

}  // namespace pw::mp4
