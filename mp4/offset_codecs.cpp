#include "mp4/offset_codecs.h"

#include <algorithm>

#include "mp4/failure.h"

namespace pw::mp4 {

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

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

using Points = OffsetCodec::Points;

// A list of offsets after `head` bytes of the box, each 4 bytes wide or 8 once widened; any bytes
// after the list are kept.
class OffsetList : public OffsetCodec {
 public:
  OffsetList(Box& box, Points points) : OffsetCodec(box, points) {}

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
  bool Store(const std::vector<std::uint64_t>& moved) final {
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
  bool Read(FirstFailure&) override { return ReadList(4, box_.type == kCo64); }

 private:
  void Widened() override { box_.type = kCo64; }
};

// "saio": version (0: 32-bit offsets, 1: 64-bit) and flags, with flag 1 the type of the
// information and its parameter, then a count and the offsets.
class AuxInfoOffsets final : public OffsetList {
 public:
  explicit AuxInfoOffsets(Box& box) : OffsetList(box, Points::kAuxInfo) {}
  bool Read(FirstFailure&) override {
    const std::vector<std::uint8_t>& body = box_.body;
    if (body.size() < 4 || body[0] > 1) return false;
    return ReadList((body[3] & 1) != 0 ? 12 : 4, body[0] == 1);
  }

 private:
  void Widened() override { box_.body[0] = 1; }
};

// "iloc": the items' locations. For construction method 0 (versions 0 to 2; versions 1 and 2
// name the method) with data reference 0, each extent is at base offset + extent offset in this
// file; those move. Fields are 0, 4 or 8 bytes as the box says (lengths and indexes as they
// were), and a base or extent offset field grows when a new value needs more.
class ItemLocations final : public OffsetCodec {
 public:
  explicit ItemLocations(Box& box) : OffsetCodec(box, Points::kItem) {}

  bool Read(FirstFailure& failure) override {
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
        return failure.Fail(Reason::kUnknownConstructionMethod, kIloc, OffsetOf(box_));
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
            return failure.Fail(Reason::kItemInAnotherFile, kIloc, OffsetOf(box_));
          }
          if (extent.length == 0) {
            return failure.Fail(Reason::kItemToTheEnd, kIloc, OffsetOf(box_));
          }
          if (extent.offset > ~std::uint64_t{0} - item.base) {
            return failure.Fail(Reason::kItemPast64Bits, kIloc, OffsetOf(box_));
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

std::unique_ptr<OffsetCodec> MakeOffsetCodec(Box& box, Kind parent) {
  if ((box.type == kStco || box.type == kCo64) && HoldsSampleTables(parent)) {
    return std::make_unique<ChunkOffsets>(box);
  }
  if (box.type == kSaio && HoldsSampleTables(parent)) return std::make_unique<AuxInfoOffsets>(box);
  if (box.type == kIloc && parent == Kind::kItemMeta) return std::make_unique<ItemLocations>(box);
  return nullptr;
}

}  // namespace pw::mp4
