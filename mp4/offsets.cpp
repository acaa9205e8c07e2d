#include "mp4/offsets.h"

#include <algorithm>
#include <unordered_map>

#include "mp4/failure.h"
#include "mp4/offset_table.h"

namespace pw::mp4 {

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr FourCC kUrl = Type("url ");
constexpr FourCC kUrn = Type("urn ");
constexpr FourCC kAlis = Type("alis");

// The bytes a value of a field sized 0, 4 or 8 needs.
std::uint8_t Width(std::uint64_t value) {
  return value == 0 ? 0 : value <= kMax32 ? 4 : 8;
}

// Big-endian numbers of `width` bytes (0 to 8) from a box's bytes, never past their end.
class Reader {
 public:
  Reader(const std::vector<std::uint8_t>& bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  bool Read(std::size_t width, std::uint64_t* value) {
    if (at_ > bytes_.size() || width > bytes_.size() - at_) return false;
    *value = 0;
    for (std::size_t i = 0; i < width; ++i) *value = *value << 8 | bytes_[at_ + i];
    at_ += width;
    return true;
  }
  template <typename T>
  bool Read(std::size_t width, T* value) {
    std::uint64_t wide = 0;
    if (!Read(width, &wide)) return false;
    *value = static_cast<T>(wide);
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_;
};

void Put(std::vector<std::uint8_t>* out, std::size_t width, std::uint64_t value) {
  for (std::size_t i = width; i-- > 0;) out->push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

// Whether chunk and auxiliary information offset tables among a box's children are read: in
// the sample table and in the boxes above it, where readers (ffmpeg among them) take them from.
bool HoldsSampleTables(Kind kind) {
  return kind == Kind::kMovie || kind == Kind::kTrack || kind == Kind::kMedia ||
         kind == Kind::kMediaInfo || kind == Kind::kSampleTable;
}

// Whether every entry of the data references in a media information box's "dinf" is this file
// (flag 1 of "url ", "urn " or QuickTime's "alis"). A dinf or dref that cannot be read names no
// other file, as readers take it.
bool DataIsInThisFile(const Box& dinf) {
  std::vector<Box> boxes;
  if (!ParseLeaves(dinf.body.data(), dinf.body.size(), &boxes)) return true;
  for (const Box& dref : boxes) {
    if (dref.type != kDref || dref.body.size() < 8) continue;
    std::vector<Box> entries;
    if (!ParseLeaves(dref.body.data() + 8, dref.body.size() - 8, &entries)) continue;
    for (const Box& entry : entries) {
      bool known = entry.type == kUrl || entry.type == kUrn || entry.type == kAlis;
      if (!known || entry.body.size() < 4 || (entry.body[3] & 1) == 0) return false;
    }
  }
  return true;
}

// Where each leaf's body starts once the box is rendered at `at` (not below udta, whose items
// no offset may point at).
void PlaceLeaves(const Box& box, std::uint64_t at,
                 std::unordered_map<const Box*, std::uint64_t>* bodyAt) {
  const std::uint64_t header = HeaderSize(box);
  if (box.kind == Kind::kLeaf) {
    (*bodyAt)[&box] = at + header;
    return;
  }
  std::uint64_t child = at + header + box.body.size();
  for (const Box& c : box.children) {
    if (c.kind != Kind::kUserData) PlaceLeaves(c, child, bodyAt);
    child += BoxSize(c);
  }
}

}  // namespace

// One box holding offsets: the positions it holds, as read, and how new ones are stored.
class FileOffsets::Table {
 public:
  enum class Points : std::uint8_t { kChunk, kItem, kAuxInfo };

  Table(Box& box, Points points) : box_(box), points_(points) {}
  virtual ~Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Reads the positions from the box; false when it is malformed or holds what the editor
  // cannot move.
  virtual bool Read() = 0;
  // Stores new positions, one for each read, in their order; true when the box grew.
  virtual bool Store(const std::vector<std::uint64_t>& moved) = 0;

  Points points() const { return points_; }
  const Box& box() const { return box_; }
  const std::vector<std::uint64_t>& positions() const { return positions_; }
  // The length of the bytes at position i, or 0 where the table does not say.
  std::uint64_t Length(std::size_t i) const { return lengths_.empty() ? 0 : lengths_[i]; }

 protected:
  Box& box_;
  std::vector<std::uint64_t> positions_;
  std::vector<std::uint64_t> lengths_;

 private:
  Points points_;
};

namespace {

using Table = FileOffsets::Table;

// A list of offsets after `head` bytes of the box, each 4 bytes wide or 8 once widened; any bytes
// after the list are kept.
class OffsetList : public Table {
 public:
  OffsetList(Box& box, Points points) : Table(box, points) {}

 protected:
  bool ReadList(std::size_t head, bool wide) {
    head_ = head;
    wide_ = wide;
    const std::vector<std::uint8_t>& body = box_.body;
    if (body.size() < head + 4) return false;
    const std::size_t width = wide ? 8 : 4;
    const std::uint64_t count = Load32(body.data() + head);
    if (count > (body.size() - head - 4) / width) return false;
    positions_.reserve(static_cast<std::size_t>(count));
    Reader reader(body, head + 4);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t position = 0;
      reader.Read(width, &position);
      positions_.push_back(position);
    }
    return true;
  }

  // Stores the offsets, widening the list first when one needs it; true when it did.
  bool StoreList(const std::vector<std::uint64_t>& moved) {
    std::vector<std::uint8_t>& body = box_.body;
    const std::size_t entries = head_ + 4;
    bool widen = !wide_ && std::any_of(moved.begin(), moved.end(),
                                       [](std::uint64_t value) { return value > kMax32; });
    if (widen) {
      std::vector<std::uint8_t> wider(body.begin(), body.begin() + entries);
      wider.resize(entries + 8 * moved.size());
      wider.insert(wider.end(), body.begin() + entries + 4 * moved.size(), body.end());
      body = std::move(wider);
      wide_ = true;
      Widened();
    }
    for (std::size_t i = 0; i < moved.size(); ++i) {
      if (wide_) {
        Store64(body.data() + entries + 8 * i, moved[i]);
      } else {
        Store32(body.data() + entries + 4 * i, static_cast<std::uint32_t>(moved[i]));
      }
    }
    return widen;
  }

  // What else changes in the box when its offsets become 64-bit.
  virtual void Widened() = 0;

 private:
  std::size_t head_ = 0;
  bool wide_ = false;
};

// "stco" (32-bit) and "co64": version and flags, a count, the chunk offsets.
class ChunkOffsets final : public OffsetList {
 public:
  explicit ChunkOffsets(Box& box) : OffsetList(box, Points::kChunk) {}
  bool Read() override { return ReadList(4, box_.type == kCo64); }
  bool Store(const std::vector<std::uint64_t>& moved) override { return StoreList(moved); }

 private:
  void Widened() override { box_.type = kCo64; }
};

// "saio": version (0: 32-bit offsets, 1: 64-bit) and flags, with flag 1 the type of the
// information and its parameter, then a count and the offsets.
class AuxInfoOffsets final : public OffsetList {
 public:
  explicit AuxInfoOffsets(Box& box) : OffsetList(box, Points::kAuxInfo) {}
  bool Read() override {
    const std::vector<std::uint8_t>& body = box_.body;
    if (body.size() < 4 || body[0] > 1) return false;
    return ReadList((body[3] & 1) != 0 ? 12 : 4, body[0] == 1);
  }
  bool Store(const std::vector<std::uint64_t>& moved) override { return StoreList(moved); }

 private:
  void Widened() override { box_.body[0] = 1; }
};

// "iloc": the items' locations. For construction method 0 (versions 0 to 2; versions 1 and 2
// name the method) with data reference 0, each extent is at base offset + extent offset in this
// file; those move. Fields are 0, 4 or 8 bytes as the box says (lengths and indexes as they
// were), and a base or extent offset field grows when a new value needs more.
class ItemLocations final : public Table {
 public:
  explicit ItemLocations(Box& box) : Table(box, Points::kItem) {}

  bool Read() override {
    const std::vector<std::uint8_t>& body = box_.body;
    if (body.size() < 6 || body[0] > 2) return false;
    version_ = body[0];
    offsetSize_ = body[4] >> 4;
    lengthSize_ = body[4] & 0xF;
    baseSize_ = body[5] >> 4;
    indexSize_ = version_ > 0 ? body[5] & 0xF : 0;
    for (std::uint8_t size : {offsetSize_, lengthSize_, baseSize_, indexSize_}) {
      if (size != 0 && size != 4 && size != 8) return false;
    }
    Reader reader(body, 6);
    std::uint32_t count = 0;
    if (!reader.Read(version_ < 2 ? 2 : 4, &count)) return false;
    // Extents of no bytes at all take no room: no item may have more than one.
    const bool emptyExtents = offsetSize_ + lengthSize_ + indexSize_ == 0;
    for (std::uint32_t n = 0; n < count; ++n) {
      Item item;
      std::uint16_t extents = 0;
      if (!reader.Read(version_ < 2 ? 2 : 4, &item.id)) return false;
      if (version_ > 0 && !reader.Read(2, &item.method)) return false;
      if (!reader.Read(2, &item.dataReference) || !reader.Read(baseSize_, &item.base) ||
          !reader.Read(2, &extents)) {
        return false;
      }
      if ((item.method & 0xF) > 2) {
        return Fail("an item of a construction method the format does not name", kIloc,
                    OffsetOf(box_));
      }
      if (emptyExtents && extents > 1) return false;
      for (std::uint16_t e = 0; e < extents; ++e) {
        Extent extent;
        if (!reader.Read(version_ > 0 ? indexSize_ : 0, &extent.index) ||
            !reader.Read(offsetSize_, &extent.offset) ||
            !reader.Read(lengthSize_, &extent.length)) {
          return false;
        }
        if (item.Moves()) {
          // In another file, or running to the end of the data: nothing a rewrite can follow.
          if (item.dataReference != 0) {
            return Fail("an item whose data is in another file (its data reference is not 0)",
                        kIloc, OffsetOf(box_));
          }
          if (extent.length == 0) {
            return Fail(
                "an item extent of length 0 (to the end of the data), which a rewrite "
                "cannot follow",
                kIloc, OffsetOf(box_));
          }
          if (extent.offset > ~std::uint64_t{0} - item.base) {
            return Fail("an item location past 2^64 bytes", kIloc, OffsetOf(box_));
          }
          positions_.push_back(item.base + extent.offset);
          lengths_.push_back(extent.length);
        }
        item.extents.push_back(extent);
      }
      items_.push_back(std::move(item));
    }
    tail_.assign(body.begin() + reader.at(), body.end());
    return true;
  }

  // An item whose extents all move by the same amount keeps its extent offsets and has its base
  // moved when it has a base field (the base may not go below zero); otherwise the base stays
  // (or becomes the lowest new position, when a position falls below it) and each extent offset
  // is its new position less the base.
  bool Store(const std::vector<std::uint64_t>& moved) override {
    std::vector<Item> items = items_;
    std::uint8_t baseSize = baseSize_;
    std::uint8_t offsetSize = offsetSize_;
    std::size_t k = 0;
    for (Item& item : items) {
      if (!item.Moves() || item.extents.empty()) continue;
      const std::size_t n = item.extents.size();
      const std::uint64_t* old = positions_.data() + k;
      const std::uint64_t* now = moved.data() + k;
      k += n;
      bool sameShift = true;
      for (std::size_t j = 1; j < n; ++j)
        sameShift = sameShift && now[j] - old[j] == now[0] - old[0];
      if (sameShift && baseSize_ > 0 && now[0] >= item.extents[0].offset) {
        item.base = now[0] - item.extents[0].offset;
      } else {
        const std::uint64_t lowest = *std::min_element(now, now + n);
        if (lowest < item.base) item.base = lowest;
        for (std::size_t j = 0; j < n; ++j) item.extents[j].offset = now[j] - item.base;
      }
      baseSize = std::max(baseSize, Width(item.base));
      for (const Extent& extent : item.extents) {
        offsetSize = std::max(offsetSize, Width(extent.offset));
      }
    }
    const bool grew = baseSize != baseSize_ || offsetSize != offsetSize_;
    baseSize_ = baseSize;
    offsetSize_ = offsetSize;
    Render(items);
    return grew;
  }

 private:
  struct Extent {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  struct Item {
    std::uint32_t id = 0;
    std::uint16_t method = 0;  // versions 1 and 2: 12 reserved bits, the construction method
    std::uint16_t dataReference = 0;
    std::uint64_t base = 0;
    std::vector<Extent> extents;
    bool Moves() const { return (method & 0xF) == 0; }
  };

  void Render(const std::vector<Item>& items) {
    std::vector<std::uint8_t>& body = box_.body;
    std::vector<std::uint8_t> out(body.begin(), body.begin() + 6);
    out[4] = static_cast<std::uint8_t>(offsetSize_ << 4 | lengthSize_);
    out[5] = static_cast<std::uint8_t>(baseSize_ << 4 | (body[5] & 0xF));
    Put(&out, version_ < 2 ? 2 : 4, items.size());
    for (const Item& item : items) {
      Put(&out, version_ < 2 ? 2 : 4, item.id);
      if (version_ > 0) Put(&out, 2, item.method);
      Put(&out, 2, item.dataReference);
      Put(&out, baseSize_, item.base);
      Put(&out, 2, item.extents.size());
      for (const Extent& extent : item.extents) {
        if (version_ > 0) Put(&out, indexSize_, extent.index);
        Put(&out, offsetSize_, extent.offset);
        Put(&out, lengthSize_, extent.length);
      }
    }
    out.insert(out.end(), tail_.begin(), tail_.end());
    body = std::move(out);
  }

  std::uint8_t version_ = 0;
  std::uint8_t offsetSize_ = 0;
  std::uint8_t lengthSize_ = 0;
  std::uint8_t baseSize_ = 0;
  std::uint8_t indexSize_ = 0;
  std::vector<Item> items_;  // as read
  std::vector<std::uint8_t> tail_;
};

}  // namespace

// A position in terms that survive a new layout: in a top-level box kept as bytes, or in a leaf
// of the movie box or of an item box.
struct FileOffsets::Place {
  std::size_t top = 0;
  const Box* leaf = nullptr;
  std::uint64_t within = 0;  // from the start of the top-level box, or of the leaf's body
};

// The movie box or an item box, and the leaves in it that the editor keeps as they are, by
// where their bodies were in the file: what sample auxiliary information may lie in.
struct FileOffsets::Parsed {
  struct Leaf {
    std::uint64_t origin;
    std::uint64_t size;
    const Box* box;
  };
  std::size_t top;
  Box* box;
  std::vector<Leaf> leaves;
};

namespace {

// The leaves the editor never rewrites: not the items below udta, not the offset tables, and
// only those read from the file.
void CollectKeptLeaves(const Box& box, std::vector<FileOffsets::Parsed::Leaf>* leaves) {
  for (const Box& child : box.children) {
    if (child.kind == Kind::kUserData) continue;
    if (child.kind != Kind::kLeaf) {
      CollectKeptLeaves(child, leaves);
    } else if (child.origin != kNoOrigin && RuleFor(child.type) != OffsetRule::kMoved) {
      leaves->push_back({child.origin, child.body.size(), &child});
    }
  }
}

}  // namespace

FileOffsets::FileOffsets() = default;
FileOffsets::~FileOffsets() = default;

bool FileOffsets::Read(MovieFile& file) {
  file_ = &file;
  parsed_.clear();
  tables_.clear();
  pointedInto_.assign(file.boxes.size(), false);
  for (const TopLevelBox& box : file.boxes) {
    if (const OffsetBox* row = FindOffsetBox(box.type)) {
      if (row->rule == OffsetRule::kRefused) {
        return Fail("it holds a box whose offsets count from places a rewrite moves", box.type,
                    box.offset, row->field);
      }
      if (row->rule == OffsetRule::kMoved) {
        return Fail("an offset table at the top level, where the editor does not move it", box.type,
                    box.offset, row->where);
      }
    }
  }
  parsed_.push_back({file.movieIndex, &file.movie, {}});
  for (ItemBox& meta : file.itemBoxes) parsed_.push_back({meta.index, &meta.box, {}});
  for (Parsed& parsed : parsed_) {
    CollectKeptLeaves(*parsed.box, &parsed.leaves);
    std::sort(parsed.leaves.begin(), parsed.leaves.end(),
              [](const Parsed::Leaf& a, const Parsed::Leaf& b) { return a.origin < b.origin; });
    if (!Collect(*parsed.box)) return false;
  }
  for (const std::unique_ptr<Table>& table : tables_) {
    const bool auxInfo = table->points() == Table::Points::kAuxInfo;
    const std::vector<std::uint64_t>& positions = table->positions();
    for (std::size_t i = 0; i < positions.size(); ++i) {
      Place place;
      const char* why = nullptr;
      if (!Resolve(positions[i], table->Length(i), auxInfo, &place, &why)) {
        return Fail(why, table->box().type, OffsetOf(table->box()));
      }
      if (place.leaf == nullptr) pointedInto_[place.top] = true;
    }
  }
  return true;
}

bool FileOffsets::PointsInto(std::size_t index) const {
  return index < pointedInto_.size() && pointedInto_[index];
}

// Walks the boxes where offsets count: the sample tables and the boxes above them, and the item
// boxes; not udta and below, where the items are.
bool FileOffsets::Collect(Box& box) {
  for (Box& child : box.children) {
    switch (child.kind) {
      case Kind::kTrack:
      case Kind::kMedia:
      case Kind::kMediaInfo:
      case Kind::kSampleTable:
      case Kind::kItemMeta:
        if (!Collect(child)) return false;
        break;
      case Kind::kLeaf:
        if (!AddTable(child, box)) return false;
        if (box.kind == Kind::kMediaInfo && child.type == kDinf && !DataIsInThisFile(child)) {
          return Fail(
              "a track whose data reference names another file: its chunk offsets count "
              "in that file",
              kDinf, OffsetOf(child));
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// A leaf of that parent: nothing when it holds no offset; its table when it is one the editor
// moves there; false when it is refused, out of place or malformed.
bool FileOffsets::AddTable(Box& box, Box& parent) {
  const OffsetBox* row = FindOffsetBox(box.type);
  if (row == nullptr || row->rule == OffsetRule::kNotAnOffset) return true;
  if (row->rule == OffsetRule::kRefused) {
    return Fail("it holds a box whose offsets count from places a rewrite moves", box.type,
                OffsetOf(box), row->field);
  }
  std::unique_ptr<Table> table;
  if ((box.type == kStco || box.type == kCo64) && HoldsSampleTables(parent.kind)) {
    table = std::make_unique<ChunkOffsets>(box);
  } else if (box.type == kSaio && HoldsSampleTables(parent.kind)) {
    table = std::make_unique<AuxInfoOffsets>(box);
  } else if (box.type == kIloc && parent.kind == Kind::kItemMeta) {
    table = std::make_unique<ItemLocations>(box);
  } else {
    return Fail("an offset table where the editor does not move it", box.type, OffsetOf(box),
                row->where);
  }
  if (!table->Read()) return Fail("an offset table that cannot be read", box.type, OffsetOf(box));
  tables_.push_back(std::move(table));
  return true;
}

bool FileOffsets::Resolve(std::uint64_t position, std::uint64_t length, bool intoParsed,
                          Place* place, const char** why) const {
  static const char kPastItsBox[] = "an offset whose data runs past the end of the box it is in";
  static const char kIntoRendered[] =
      "an offset points into the movie box or an item box, outside the boxes the editor keeps "
      "as they are";
  const std::vector<TopLevelBox>& boxes = file_->boxes;
  const std::size_t top = BoxHolding(boxes, position);
  if (top == boxes.size()) {
    *why = "an offset points outside every box of the file";
    return false;
  }
  place->top = top;
  place->leaf = nullptr;
  auto parsed =
      std::find_if(parsed_.begin(), parsed_.end(), [top](const Parsed& p) { return p.top == top; });
  if (parsed == parsed_.end()) {
    place->within = position - boxes[top].offset;
    // Close writes out the size of a box that runs to the end of the file.
    if (boxes[top].toEnd && place->within < 4) {
      *why =
          "an offset points into the size field of a last box stored with size 0, which the "
          "editor writes out";
      return false;
    }
    *why = kPastItsBox;
    return length <= boxes[top].size - place->within;
  }
  if (!intoParsed) {
    *why = "a chunk or an item in the movie box or an item box, which the editor renders anew";
    return false;
  }
  auto after = std::upper_bound(
      parsed->leaves.begin(), parsed->leaves.end(), position,
      [](std::uint64_t value, const Parsed::Leaf& leaf) { return value < leaf.origin; });
  *why = kIntoRendered;
  if (after == parsed->leaves.begin()) return false;
  const Parsed::Leaf& leaf = *(after - 1);
  if (position - leaf.origin >= leaf.size) return false;
  place->leaf = leaf.box;
  place->within = position - leaf.origin;
  *why = kPastItsBox;
  return length <= leaf.size - place->within;
}

bool FileOffsets::Move(const std::vector<std::uint64_t>& offsets, bool* grew) {
  *grew = false;
  std::unordered_map<const Box*, std::uint64_t> bodyAt;
  for (const Parsed& parsed : parsed_) {
    if (offsets[parsed.top] != kDropped && !parsed.leaves.empty()) {
      PlaceLeaves(*parsed.box, offsets[parsed.top], &bodyAt);
    }
  }
  std::vector<std::uint64_t> moved;
  for (const std::unique_ptr<Table>& table : tables_) {
    const std::vector<std::uint64_t>& positions = table->positions();
    moved.clear();
    moved.reserve(positions.size());
    for (std::uint64_t position : positions) {
      Place place;
      const char* why = nullptr;
      Resolve(position, 0, true, &place, &why);  // every position resolved when it was read
      std::uint64_t start = offsets[place.top];
      if (place.leaf != nullptr) {
        auto found = bodyAt.find(place.leaf);
        start = found != bodyAt.end() ? found->second : kDropped;
      }
      if (start == kDropped) {
        return Fail("an offset points into a box the rewrite drops (free or skip)",
                    table->box().type, OffsetOf(table->box()));
      }
      moved.push_back(start + place.within);
    }
    if (table->Store(moved)) *grew = true;
  }
  return true;
}

}  // namespace pw::mp4
