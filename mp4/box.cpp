/*
 * Turns the bytes of a movie or item box into a tree and renders such a tree back to bytes.
 * ParseWhole checks the outer header, then ParseBox and ParseChildren call each other down the
 * tree, with ChildKind choosing which boxes are opened and which stay plain bytes. Box sizes are
 * not kept in the tree: BoxSize works them out from the content, so an edit needs no size updates
 * before RenderBox.
 */
#include "mp4/box.h"

#include "mp4/failure.h"

namespace pw::mp4 {

std::uint32_t Load32(const std::uint8_t* p) {
  // Big-endian. The casts come before the shifts because a plain byte would be promoted to a
  // signed int, and a high byte of 0x80 or more would reach its sign bit.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint64_t Load64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Load32(p)) << 32 | Load32(p + 4);
}

void Store32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

void Store64(std::uint8_t* p, std::uint64_t value) {
  Store32(p, static_cast<std::uint32_t>(value >> 32));
  Store32(p + 4, static_cast<std::uint32_t>(value));
}

bool ReadHeader(const std::uint8_t* p, std::uint64_t room, SizeZero sizeZero, BoxHeader* header) {
  if (room < 8) return false;
  std::uint32_t size32 = Load32(p);
  header->type = Load32(p + 4);
  header->largeSize = false;
  header->toEnd = false;
  // A 32-bit size of 1 says that the real size is the 64-bit number after the type.
  if (size32 == 1) {
    if (room < 16) return false;
    header->size = Load64(p + 8);
    header->headerSize = 16;
    header->largeSize = true;
  } else if (size32 == 0) {
    if (sizeZero != SizeZero::kToTheEnd) return false;
    header->size = room;
    header->headerSize = 8;
    header->toEnd = true;
  } else {
    header->size = size32;
    header->headerSize = 8;
  }
  // The lower bound catches 32-bit sizes 2 to 7 and 64-bit sizes below 16. Callers rely on it:
  // they subtract headerSize from size, and their loops advance by size.
  return header->size >= header->headerSize && header->size <= room;
}

namespace {

// What a child of a box of this kind is, by its type.
Kind ChildKind(Kind parent, FourCC type) {
  // The parent matters as much as the type: "meta" inside udta has its ilst opened, while "meta"
  // in a movie or track gets only leaves as children.
  switch (parent) {
    case Kind::kMovie:
      if (type == kTrak) return Kind::kTrack;
      if (type == kUdta) return Kind::kUserData;
      if (type == kMeta) return Kind::kItemMeta;
      break;
    case Kind::kTrack:
      if (type == kMdia) return Kind::kMedia;
      if (type == kMeta) return Kind::kItemMeta;
      break;
    case Kind::kMedia:
      if (type == kMinf) return Kind::kMediaInfo;
      break;
    case Kind::kMediaInfo:
      if (type == kStbl) return Kind::kSampleTable;
      break;
    case Kind::kUserData:
      if (type == kMeta) return Kind::kMeta;
      break;
    case Kind::kMeta:
      if (type == kIlst) return Kind::kItemList;
      break;
    case Kind::kItemList:
      // Item codes are open-ended, so the type is not looked at.
      return Kind::kItem;
    default:
      break;
  }
  return Kind::kLeaf;
}

bool ParseBox(const BoxHeader& header, const std::uint8_t* bytes, std::uint64_t at, Kind kind,
              Box* box, FirstFailure& failure);

// Parses the bytes inside a container, which start at offset `at` of the file, into its
// children (and tail).
bool ParseChildren(const std::uint8_t* p, std::size_t size, std::uint64_t at, Box* parent,
                   FirstFailure& failure) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t room = size - done;
    if (room < 8) {
      // Only udta may end with a few zero bytes.
      bool zeros = parent->kind == Kind::kUserData;
      for (std::size_t i = done; zeros && i < size; ++i) zeros = p[i] == 0;
      if (!zeros) {
        return failure.Fail(Reason::kBytesLeftInBox, parent->type, OffsetOf(*parent));
      }
      parent->tail.assign(p + done, p + size);
      return true;
    }
    BoxHeader header;
    if (!ReadHeader(p + done, room, SizeZero::kRefused, &header)) {
      return failure.Fail(Reason::kInnerBoxBroken, Load32(p + done + 4), at + done);
    }
    Kind kind = ChildKind(parent->kind, header.type);
    Box child;
    // Kept so that a failed try at an item can be undone: the box is accepted as a leaf below, and
    // its failure must not be reported.
    const Outcome before = failure.recorded();
    if (!ParseBox(header, p + done, at + done, kind, &child, failure)) {
      // An item that does not hold boxes is kept as bytes: it is not on the way to any edit.
      if (kind != Kind::kItem) return false;
      failure.Restore(before);
      // Drops the children parsed before the failure. The second parse cannot fail, since a leaf
      // only copies bytes whose header has been checked. SetItemIn later refuses to edit an item
      // kept this way.
      child = Box{};
      ParseBox(header, p + done, at + done, Kind::kLeaf, &child, failure);
    }
    parent->children.push_back(std::move(child));
    done += static_cast<std::size_t>(header.size);
  }
  return true;
}

bool ParseBox(const BoxHeader& header, const std::uint8_t* bytes, std::uint64_t at, Kind kind,
              Box* box, FirstFailure& failure) {
  box->type = header.type;
  box->kind = kind;
  box->largeSize = header.largeSize;
  // For a box at offset 100 with an 8-byte header this is 108; a 4-byte prefix then puts the first
  // child at 112.
  box->origin = at + header.headerSize;
  const std::uint8_t* p = bytes + header.headerSize;
  std::size_t size = static_cast<std::size_t>(header.size - header.headerSize);
  if (kind == Kind::kLeaf) {
    box->body.assign(p, p + size);
    return true;
  }
  std::size_t prefix = 0;
  if (kind == Kind::kMeta || kind == Kind::kItemMeta) {
    // A full box (version and flags) in the ISO form; the QuickTime form has none and starts
    // straight with its handler box.
    if (size < 4) return failure.Fail(Reason::kMetaTooSmall, box->type, at);
    // Without version and flags, bytes 4 to 7 are the first child's type; with them, they are its
    // size. The prefix stays in body, so rendering restores the form that was read.
    prefix = (size >= 8 && Load32(p + 4) == kHdlr) ? 0 : 4;
  }
  box->body.assign(p, p + prefix);
  return ParseChildren(p + prefix, size - prefix, box->origin + prefix, box, failure);
}

std::uint64_t ContentSize(const Box& box) {
  std::uint64_t size = box.body.size() + box.tail.size();
  for (const Box& child : box.children) size += BoxSize(child);
  return size;
}

// Parses a whole box of that kind, header included.
bool ParseWhole(const std::uint8_t* bytes, std::size_t size, std::uint64_t at, Kind kind, Box* box,
                FirstFailure& failure) {
  BoxHeader header;
  // The bytes must be exactly one box, and at least 8 of them, since the type is read even when
  // the header is refused.
  if (!ReadHeader(bytes, size, SizeZero::kRefused, &header) || header.size != size) {
    return failure.Fail(Reason::kSizeNotAsFound, Load32(bytes + 4), at);
  }
  *box = Box{};
  return ParseBox(header, bytes, at, kind, box, failure);
}

}  // namespace

bool ParseMovie(const std::uint8_t* bytes, std::size_t size, std::uint64_t at, Box* movie,
                FirstFailure& failure) {
  return ParseWhole(bytes, size, at, Kind::kMovie, movie, failure);
}

bool ParseItemMeta(const std::uint8_t* bytes, std::size_t size, std::uint64_t at, Box* meta,
                   FirstFailure& failure) {
  return ParseWhole(bytes, size, at, Kind::kItemMeta, meta, failure);
}

std::uint64_t BoxSize(const Box& box) {
  std::uint64_t content = ContentSize(box);
  // Content of 0xFFFFFFF7 bytes still fits the short form, at 0xFFFFFFFF in all; one byte more
  // needs the 16-byte header.
  bool large = box.largeSize || content + 8 > 0xFFFFFFFFu;
  return content + (large ? 16 : 8);
}

std::uint64_t HeaderSize(const Box& box) {
  return BoxSize(box) - ContentSize(box);
}

void RenderBox(const Box& box, std::vector<std::uint8_t>* out) {
  std::uint64_t size = BoxSize(box);
  std::uint8_t header[16];
  // Must agree with the choice in BoxSize, or the header written would not match the size it
  // states.
  bool large = box.largeSize || size > 0xFFFFFFFFu;
  Store32(header, large ? 1 : static_cast<std::uint32_t>(size));
  Store32(header + 4, box.type);
  if (large) Store64(header + 8, size);
  out->insert(out->end(), header, header + (large ? 16 : 8));
  out->insert(out->end(), box.body.begin(), box.body.end());
  for (const Box& child : box.children) RenderBox(child, out);
  out->insert(out->end(), box.tail.begin(), box.tail.end());
}

Box* FirstChild(Box& parent, FourCC type) {
  for (Box& child : parent.children) {
    // The pointer leads into parent.children and lasts only until that vector grows or is
    // reordered.
    if (child.type == type) return &child;
  }
  return nullptr;
}

bool ParseLeaves(const std::uint8_t* bytes, std::size_t size, std::vector<Box>* boxes) {
  std::size_t at = 0;
  while (at < size) {
    BoxHeader header;
    // Boxes appended before a broken header stay in the list, so the result is complete only on
    // true. Empty input is true and adds none.
    if (!ReadHeader(bytes + at, size - at, SizeZero::kRefused, &header)) return false;
    Box box;
    box.type = header.type;
    box.largeSize = header.largeSize;
    box.body.assign(bytes + at + header.headerSize, bytes + at + header.size);
    boxes->push_back(std::move(box));
    at += static_cast<std::size_t>(header.size);
  }
  return true;
}

}  // namespace pw::mp4
