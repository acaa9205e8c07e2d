// The boxes that hold absolute file offsets, each in its own form (offset_table.h lists them): a
// codec reads the positions a box holds and stores new ones, widening a field that a new value
// outgrows. Where the positions lie and how they move is offsets.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mp4/box.h"

namespace pw::mp4 {

class FirstFailure;

class OffsetCodec {
 public:
  // What the positions point at: chunks of samples, item extents, sample auxiliary information.
  enum class Points : std::uint8_t { kChunk, kItem, kAuxInfo };

  OffsetCodec(Box& box, Points points) : box_(box), points_(points) {}
  virtual ~OffsetCodec() = default;
  OffsetCodec(const OffsetCodec&) = delete;
  OffsetCodec& operator=(const OffsetCodec&) = delete;

  // Reads the positions from the box; false when it is malformed or holds what the editor
  // cannot move (`failure` records why, or the caller does).
  virtual bool Read(FirstFailure& failure) = 0;
  // Stores new positions, one for each read, in their order; true when the box grew.
  virtual bool Store(const std::vector<std::uint64_t>& moved) = 0;

  Points points() const { return points_; }
  const Box& box() const { return box_; }
  const std::vector<std::uint64_t>& positions() const { return positions_; }
  // The length of the bytes at position i, or 0 where the box does not say.
  std::uint64_t Length(std::size_t i) const { return lengths_.empty() ? 0 : lengths_[i]; }

 protected:
  Box& box_;
  std::vector<std::uint64_t> positions_;
  std::vector<std::uint64_t> lengths_;

 private:
  Points points_;
};

// The codec of a leaf found in a box of kind `parent`: "stco", "co64" and "saio" in the sample
// table and the boxes above it, where readers take them from; "iloc" in an item box. Null for any
// other box or place.
std::unique_ptr<OffsetCodec> MakeOffsetCodec(Box& box, Kind parent);

}  // namespace pw::mp4
