#include "mp4/box.h"

#include <algorithm>

namespace pw::mp4 {

std::uint32_t Load32(const std::uint8_t* p) {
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

bool ReadHeader(const std::uint8_t* p, std::uint64_t room, bool toEndAllowed, BoxHeader* header) {
  if (room < 8) return false;
  std::uint32_t size32 = Load32(p);
  header->type = Load32(p + 4);
  header->largeSize = false;
  header->toEnd = false;
  if (size32 == 1) {
    if (room < 16) return false;
    header->size = Load64(p + 8);
    header->headerSize = 16;
    header->largeSize = true;
  } else if (size32 == 0) {
    if (!toEndAllowed) return false;
    header->size = room;
    header->headerSize = 8;
    header->toEnd = true;
  } else {
    header->size = size32;
    header->headerSize = 8;
  }
  return header->size >= header->headerSize && header->size <= room;
}

namespace {

// What a child of a box of this kind is, by its type.
Kind ChildKind(Kind parent, FourCC type) {
  switch (parent) {
    case Kind::kMovie:
      if (type == kTrak) return Kind::kTrack;
      if (type == kUdta) return Kind::kUserData;
      break;
    case Kind::kTrack:
      if (type == kMdia) return Kind::kMedia;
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
      return Kind::kItem;
    default:
      break;
  }
  return Kind::kLeaf;
}

bool ValidChunkTable(const Box& table, std::uint64_t fileSize) {
  if (table.body.size() < 8) return false;
  std::uint64_t entry = table.type == kCo64 ? 8 : 4;
  std::uint64_t count = Load32(table.body.data() + 4);
  if (count * entry > table.body.size() - 8) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (ChunkOffset(table, static_cast<std::uint32_t>(i)) >= fileSize) return false;
  }
  return true;
}

bool ParseBox(const BoxHeader& header, const std::uint8_t* bytes, Kind kind, std::uint64_t fileSize,
              Box* box);

// Parses the bytes inside a container into its children (and tail).
bool ParseChildren(const std::uint8_t* p, std::size_t size, std::uint64_t fileSize, Box* parent) {
  std::size_t at = 0;
  while (at < size) {
    std::size_t room = size - at;
    if (room < 8) {
      // Only udta may end with a few zero bytes.
      if (parent->kind != Kind::kUserData) return false;
      for (std::size_t i = at; i < size; ++i) {
        if (p[i] != 0) return false;
      }
      parent->tail.assign(p + at, p + size);
      return true;
    }
    BoxHeader header;
    if (!ReadHeader(p + at, room, false, &header)) return false;
    Kind kind = ChildKind(parent->kind, header.type);
    if (parent->kind == Kind::kMovie && header.type == kMvex) return false;
    Box child;
    if (!ParseBox(header, p + at, kind, fileSize, &child)) {
      // An item that does not hold boxes is kept as bytes: it is not on the way to any edit.
      if (kind != Kind::kItem) return false;
      child = Box{};
      ParseBox(header, p + at, Kind::kLeaf, fileSize, &child);
    }
    parent->children.push_back(std::move(child));
    at += static_cast<std::size_t>(header.size);
  }
  return true;
}

bool ParseBox(const BoxHeader& header, const std::uint8_t* bytes, Kind kind, std::uint64_t fileSize,
              Box* box) {
  box->type = header.type;
  box->kind = kind;
  box->largeSize = header.largeSize;
  const std::uint8_t* p = bytes + header.headerSize;
  std::size_t size = static_cast<std::size_t>(header.size - header.headerSize);
  if (kind == Kind::kLeaf) {
    box->body.assign(p, p + size);
    if (box->type == kStco || box->type == kCo64) return ValidChunkTable(*box, fileSize);
    return true;
  }
  std::size_t prefix = 0;
  if (kind == Kind::kMeta) {
    // A full box (version and flags) in the iTunes form; the QuickTime form has none and starts
    // straight with its handler box.
    if (size < 4) return false;
    prefix = (size >= 8 && Load32(p + 4) == kHdlr) ? 0 : 4;
  }
  box->body.assign(p, p + prefix);
  return ParseChildren(p + prefix, size - prefix, fileSize, box);
}

std::uint64_t ContentSize(const Box& box) {
  std::uint64_t size = box.body.size() + box.tail.size();
  for (const Box& child : box.children) size += BoxSize(child);
  return size;
}

void CollectChunkTables(Box& box, std::vector<Box*>* tables) {
  for (Box& child : box.children) {
    if (child.kind == Kind::kLeaf) {
      if (box.kind == Kind::kSampleTable && (child.type == kStco || child.type == kCo64)) {
        tables->push_back(&child);
      }
    } else if (child.kind == Kind::kTrack || child.kind == Kind::kMedia ||
               child.kind == Kind::kMediaInfo || child.kind == Kind::kSampleTable) {
      CollectChunkTables(child, tables);
    }
  }
}

}  // namespace

bool ParseMovie(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, Box* movie) {
  BoxHeader header;
  if (!ReadHeader(bytes, size, false, &header) || header.size != size) return false;
  *movie = Box{};
  return ParseBox(header, bytes, Kind::kMovie, fileSize, movie);
}

std::uint64_t BoxSize(const Box& box) {
  std::uint64_t content = ContentSize(box);
  bool large = box.largeSize || content + 8 > 0xFFFFFFFFu;
  return content + (large ? 16 : 8);
}

void RenderBox(const Box& box, std::vector<std::uint8_t>* out) {
  std::uint64_t size = BoxSize(box);
  std::uint8_t header[16];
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
    if (child.type == type) return &child;
  }
  return nullptr;
}

bool ParseLeaves(const std::uint8_t* bytes, std::size_t size, std::vector<Box>* boxes) {
  std::size_t at = 0;
  while (at < size) {
    BoxHeader header;
    if (!ReadHeader(bytes + at, size - at, false, &header)) return false;
    Box box;
    box.type = header.type;
    box.largeSize = header.largeSize;
    box.body.assign(bytes + at + header.headerSize, bytes + at + header.size);
    boxes->push_back(std::move(box));
    at += static_cast<std::size_t>(header.size);
  }
  return true;
}

std::vector<Box*> ChunkTables(Box& movie) {
  std::vector<Box*> tables;
  CollectChunkTables(movie, &tables);
  return tables;
}

std::uint32_t ChunkCount(const Box& table) {
  return Load32(table.body.data() + 4);
}

std::uint64_t ChunkOffset(const Box& table, std::uint32_t index) {
  const std::uint8_t* entries = table.body.data() + 8;
  return table.type == kCo64 ? Load64(entries + 8 * static_cast<std::size_t>(index))
                             : Load32(entries + 4 * static_cast<std::size_t>(index));
}

void SetChunkOffset(Box& table, std::uint32_t index, std::uint64_t offset) {
  std::uint8_t* entries = table.body.data() + 8;
  if (table.type == kCo64) {
    Store64(entries + 8 * static_cast<std::size_t>(index), offset);
  } else {
    Store32(entries + 4 * static_cast<std::size_t>(index), static_cast<std::uint32_t>(offset));
  }
}

void PromoteToCo64(Box& table) {
  if (table.type == kCo64) return;
  std::uint32_t count = ChunkCount(table);
  std::vector<std::uint8_t> body(8 + 8 * static_cast<std::size_t>(count));
  std::copy(table.body.begin(), table.body.begin() + 8, body.begin());
  for (std::uint32_t i = 0; i < count; ++i) {
    Store64(body.data() + 8 + 8 * static_cast<std::size_t>(i), ChunkOffset(table, i));
  }
  table.type = kCo64;
  table.body = std::move(body);
}

}  // namespace pw::mp4
