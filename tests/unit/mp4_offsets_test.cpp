// Every absolute offset of a hand-built file moves with its data through Close and Optimize:
// item locations of a top-level meta in every form, sample auxiliary information in the movie
// box itself, chunk offsets wherever readers take them; where the movie box goes; and the files
// whose offsets the editor cannot follow, refused and left byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mp4/editor.h"
#include "mp4/offset_table.h"
#include "tests/unit/mp4_support.h"

namespace pw::mp4test {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

std::string Write(const std::string& folder, const Bytes& bytes) {
  std::string path = folder + "/a.mp4";
  WriteFile(path, bytes);
  return path;
}

// Opens, sets a comment, closes; Close's result.
bool Tag(const std::string& path) {
  mp4::Handle file = mp4::Modify(path.c_str());
  if (file == mp4::kInvalidHandle) return false;
  mp4::SetItem(file, kCmt.data(), "a comment", 9);
  return mp4::Close(file);
}

BoxRef At(const Bytes& file, const std::string& path) {
  BoxRef box;
  EXPECT_TRUE(FindPath(file, path, &box)) << path;
  return box;
}

// Tags and optimizes the file: after Close and after Optimize every offset points at the bytes
// it pointed at, and the result opens again. The optimized file.
Bytes TagAndOptimize(const std::string& folder, const Bytes& original) {
  std::string path = Write(folder, original);
  EXPECT_TRUE(Tag(path));
  const Bytes closed = ReadFile(path);
  EXPECT_TRUE(SameBytesAtOffsets(original, closed)) << "after Close";
  EXPECT_TRUE(mp4::Optimize(path.c_str()));
  const Bytes optimized = ReadFile(path);
  EXPECT_TRUE(SameBytesAtOffsets(original, optimized)) << "after Optimize";
  mp4::Handle again = mp4::Modify(path.c_str());
  EXPECT_NE(again, mp4::kInvalidHandle) << "the editor refuses what it wrote";
  if (again != mp4::kInvalidHandle) mp4::Close(again);
  EXPECT_THAT(ListFolder(folder), ElementsAre("a.mp4"));
  return optimized;
}

std::string Describe(const ItemLocationForm& f) {
  return "iloc version " + std::to_string(f.version) + ", offset/length/base/index sizes " +
         std::to_string(f.offsetSize) + "/" + std::to_string(f.lengthSize) + "/" +
         std::to_string(f.baseSize) + "/" + std::to_string(f.indexSize);
}

// ---------------------------------------------------------------------------------------------
// What moves

TEST(Mp4Offsets, ItemLocationsOfEveryFormFollowTheirItems) {
  const std::vector<ItemLocationForm> forms = {
      {0, 4, 4, 0, 0},                   // ffmpeg, libavif
      {1, 4, 4, 4, 0},                   // libheif: the position in the base offset
      {0, 8, 8, 0, 0}, {0, 0, 4, 4, 0},  // no extent offsets: the base is the position
      {1, 4, 4, 8, 4}, {2, 4, 4, 0, 0},  // 32-bit item ids
      {2, 8, 8, 8, 8},
  };
  for (bool movieFirst : {false, true}) {
    for (const ItemLocationForm& form : forms) {
      SCOPED_TRACE(Describe(form) + (movieFirst ? ", movie first" : ", movie last"));
      HandBuilt o;
      o.itemBox = true;
      o.itemForm = form;
      o.movieFirst = movieFirst;
      o.beforeMdat = MakeBox("free", "gap");
      const Bytes original = BuildFile(o);
      ASSERT_THAT(BytesAtOffsets(original), SizeIs(6 + (form.offsetSize > 0 ? 3 : 2)));
      const Bytes optimized = TagAndOptimize(ScratchFolder(), original);
      EXPECT_THAT(TopLevelTypes(optimized), ElementsAre("ftyp", "meta", "moov", "mdat"));
      // The same form, and the items of methods 1 and 2 as they were.
      const Bytes before = BoxBytes(original, At(original, "meta/iloc"));
      const Bytes after = BoxBytes(optimized, At(optimized, "meta/iloc"));
      EXPECT_EQ(after.size(), before.size());
      EXPECT_EQ(after.substr(8, 6), before.substr(8, 6));
      if (form.version > 0) {
        EXPECT_EQ(BoxBytes(optimized, At(optimized, "meta/idat")),
                  BoxBytes(original, At(original, "meta/idat")));
      }
    }
  }
}

// ffmpeg's encrypted files without fragments: the saio points at the IVs in the movie box's own
// senc, and there is free space ahead of the movie box.
TEST(Mp4Offsets, AuxiliaryInformationInTheMovieBoxFollowsItThroughCloseAndOptimize) {
  for (std::uint8_t version : {0, 1}) {
    SCOPED_TRACE("saio version " + std::to_string(version));
    HandBuilt o;
    o.auxInfo = true;
    o.auxInfoVersion = version;
    o.beforeMovie = MakeBox("free", Bytes(64, '\0'));
    const Bytes original = BuildFile(o);
    auto pointed = BytesAtOffsets(original);
    ASSERT_THAT(pointed, SizeIs(7));
    ASSERT_EQ(pointed.back().bytes, "iv#A....");
    std::string folder = ScratchFolder();
    std::string path = Write(folder, original);
    ASSERT_TRUE(Tag(path));
    const Bytes closed = ReadFile(path);
    ASSERT_THAT(TopLevelTypes(closed), ElementsAre("ftyp", "mdat", "free", "free", "moov"));
    EXPECT_GT(BytesAtOffsets(closed).back().ref.offset, TopLevel(closed).back().offset)
        << "the IVs are read from the new movie box";
    EXPECT_TRUE(SameBytesAtOffsets(original, closed));
    const Bytes optimized = TagAndOptimize(folder, original);
    EXPECT_THAT(TopLevelTypes(optimized), ElementsAre("ftyp", "moov", "mdat"));
  }
}

// Readers take a track's chunk offsets from its trak, mdia and minf too, and from the movie box
// itself (ffmpeg does): Optimize moves them there as well, and what it writes opens again.
TEST(Mp4Offsets, ChunkOffsetsOutsideTheSampleTableMoveToo) {
  for (const char* parent : {"minf", "mdia", "trak", "moov"}) {
    SCOPED_TRACE(parent);
    HandBuilt o;
    o.chunkTableIn = parent;
    o.beforeMdat = MakeBox("free", "");
    const Bytes original = BuildFile(o);
    ASSERT_THAT(BytesAtOffsets(original), SizeIs(6));
    const Bytes optimized = TagAndOptimize(ScratchFolder(), original);
    EXPECT_THAT(TopLevelTypes(optimized), ElementsAre("ftyp", "moov", "mdat"));
  }
}

TEST(Mp4Offsets, TheMovieBoxGoesJustBeforeTheFirstBoxHoldingMedia) {
  struct Case {
    const char* name;
    HandBuilt file;
    std::vector<std::string> order;
  };
  HandBuilt plain;  // what the encoder plug-in writes
  plain.beforeMdat = MakeBox("free", "");
  HandBuilt items;
  items.itemBox = true;
  HandBuilt itemsAfterMovie = items;
  itemsAfterMovie.movieFirst = true;
  HandBuilt uuidFirst;
  uuidFirst.beforeMdat = MakeBox("uuid", Bytes(16, 'u'));
  uuidFirst.movieFirst = true;
  HandBuilt uuidLast = uuidFirst;
  uuidLast.movieFirst = false;
  HandBuilt metaAfterMovie;
  metaAfterMovie.beforeMdat =
      MakeFullBox("meta", 0, MakeFullBox("hdlr", 0, U32(0) + "pict" + Bytes(13, '\0')));
  metaAfterMovie.movieFirst = true;
  const std::vector<Case> cases = {
      {"ftyp free mdat moov", plain, {"ftyp", "moov", "mdat"}},
      {"ftyp meta mdat moov", items, {"ftyp", "meta", "moov", "mdat"}},
      {"ftyp meta moov mdat", itemsAfterMovie, {"ftyp", "meta", "moov", "mdat"}},
      {"ftyp moov uuid mdat (exiftool's XMP)", uuidFirst, {"ftyp", "moov", "uuid", "mdat"}},
      {"ftyp moov meta mdat", metaAfterMovie, {"ftyp", "moov", "meta", "mdat"}},
      {"ftyp uuid mdat moov", uuidLast, {"ftyp", "uuid", "moov", "mdat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TopLevelTypes(TagAndOptimize(ScratchFolder(), BuildFile(c.file))), c.order);
  }
  // Without Close before it, a movie box ahead of the media is left where it is.
  for (const HandBuilt& file : {itemsAfterMovie, uuidFirst, metaAfterMovie}) {
    std::string path = Write(ScratchFolder(), BuildFile(file));
    mp4::Outcome outcome;
    ASSERT_TRUE(mp4::Optimize(path.c_str(), files::System(), &outcome));
    EXPECT_TRUE(outcome.unchanged);
  }
}

// An item extent that ends exactly where its box ends is inside the box: a file of an ftyp, an
// empty movie box and a top-level meta whose one item is the whole 8-byte payload of an mdat, the
// last box or not, in each version of the item locations. It is tagged, and the extent covers the
// same 8 bytes after Close and after Optimize.
TEST(Mp4Offsets, AnItemExtentEndingExactlyAtItsBoxsEndIsFollowed) {
  for (std::uint8_t version : {0, 1, 2}) {
    for (bool mdatLast : {true, false}) {
      SCOPED_TRACE("iloc version " + std::to_string(version) +
                   (mdatLast ? ", mdat last" : ", a box after the mdat"));
      const Bytes ftyp = MakeBox("ftyp", "isom" + U32(0) + "isom");
      const Bytes moov = MakeBox("moov", "");
      const Bytes hdlr = MakeFullBox("hdlr", 0, U32(0) + "pict" + Bytes(13, '\0'));
      auto iloc = [&](std::uint32_t at) {
        Bytes items = UN(version < 2 ? 2 : 4, 1);     // one item
        items += UN(version < 2 ? 2 : 4, 1);          // its id
        if (version > 0) items += U16(0);             // construction method 0
        items += U16(0) + U16(1) + U32(at) + U32(8);  // data reference 0, one extent
        return MakeFullBox("iloc", static_cast<std::uint32_t>(version) << 24,
                           Bytes(1, '\x44') + Bytes(1, '\0') + items);
      };
      const Bytes meta0 = MakeFullBox("meta", 0, hdlr + iloc(0));
      const std::uint32_t payload =
          static_cast<std::uint32_t>(ftyp.size() + moov.size() + meta0.size() + 8);
      const Bytes file = ftyp + moov + MakeFullBox("meta", 0, hdlr + iloc(payload)) +
                         MakeBox("mdat", "payload!") +
                         (mdatLast ? Bytes() : MakeBox("uuid", Bytes(16, 'u') + "after"));
      const auto pointed = BytesAtOffsets(file);
      ASSERT_THAT(pointed, SizeIs(1));
      ASSERT_EQ(pointed[0].bytes, "payload!");
      const Bytes optimized = TagAndOptimize(ScratchFolder(), file);
      ASSERT_THAT(BytesAtOffsets(optimized), SizeIs(1));
      EXPECT_EQ(BytesAtOffsets(optimized)[0].bytes, "payload!");
      EXPECT_EQ(BytesAtOffsets(optimized)[0].ref.length, 8u);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// What is refused

// Refused by Modify and by Optimize for the reason given (the start of the editor's words), of a
// box of type `box` (empty: any, or none).
void ExpectRefused(const Bytes& bytes, mp4::Reason reason, const std::string& box = "") {
  std::string folder = ScratchFolder();
  std::string path = Write(folder, bytes);
  mp4::Outcome outcome;
  EXPECT_EQ(mp4::Modify(path.c_str(), files::System(), &outcome), mp4::kInvalidHandle);
  EXPECT_TRUE(FailedFor(outcome, reason, box)) << "Modify";
  EXPECT_FALSE(mp4::Optimize(path.c_str(), files::System(), &outcome));
  EXPECT_TRUE(FailedFor(outcome, reason, box)) << "Optimize";
  EXPECT_TRUE(ReadFile(path) == bytes) << "the file changed";
  EXPECT_THAT(ListFolder(folder), ElementsAre("a.mp4"));
}

Bytes Patched(Bytes file, std::uint64_t at, const Bytes& with) {
  return file.replace(at, with.size(), with);
}

TEST(Mp4Offsets, OffsetsARewriteCannotFollowAreRefused) {
  HandBuilt plainOptions;
  const Bytes plain = BuildFile(plainOptions);
  HandBuilt itemOptions;
  itemOptions.itemBox = true;  // version 0, 4-byte offsets and lengths, no base
  const Bytes items = BuildFile(itemOptions);
  HandBuilt auxOptions;
  auxOptions.auxInfo = true;
  const Bytes aux = BuildFile(auxOptions);
  const std::uint64_t firstChunk = At(plain, "moov/trak/mdia/minf/stbl/stco").body + 8;
  const BoxRef iloc = At(items, "meta/iloc");
  const std::uint64_t firstExtent = iloc.body + 14;  // item 1: id, data reference, count
  const std::uint64_t auxOffset = At(aux, "moov/trak/mdia/minf/stbl/saio").body + 8;
  auto movieOf = [](const Bytes& file) { return At(file, "moov"); };
  auto u32 = [](std::uint64_t value) { return U32(static_cast<std::uint32_t>(value)); };
  auto withTrack = [](const Bytes& inMinf, const Bytes& inTrak = "") {
    HandBuilt o;
    o.extraMovieBoxes = MakeBox("trak", inTrak + MakeBox("mdia", MakeBox("minf", inMinf)));
    return BuildFile(o);
  };
  auto withDataReference = [](const Bytes& entry) {
    HandBuilt o;
    o.dinf = MakeFullBox("dref", 0, U32(1) + entry);
    return BuildFile(o);
  };
  // The mdat last, stored with size 0 ("to the end of the file"): Close writes its size out.
  HandBuilt itemsFirstOptions = itemOptions;
  itemsFirstOptions.movieFirst = true;
  const Bytes itemsToEnd = [&] {
    Bytes file = BuildFile(itemsFirstOptions);
    return Patched(file, At(file, "mdat").offset, U32(0));
  }();
  const std::uint64_t firstExtentToEnd = At(itemsToEnd, "meta/iloc").body + 14;
  ASSERT_EQ(items.substr(firstExtent, 4), u32(At(items, "mdat").body));
  {
    // The hand-built files themselves are accepted.
    for (const Bytes& file :
         {plain, items, aux, itemsToEnd, withDataReference(MakeFullBox("url ", 1, ""))}) {
      std::string path = Write(ScratchFolder(), file);
      EXPECT_TRUE(Tag(path));
    }
  }
  const mp4::Reason kRendered = mp4::Reason::kIntoRenderedBox;
  const mp4::Reason kUnread = mp4::Reason::kTableUnreadable;
  const mp4::Reason kPast = mp4::Reason::kPastItsBox;
  const mp4::Reason kOutsideKept = mp4::Reason::kIntoRenderedPart;
  const mp4::Reason kOtherFile = mp4::Reason::kDataInAnotherFile;
  const mp4::Reason kOutOfPlace = mp4::Reason::kTableOutOfPlace;
  struct Case {
    const char* name;
    Bytes bytes;
    mp4::Reason reason;
    const char* box;
  };
  const std::vector<Case> cases = {
      {"an item at the size of a last box that runs to the end of the file",
       Patched(itemsToEnd, firstExtentToEnd, u32(At(itemsToEnd, "mdat").offset + 2)),
       mp4::Reason::kIntoSizeField, "iloc"},
      {"a chunk in the movie box itself (in its mvhd)",
       Patched(plain, firstChunk, u32(At(plain, "moov/mvhd").body + 4)), kRendered, "stco"},
      {"a chunk in an item box",
       Patched(items, At(items, "moov/trak/mdia/minf/stbl/stco").body + 8,
               u32(At(items, "meta").offset + 20)),
       kRendered, "stco"},
      {"an item in the movie box", Patched(items, firstExtent, u32(movieOf(items).offset + 8)),
       kRendered, "iloc"},
      {"an item running out of its box", Patched(items, firstExtent + 4, U32(16 * 6 + 1)), kPast,
       "iloc"},
      {"an item of length 0 (to the end of the data)", Patched(items, firstExtent + 4, U32(0)),
       mp4::Reason::kItemToTheEnd, "iloc"},
      {"an item in another file (data reference 1)", Patched(items, iloc.body + 10, U16(1)),
       mp4::Reason::kItemInAnotherFile, "iloc"},
      {"an iloc of version 3", Patched(items, iloc.body, "\x03"), kUnread, "iloc"},
      {"an iloc with 2-byte offsets", Patched(items, iloc.body + 4, "\x24"), kUnread, "iloc"},
      {"an iloc cut short", Patched(items, iloc.body + 6, U16(3)), kUnread, "iloc"},
      {"aux information in a box the editor rewrites",
       Patched(aux, auxOffset, u32(At(aux, "moov/trak/mdia/minf/stbl/stco").body + 8)),
       kOutsideKept, "saio"},
      {"aux information at a box header in the movie box",
       Patched(aux, auxOffset, u32(At(aux, "moov/trak").offset)), kOutsideKept, "saio"},
      {"aux information past the end", Patched(aux, auxOffset, u32(aux.size() + 1)),
       mp4::Reason::kOutsideEveryBox, "saio"},
      {"a saio of version 2", Patched(aux, auxOffset - 8, "\x02"), kUnread, "saio"},
      {"a track whose data is in another file",
       withDataReference(MakeFullBox("url ", 0, "http://example.org/media.mp4")), kOtherFile,
       "dinf"},
      {"a track whose data reference is of a kind unknown",
       withDataReference(MakeFullBox("imdt", 1, U32(1))), kOtherFile, "dinf"},
      {"an iloc in a sample table",
       withTrack(MakeBox("stbl", MakeFullBox("iloc", 0, Bytes(4, '\0')))), kOutOfPlace, "iloc"},
      {"a chunk offset table in an item box",
       [] {
         HandBuilt o;
         o.extraMovieBoxes = MakeFullBox("meta", 0, MakeFullBox("stco", 0, U32(0)));
         return BuildFile(o);
       }(),
       kOutOfPlace, "stco"},
      {"a meta of items that does not tile",
       [] {
         HandBuilt o;
         o.beforeMdat = MakeFullBox("meta", 0, "junk");
         return BuildFile(o);
       }(),
       mp4::Reason::kBytesLeftInBox, "meta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.bytes, c.reason, c.box);
  }
}

// Every box type the offset table refuses, at the top level, in the movie box and in a track.
// So is a box of a type the editor moves, out of its place.
TEST(Mp4Offsets, EveryRefusedBoxTypeIsRefusedWhereTheEditorLooks) {
  std::vector<std::string> types = {"stco", "co64", "saio", "iloc"};  // out of place at the top
  for (std::size_t i = 0; i < mp4::kOffsetBoxCount; ++i) {
    const mp4::OffsetBox& row = mp4::kOffsetBoxes[i];
    if (row.rule != mp4::OffsetRule::kRefused) continue;
    types.push_back(Bytes(mp4::TextOf(row.type).chars, 4));
  }
  ASSERT_GE(types.size(), 4u + 11u);
  for (const std::string& type : types) {
    SCOPED_TRACE(type);
    const Bytes box = MakeFullBox(type, 0, U32(0));
    const bool moved = type == "stco" || type == "co64" || type == "saio" || type == "iloc";
    const mp4::Reason kRefused = mp4::Reason::kRefusedBox;
    HandBuilt top;
    top.beforeMdat = box;
    ExpectRefused(BuildFile(top), moved ? mp4::Reason::kTableAtTopLevel : kRefused, type);
    if (moved) continue;
    HandBuilt movie;
    movie.extraMovieBoxes = box;
    ExpectRefused(BuildFile(movie), kRefused, type);
    HandBuilt track;
    track.extraMovieBoxes = MakeBox("trak", box);
    ExpectRefused(BuildFile(track), kRefused, type);
  }
}

}  // namespace
}  // namespace pw::mp4test
