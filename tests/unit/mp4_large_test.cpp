// A file of more than 4 GiB (sparse): moving the movie box to the front pushes chunk offsets past
// 32 bits, so the "stco" tables become "co64", and the audio still decodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tags/mp4_extra_tags.h"
#include "tags/tag_set.h"
#include "tests/fakes/fake_quillcore.h"
#include "tests/unit/mp4_support.h"

namespace pw::mp4test {
namespace {

using ::testing::ElementsAre;

Bytes ReadPart(const std::string& path, std::uint64_t offset, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  Bytes bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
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
  const std::uint64_t padSize = (std::uint64_t{1} << 32) - 1000 - lastChunk;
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
  const std::uint64_t mdatAt = mdat.offset + padSize;
  std::vector<Bytes> marks;
  for (std::uint64_t offset : ChunkOffsets(shiftedMovie)) {
    ASSERT_LT(offset, std::uint64_t{1} << 32);
    marks.push_back(
        ReadPart(path, offset, std::min<std::uint64_t>(8, mdatAt + mdat.size - offset)));
  }
  ASSERT_EQ(DecodedAudioHash(path), hash) << "the padded file decodes as the fixture";

  fake::ResetQuillcore();
  fake::Quillcore().texts["Comment"] = "big";
  TagStore tags = TagStore::Create();
  Mp4ExtraTagWriter(tags, path.c_str());

  const Bytes head = ReadPart(path, 0, 1 << 16);
  auto newTop = TopLevel(head);
  ASSERT_GE(newTop.size(), 2u);
  EXPECT_EQ(newTop[0].type, "ftyp");
  EXPECT_EQ(newTop[1].type, "moov");
  EXPECT_EQ(ReadPart(path, newTop[1].end() + 4, 4), "bulk");
  std::vector<std::string> tables;
  BoxRef moov = newTop[1];
  for (const BoxRef& trak : Children(head, moov)) {
    BoxRef stbl;
    if (trak.type != "trak") continue;
    for (const BoxRef& mdia : Children(head, trak))
      for (const BoxRef& minf : Children(head, mdia))
        for (const BoxRef& s : Children(head, minf))
          for (const BoxRef& table : Children(head, s)) {
            if (table.type == "stco" || table.type == "co64") tables.push_back(table.type);
          }
  }
  EXPECT_THAT(tables, ElementsAre("co64", "co64"));
  auto offsets = ChunkOffsets(head);
  ASSERT_EQ(offsets.size(), marks.size());
  EXPECT_GT(offsets.back(), std::uint64_t{1} << 32);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    ASSERT_EQ(ReadPart(path, offsets[i], marks[i].size()), marks[i]) << "chunk " << i;
  }
  EXPECT_EQ(DecodedAudioHash(path), hash);
  bool read = false;
  auto items = MutagenItems(path, &read);
  ASSERT_TRUE(read);
  EXPECT_EQ(items.find(kCmt)->second, "big");
  EXPECT_THAT(ListFolder(folder), ElementsAre("big.m4a"));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace pw::mp4test
