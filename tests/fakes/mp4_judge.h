// The tests' own reader of MP4 files, written apart from the editor's: boxes by path, the items,
// and the judge of a rewrite, which reads the bytes at every absolute offset of a file (chunks,
// item extents, sample auxiliary information) so that a file before and after can be compared,
// as mutagen's own tests of its offset fix-ups do. No gtest: the MP4 editor's fuzzer uses it too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/hand_built_mp4.h"

namespace pw::mp4test {

// A box as the tests read it.
struct BoxRef {
  std::string type;
  std::uint64_t offset = 0;  // of the header
  std::uint64_t size = 0;
  std::uint64_t body = 0;  // offset of the first byte after the header (and meta's 4 bytes)
  std::uint64_t end() const { return offset + size; }
};
// The boxes between begin and end; stops at the first one that does not fit.
std::vector<BoxRef> BoxesIn(const Bytes& file, std::uint64_t begin, std::uint64_t end);
std::vector<BoxRef> TopLevel(const Bytes& file);
std::vector<std::string> TopLevelTypes(const Bytes& file);
std::vector<BoxRef> Children(const Bytes& file, const BoxRef& parent);
// Each box along a path such as "moov/udta/meta/ilst", first match at each step; false when
// one is missing.
bool FindPath(const Bytes& file, const std::string& path, BoxRef* box);
std::vector<std::string> ChildTypes(const Bytes& file, const std::string& path);
Bytes BoxBytes(const Bytes& file, const BoxRef& box);
// The first movie box of a file, header included; empty when there is none.
Bytes FirstMovie(const Bytes& file);
// Every chunk offset of every track, in table order.
std::vector<std::uint64_t> ChunkOffsets(const Bytes& file);
// The movie box with every chunk offset set to zero.
Bytes MovieWithoutChunkOffsets(const Bytes& file);
// Each item of the list: its code and its first data box's bytes (header included).
std::vector<std::pair<std::string, Bytes>> Items(const Bytes& file);

// One absolute offset of a file.
struct OffsetRef {
  std::string what;  // "trak 1 chunk 3", "item 2 extent 0", "trak 1 aux info 0"
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // of an item extent; 0 where the table gives none
};
// Every absolute offset the boxes hold (a whole file, or only its movie and item boxes), where
// readers take them from: chunk offsets ("stco", "co64") and sample auxiliary information
// offsets ("saio") in the movie box, its tracks and their mdia, minf and stbl; item extents of
// construction method 0 and data reference 0 ("iloc") in a "meta" at the top level, in the movie
// box or in a track.
std::vector<OffsetRef> AbsoluteOffsets(const Bytes& boxes);

// An offset and the bytes there: an item extent whole, otherwise 8 bytes (fewer where the
// innermost box holding them ends sooner).
struct PointedBytes {
  OffsetRef ref;
  Bytes bytes;
};
std::vector<PointedBytes> BytesAtOffsets(const Bytes& file);
// What differs between the offsets of two files ("" when every offset of `after` points at the
// bytes its counterpart in `before` points at).
std::string OffsetsDiffer(const Bytes& before, const Bytes& after);

}  // namespace pw::mp4test
