// The movie box (and a top-level item box) in memory: a tree of boxes, parsed only along the
// paths the editor edits (trak/mdia/minf/stbl for the chunk and auxiliary information offsets,
// the item boxes "meta" of the movie and its tracks for the item locations, udta/meta/ilst for
// the items). Every other box is kept as its bytes and written back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mp4/four_cc.h"

namespace pw::mp4 {

class FirstFailure;

// The box types the editor looks at.
constexpr FourCC kFtyp = Type("ftyp");
constexpr FourCC kMoov = Type("moov");
constexpr FourCC kMvhd = Type("mvhd");
constexpr FourCC kMoof = Type("moof");
constexpr FourCC kMvex = Type("mvex");
constexpr FourCC kTrak = Type("trak");
constexpr FourCC kMdia = Type("mdia");
constexpr FourCC kMinf = Type("minf");
constexpr FourCC kStbl = Type("stbl");
constexpr FourCC kStco = Type("stco");
constexpr FourCC kCo64 = Type("co64");
constexpr FourCC kSaio = Type("saio");
constexpr FourCC kIloc = Type("iloc");
constexpr FourCC kDinf = Type("dinf");
constexpr FourCC kDref = Type("dref");
constexpr FourCC kMdat = Type("mdat");
constexpr FourCC kImda = Type("imda");
constexpr FourCC kUdta = Type("udta");
constexpr FourCC kMeta = Type("meta");
constexpr FourCC kHdlr = Type("hdlr");
constexpr FourCC kIlst = Type("ilst");
constexpr FourCC kKeys = Type("keys");
constexpr FourCC kMdta = Type("mdta");  // the handler type of keyed metadata
constexpr FourCC kData = Type("data");
constexpr FourCC kFree = Type("free");
constexpr FourCC kSkip = Type("skip");
constexpr FourCC kWide = Type("wide");

std::uint32_t Load32(const std::uint8_t* p);
std::uint64_t Load64(const std::uint8_t* p);
void Store32(std::uint8_t* p, std::uint32_t value);
void Store64(std::uint8_t* p, std::uint64_t value);

// Where a box sits decides how its bytes are read.
enum class Kind : std::uint8_t {
  kLeaf,  // kept as bytes
  kMovie,
  kTrack,
  kMedia,
  kMediaInfo,
  kSampleTable,
  kUserData,  // moov/udta
  kMeta,      // moov/udta/meta
  kItemList,  // moov/udta/meta/ilst
  kItem,      // one item of the list, holding its data boxes
  kItemMeta,  // a meta box of items (HEIF): at the top level, in moov or in trak
};

constexpr std::uint64_t kNoOrigin = ~std::uint64_t{0};

struct Box {
  FourCC type = 0;
  Kind kind = Kind::kLeaf;
  bool largeSize = false;          // the size was stored in the 64-bit form: keep it so
  std::vector<std::uint8_t> body;  // a leaf's bytes after the header; a container's bytes
                                   // before its children (meta's version and flags)
  std::vector<Box> children;
  std::vector<std::uint8_t> tail;    // a container's bytes after its children (the zero
                                     // terminator some writers put at the end of udta)
  std::uint64_t origin = kNoOrigin;  // where `body` began in the file, for a box read from it
};

// The header of a box: its type, its whole size and the size of the header itself.
struct BoxHeader {
  FourCC type = 0;
  std::uint64_t size = 0;
  std::uint32_t headerSize = 0;
  bool largeSize = false;
  bool toEnd = false;  // size 0: the box runs to the end of the file
};

// Whether a box may have size 0, running to the end of the file: only at the top level.
enum class SizeZero : std::uint8_t { kToTheEnd, kRefused };

// Reads the header at p, where `room` bytes remain in the parent (the file, at the top level) and
// at least min(room, 16) bytes can be read. False when the box is too small for its header or
// does not fit in the room, and for size 0 unless `sizeZero` takes it to the end.
bool ReadHeader(const std::uint8_t* p, std::uint64_t room, SizeZero sizeZero, BoxHeader* header);

// Parses a whole movie box, header included, that starts at offset `at` of the file. False when
// any box on the edited paths cannot be trusted: a size outside its parent, a box too small for
// its header, or a box that offset_table.h refuses (a fragmented movie's mvex, say).
bool ParseMovie(const std::uint8_t* bytes, std::size_t size, std::uint64_t at, Box* movie,
                FirstFailure& failure);
// The same for a top-level "meta" box.
bool ParseItemMeta(const std::uint8_t* bytes, std::size_t size, std::uint64_t at, Box* meta,
                   FirstFailure& failure);

// The size the box will have when rendered, header included.
std::uint64_t BoxSize(const Box& box);
// The size of its header when rendered: 8, or 16 in the 64-bit form.
std::uint64_t HeaderSize(const Box& box);
// Appends the box, header included.
void RenderBox(const Box& box, std::vector<std::uint8_t>* out);

Box* FirstChild(Box& parent, FourCC type);

// Parses a leaf's bytes as a list of boxes, all leaves. False when they do not tile exactly.
bool ParseLeaves(const std::uint8_t* bytes, std::size_t size, std::vector<Box>* boxes);

}  // namespace pw::mp4
