#include "mp4/offsets.h"

#include <algorithm>
#include <unordered_map>

#include "mp4/failure.h"
#include "mp4/offset_table.h"

namespace pw::mp4 {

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

constexpr FourCC kUrl = Type("url ");
constexpr FourCC kUrn = Type("urn ");
constexpr FourCC kAlis = Type("alis");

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

bool FileOffsets::Read(MovieFile& file, FirstFailure& failure) {
  file_ = &file;
  parsed_.clear();
  tables_.clear();
  places_.clear();
  pointedInto_.assign(file.boxes.size(), false);
  for (const TopLevelBox& box : file.boxes) {
    if (const OffsetBox* row = FindOffsetBox(box.type)) {
      if (row->rule == OffsetRule::kRefused) {
        return failure.Fail(Reason::kRefusedBox, box.type, box.offset, row->field);
      }
      if (row->rule == OffsetRule::kMoved) {
        return failure.Fail(Reason::kTableAtTopLevel, box.type, box.offset, row->where);
      }
    }
  }
  parsed_.push_back({file.movieIndex, &file.movie, {}});
  for (ItemBox& meta : file.itemBoxes) parsed_.push_back({meta.index, &meta.box, {}});
  for (Parsed& parsed : parsed_) {
    CollectKeptLeaves(*parsed.box, &parsed.leaves);
    std::sort(parsed.leaves.begin(), parsed.leaves.end(),
              [](const Parsed::Leaf& a, const Parsed::Leaf& b) { return a.origin < b.origin; });
    if (!Collect(*parsed.box, failure)) return false;
  }
  places_.resize(tables_.size());
  for (std::size_t t = 0; t < tables_.size(); ++t) {
    const OffsetCodec& table = *tables_[t];
    const bool auxInfo = table.points() == OffsetCodec::Points::kAuxInfo;
    const std::vector<std::uint64_t>& positions = table.positions();
    places_[t].resize(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      Place& place = places_[t][i];
      if (!Resolve(positions[i], table.Length(i), auxInfo, &place, failure, table.box())) {
        return false;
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
bool FileOffsets::Collect(Box& box, FirstFailure& failure) {
  for (Box& child : box.children) {
    switch (child.kind) {
      case Kind::kTrack:
      case Kind::kMedia:
      case Kind::kMediaInfo:
      case Kind::kSampleTable:
      case Kind::kItemMeta:
        if (!Collect(child, failure)) return false;
        break;
      case Kind::kLeaf:
        if (!AddTable(child, box, failure)) return false;
        if (box.kind == Kind::kMediaInfo && child.type == kDinf && !DataIsInThisFile(child)) {
          return failure.Fail(Reason::kDataInAnotherFile, kDinf, OffsetOf(child));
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
bool FileOffsets::AddTable(Box& box, Box& parent, FirstFailure& failure) {
  const OffsetBox* row = FindOffsetBox(box.type);
  if (row == nullptr || row->rule == OffsetRule::kNotAnOffset) return true;
  if (row->rule == OffsetRule::kRefused) {
    return failure.Fail(Reason::kRefusedBox, box.type, OffsetOf(box), row->field);
  }
  std::unique_ptr<OffsetCodec> table = MakeOffsetCodec(box, parent.kind);
  if (table == nullptr) {
    return failure.Fail(Reason::kTableOutOfPlace, box.type, OffsetOf(box), row->where);
  }
  if (!table->Read(failure)) {
    return failure.Fail(Reason::kTableUnreadable, box.type, OffsetOf(box));
  }
  tables_.push_back(std::move(table));
  return true;
}

bool FileOffsets::Resolve(std::uint64_t position, std::uint64_t length, bool intoParsed,
                          Place* place, FirstFailure& failure, const Box& table) const {
  auto refuse = [&](Reason reason) { return failure.Fail(reason, table.type, OffsetOf(table)); };
  const std::vector<TopLevelBox>& boxes = file_->boxes;
  const std::size_t top = BoxHolding(boxes, position);
  if (top == boxes.size()) return refuse(Reason::kOutsideEveryBox);
  place->top = top;
  place->leaf = nullptr;
  auto parsed =
      std::find_if(parsed_.begin(), parsed_.end(), [top](const Parsed& p) { return p.top == top; });
  if (parsed == parsed_.end()) {
    place->within = position - boxes[top].offset;
    // Close writes out the size of a box that runs to the end of the file.
    if (boxes[top].toEnd && place->within < 4) return refuse(Reason::kIntoSizeField);
    return length <= boxes[top].size - place->within || refuse(Reason::kPastItsBox);
  }
  if (!intoParsed) return refuse(Reason::kIntoRenderedBox);
  auto after = std::upper_bound(
      parsed->leaves.begin(), parsed->leaves.end(), position,
      [](std::uint64_t value, const Parsed::Leaf& leaf) { return value < leaf.origin; });
  if (after == parsed->leaves.begin()) return refuse(Reason::kIntoRenderedPart);
  const Parsed::Leaf& leaf = *(after - 1);
  if (position - leaf.origin >= leaf.size) return refuse(Reason::kIntoRenderedPart);
  place->leaf = leaf.box;
  place->within = position - leaf.origin;
  return length <= leaf.size - place->within || refuse(Reason::kPastItsBox);
}

bool FileOffsets::Move(const std::vector<std::uint64_t>& offsets, bool* grew,
                       FirstFailure& failure) {
  *grew = false;
  std::unordered_map<const Box*, std::uint64_t> bodyAt;
  for (const Parsed& parsed : parsed_) {
    if (offsets[parsed.top] != kDropped && !parsed.leaves.empty()) {
      PlaceLeaves(*parsed.box, offsets[parsed.top], &bodyAt);
    }
  }
  std::vector<std::uint64_t> moved;
  for (std::size_t t = 0; t < tables_.size(); ++t) {
    OffsetCodec& table = *tables_[t];
    moved.clear();
    moved.reserve(places_[t].size());
    for (const Place& place : places_[t]) {
      std::uint64_t start = offsets[place.top];
      if (place.leaf != nullptr) {
        auto found = bodyAt.find(place.leaf);
        start = found != bodyAt.end() ? found->second : kDropped;
      }
      if (start == kDropped) {
        return failure.Fail(Reason::kIntoDroppedBox, table.box().type, OffsetOf(table.box()));
      }
      moved.push_back(start + place.within);
    }
    if (table.Store(moved)) *grew = true;
  }
  return true;
}

bool LoadFile(files::FileApi& fs, files::FileHandle file, LoadedFile* loaded,
              FirstFailure& failure) {
  return LoadMovieFile(fs, file, &loaded->movieFile, failure) &&
         loaded->offsets.Read(loaded->movieFile, failure);
}

}  // namespace pw::mp4
