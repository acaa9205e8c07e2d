// Files of more than 4 GiB (sparse): moving the movie box ahead of the media pushes offsets past
// 32 bits, so their fields widen: "stco" becomes "co64", "saio" version 1, an "iloc" offset field
// 8 bytes. Every offset still points at its bytes (the judge of mp4_judge.h, reading the file in
// parts), and the audio of an ffmpeg-made file still decodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "mp4/editor.h"
#include "tags/mp4_extra_tags.h"
#include "tags/tag_set.h"
#include "tests/fakes/fake_quillcore.h"
#include "tests/unit/mp4_support.h"

namespace pw::mp4test {
namespace {

using ::testing::ElementsAre;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

Bytes ReadPart(const std::string& path, std::uint64_t offset, std::uint64_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  Bytes bytes(static_cast<std::size_t>(count), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::uint64_t Number(const Bytes& bytes) {
  std::uint64_t value = 0;
  for (char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

// The top-level boxes of a file too large to read whole, from their headers.
std::vector<BoxRef> TopLevelOf(const std::string& path) {
  std::vector<BoxRef> boxes;
  for (std::uint64_t at = 0;;) {
    const Bytes header = ReadPart(path, at, 16);
    if (header.size() < 8) break;
    BoxRef box;
    box.offset = at;
    box.type = header.substr(4, 4);
    box.size = Number(header.substr(0, 4));
    if (box.size == 1 && header.size() == 16) box.size = Number(header.substr(8, 8));
    if (box.size < 8) break;
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

std::vector<std::string> TypesOf(const std::vector<BoxRef>& boxes) {
  std::vector<std::string> types;
  for (const BoxRef& box : boxes) types.push_back(box.type);
  return types;
}

// The file's movie and item boxes, whole: where the judge reads the offsets from.
Bytes OffsetBoxes(const std::string& path) {
  Bytes boxes;
  for (const BoxRef& box : TopLevelOf(path)) {
    if (box.type == "moov" || box.type == "meta") boxes += ReadPart(path, box.offset, box.size);
  }
  return boxes;
}

// Every offset of the file and the bytes there: the item extent, or 8 bytes (fewer where the
// top-level box holding them ends sooner).
std::vector<std::pair<std::string, Bytes>> Pointed(const std::string& path) {
  std::vector<std::pair<std::string, Bytes>> pointed;
  const std::vector<BoxRef> top = TopLevelOf(path);
  for (const OffsetRef& ref : AbsoluteOffsets(OffsetBoxes(path))) {
    std::uint64_t length = ref.length;
    for (const BoxRef& box : top) {
      if (length == 0 && box.offset <= ref.offset && ref.offset < box.end()) {
        length = std::min<std::uint64_t>(8, box.end() - ref.offset);
      }
    }
    pointed.emplace_back(ref.what, ReadPart(path, ref.offset, length));
  }
  return pointed;
}

std::uint64_t HighestOffset(const std::string& path, const std::string& kind) {
  std::uint64_t highest = 0;
  for (const OffsetRef& ref : AbsoluteOffsets(OffsetBoxes(path))) {
    if (ref.what.find(kind) != std::string::npos) highest = std::max(highest, ref.offset);
  }
  return highest;
}

// The types of the boxes of the movie box's sample tables that hold offsets.
std::vector<std::string> OffsetTables(const std::string& path) {
  const Bytes movie = OffsetBoxes(path);
  std::vector<std::string> tables;
  BoxRef moov;
  if (!FindPath(movie, "moov", &moov)) return tables;
  for (const BoxRef& trak : Children(movie, moov))
    for (const BoxRef& mdia : Children(movie, trak))
      for (const BoxRef& minf : Children(movie, mdia))
        for (const BoxRef& stbl : Children(movie, minf))
          for (const BoxRef& table : Children(movie, stbl)) {
            if (table.type == "stco" || table.type == "co64") tables.push_back(table.type);
            if (table.type == "saio")
              tables.push_back("saio v" + std::to_string(movie[table.body]));
          }
  return tables;
}

// The movie box's chunk offsets moved by delta (tables as they are).
Bytes ShiftChunkOffsets(const Bytes& movie, std::uint64_t delta) {
  Bytes moved = movie;
  BoxRef moov;
  EXPECT_TRUE(FindPath(movie, "moov", &moov));
  for (const BoxRef& trak : Children(movie, moov)) {
    BoxRef stco;
    if (trak.type != "trak") continue;
    for (const BoxRef& mdia : Children(movie, trak))
      for (const BoxRef& minf : Children(movie, mdia))
        for (const BoxRef& stbl : Children(movie, minf))
          for (const BoxRef& table : Children(movie, stbl)) {
            if (table.type != "stco") continue;
            std::uint64_t count = (table.end() - table.body - 8) / 4;
            for (std::uint64_t i = 0; i < count; ++i) {
              std::uint64_t at = table.body + 8 + 4 * i;
              std::uint64_t value = 0;
              for (int b = 0; b < 4; ++b)
                value = value << 8 | static_cast<unsigned char>(movie[at + b]);
              moved.replace(at, 4, U32(static_cast<std::uint32_t>(value + delta)));
            }
          }
  }
  return moved;
}

TEST(Mp4LargeFile, ChunkOffsetsPastFourGibibytesBecomeCo64AndTheAudioStillDecodes) {
  std::string folder = ScratchFolder();
  const Bytes fixture = ReadFile(FixtureFolder() + "/aac_tail_tags.m4a");
  const std::string hash = DecodedAudioHash(FixtureFolder() + "/aac_tail_tags.m4a");
  auto top = TopLevel(fixture);
  ASSERT_THAT(TopLevelTypes(fixture), ElementsAre("ftyp", "free", "mdat", "moov"));
  const BoxRef& mdat = top[2];
  const Bytes movie = BoxBytes(fixture, top[3]);
  const std::uint64_t lastChunk = ChunkOffsets(movie).back();
  ASSERT_LT(lastChunk, mdat.end());

  // ftyp, free, a sparse box of padding, the mdat, the movie box: the last chunk lands 1000 bytes
  // below 4 GiB, and the movie box (some 3,600 bytes) moving ahead of it pushes it past.
  const std::uint64_t padSize = k4GiB - 1000 - lastChunk;
  // (Not "uuid": ffmpeg fails on a "uuid" box that large; a box of a type it does not know, it
  // skips.)
  const Bytes padHeader = U32(1) + "bulk" + U64(padSize) + Bytes(16, 'p');
  const Bytes shiftedMovie = ShiftChunkOffsets(movie, padSize);
  std::string path = folder + "/big.m4a";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(fixture.data(), static_cast<std::streamsize>(mdat.offset));  // ftyp, free
    out.write(padHeader.data(), static_cast<std::streamsize>(padHeader.size()));
    out.seekp(static_cast<std::streamoff>(mdat.offset + padSize));
    out.write(fixture.data() + mdat.offset, static_cast<std::streamsize>(mdat.size));
    out.write(shiftedMovie.data(), static_cast<std::streamsize>(shiftedMovie.size()));
  }
  const auto before = Pointed(path);
  ASSERT_EQ(before.size(), ChunkOffsets(movie).size());
  ASSERT_EQ(DecodedAudioHash(path), hash) << "the padded file decodes as the fixture";

  fake::ResetQuillcore();
  fake::Quillcore().texts["Comment"] = "big";
  TagStore tags = TagStore::Create();
  TagStep(tags, path);

  EXPECT_THAT(TypesOf(TopLevelOf(path)), ElementsAre("ftyp", "bulk", "moov", "mdat"));
  EXPECT_THAT(OffsetTables(path), ElementsAre("co64", "co64"));
  EXPECT_GT(HighestOffset(path, "chunk"), k4GiB);
  EXPECT_EQ(Pointed(path), before);
  EXPECT_EQ(DecodedAudioHash(path), hash);
  bool read = false;
  auto items = MutagenItems(path, &read);
  ASSERT_TRUE(read);
  EXPECT_EQ(items.find(kCmt)->second, "big");
  EXPECT_THAT(ListFolder(folder), ElementsAre("big.m4a"));
  std::remove(path.c_str());
}

// The movie box last, its IVs 50 bytes below 4 GiB. Close puts the new movie box after it, past
// 4 GiB: the auxiliary information in it follows with a 64-bit saio. Optimize then puts the
// movie box ahead of the mdat, which moves past 4 GiB: co64, and an item location whose extent
// offsets take 8 bytes.
TEST(Mp4LargeFile, ItemLocationsAndAuxiliaryInformationWidenAsTheyPassFourGibibytes) {
  std::string folder = ScratchFolder();
  std::string path = folder + "/big.mp4";
  HandBuilt o;
  o.itemBox = true;
  o.itemForm = {0, 4, 4, 0, 0};
  o.auxInfo = true;
  o.bulk = 16;
  const Bytes small = BuildFile(o);
  const std::uint64_t movieAt = small.find("moov") - 4;
  const std::uint64_t firstIv = small.find("iv#A") - movieAt;
  o.bulk += k4GiB - 50 - firstIv - movieAt;
  const Bytes file = BuildFile(o);
  ASSERT_GT(small.size() - movieAt, firstIv + 16 * o.chunks + 50) << "the marks will pass 4 GiB";
  const std::uint64_t bulkAt = file.find("bulk") - 4;
  {
    std::ofstream out(path, std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(bulkAt + 16));
    out.seekp(static_cast<std::streamoff>(bulkAt + o.bulk));
    out.write(file.data() + bulkAt + 16, static_cast<std::streamsize>(file.size() - bulkAt - 16));
  }
  ASSERT_THAT(TypesOf(TopLevelOf(path)), ElementsAre("ftyp", "meta", "bulk", "mdat", "moov"));
  const auto before = Pointed(path);
  ASSERT_EQ(before.size(), 6u + 3u + 1u);  // chunks, item extents, the IVs
  ASSERT_LT(HighestOffset(path, ""), k4GiB);

  mp4::Handle handle = mp4::Modify(path.c_str());
  ASSERT_NE(handle, mp4::kInvalidHandle);
  ASSERT_TRUE(mp4::SetItem(handle, kCmt.data(), "big", 3));
  ASSERT_TRUE(mp4::Close(handle));
  EXPECT_THAT(TypesOf(TopLevelOf(path)),
              ElementsAre("ftyp", "meta", "bulk", "mdat", "free", "moov"));
  EXPECT_THAT(OffsetTables(path), ElementsAre("stco", "saio v1"));
  EXPECT_GT(HighestOffset(path, "aux info"), k4GiB);
  EXPECT_EQ(Pointed(path), before);

  ASSERT_TRUE(mp4::Optimize(path.c_str()));
  EXPECT_THAT(TypesOf(TopLevelOf(path)), ElementsAre("ftyp", "meta", "bulk", "moov", "mdat"));
  EXPECT_THAT(OffsetTables(path), ElementsAre("co64", "saio v1"));
  BoxRef iloc;
  const Bytes meta = OffsetBoxes(path);
  ASSERT_TRUE(FindPath(meta, "meta/iloc", &iloc));
  EXPECT_EQ(static_cast<unsigned char>(meta[iloc.body + 4]), 0x84) << "8-byte extent offsets";
  EXPECT_GT(HighestOffset(path, "item"), k4GiB);
  EXPECT_EQ(Pointed(path), before);
  EXPECT_THAT(ListFolder(folder), ElementsAre("big.mp4"));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace pw::mp4test
