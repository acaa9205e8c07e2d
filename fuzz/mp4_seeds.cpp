// Writes seed files for the MP4 editor's fuzzer, hand-built by the test world
// (tests/fakes/hand_built_mp4.h): item boxes whose item locations take every form, with the
// movie box last and first; sample auxiliary information in the movie box, versions 0 and 1;
// chunk offsets outside the sample table; a last box stored with size 0; media, movie and item
// boxes in the 64-bit size form.
//
// With a second folder, the seeds of the offset codecs' fuzzer there too
// (fuzz/mp4_offsets_fuzz.cpp: a byte naming the box, eight of distance, the box's body).
//
//   mp4_seeds <folder> [<codec folder>]
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "tests/fakes/hand_built_mp4.h"

using pw::mp4test::Bytes;
using pw::mp4test::HandBuilt;
using pw::mp4test::ItemLocationForm;

namespace {

// The empty "free" box right before the box of that type and that box's header become one
// 64-bit header of the box: every byte after it stays where it was.
Bytes Widened(Bytes file, const std::string& type) {
  const Bytes empty = pw::mp4test::MakeBox("free", "");
  for (std::size_t at = file.find(empty); at != Bytes::npos; at = file.find(empty, at + 1)) {
    if (file.compare(at + 12, 4, type) != 0) continue;
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(file[at + 8 + i]);
    file.replace(at, 16, pw::mp4test::U32(1) + type + pw::mp4test::U64(size + 8));
    return file;
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: mp4_seeds <folder> [<codec folder>]\n");
    return 2;
  }
  int n = 0;
  bool written = true;
  auto write = [&](const HandBuilt& options) {
    const pw::mp4test::Bytes bytes = pw::mp4test::BuildFile(options);
    std::ofstream out(std::string(argv[1]) + "/hand_built_" + std::to_string(n++) + ".mp4",
                      std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    written = written && out.good();
  };
  const ItemLocationForm forms[] = {
      {0, 4, 4, 0, 0}, {1, 4, 4, 4, 0}, {0, 0, 4, 4, 0}, {1, 4, 4, 8, 4}, {2, 8, 8, 8, 8}};
  for (const ItemLocationForm& form : forms) {
    for (bool movieFirst : {false, true}) {
      HandBuilt o;
      o.itemBox = true;
      o.itemForm = form;
      o.movieFirst = movieFirst;
      o.auxInfo = true;
      o.auxInfoVersion = movieFirst ? 1 : 0;
      o.beforeMdat = pw::mp4test::MakeBox("free", "gap");
      write(o);
    }
  }
  for (const char* parent : {"minf", "mdia", "trak", "moov"}) {
    HandBuilt o;
    o.chunkTableIn = parent;
    write(o);
  }
  // 64-bit sizes: the mdat (movie box last and first, with item locations into it), the movie box
  // (last, with auxiliary information in it), an item box.
  for (bool movieFirst : {false, true}) {
    HandBuilt o;
    o.movieFirst = movieFirst;
    o.itemBox = true;
    o.beforeMdat = pw::mp4test::MakeBox("free", "");
    const Bytes bytes = Widened(pw::mp4test::BuildFile(o), "mdat");
    std::ofstream out(std::string(argv[1]) + "/large_mdat_" + std::to_string(movieFirst) + ".mp4",
                      std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    written = written && out.good();
  }
  {
    HandBuilt o;
    o.auxInfo = true;
    o.beforeMovie = pw::mp4test::MakeBox("free", "");
    Bytes bytes = Widened(pw::mp4test::BuildFile(o), "moov");
    bytes += pw::mp4test::MakeLargeBox("uuid", Bytes(16, 'u') + "after");
    std::ofstream out(std::string(argv[1]) + "/large_moov.mp4", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    written = written && out.good();
  }
  if (argc == 3) {
    using pw::mp4test::U16;
    using pw::mp4test::U32;
    using pw::mp4test::U64;
    const Bytes near = U64(std::uint64_t{0xFFFF0000} << 2);  // past 4 GiB once moved
    const Bytes small = U64(std::uint64_t{4096} << 2);
    const std::pair<char, Bytes> codecs[] = {
        {'\x04', near + U32(0) + U32(3) + U32(100) + U32(200) + U32(0xFFFFFF00)},  // stco
        {'\x00', small + U32(0) + U32(2) + U32(48) + U32(4096)},                   // stco
        {'\x05', near + U32(0) + U32(2) + U64(48) + U64(std::uint64_t{1} << 33)},  // co64
        {'\x06', near + U32(1) + U32(0x73656e63) + U32(0) + U32(1) + U32(900)},    // saio
        {'\x02', small + U32(0) + U32(2) + U32(10) + U32(20)},                     // saio
        // iloc version 0, 4-byte offsets and lengths: item 1, one extent.
        {'\x07', near + U32(0) + "\x44" + Bytes(1, '\0') + U16(1) + U16(1) + U16(0) + U16(1) +
                     U32(4000) + U32(16)},
        // version 1, base 4, index 4: item 1 in two extents, item 2 in the idat.
        {'\x07', near + U32(1u << 24) + "\x44" + "\x44" + U16(2) + U16(1) + U16(0) + U16(0) +
                     U32(1000) + U16(2) + U32(0) + U32(0) + U32(8) + U32(1) + U32(100) + U32(8) +
                     U16(2) + U16(1) + U16(0) + U32(0) + U16(1) + U32(0) + U32(0) + U32(4)},
        // version 2, no extent offsets, the base the position.
        {'\x03', small + U32(2u << 24) + "\x04" + "\x40" + U32(1) + U32(7) + U16(0) + U16(0) +
                     U32(5000) + U16(1) + U32(12)},
    };
    int c = 0;
    for (const auto& [which, rest] : codecs) {
      std::ofstream out(std::string(argv[2]) + "/codec_" + std::to_string(c++), std::ios::binary);
      out.put(which);
      out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
      written = written && out.good();
    }
  }
  HandBuilt toEnd;
  toEnd.movieFirst = true;
  toEnd.itemBox = true;
  pw::mp4test::Bytes bytes = pw::mp4test::BuildFile(toEnd);
  bytes.replace(bytes.find("mdat") - 4, 4, pw::mp4test::U32(0));
  std::ofstream out(std::string(argv[1]) + "/hand_built_to_end.mp4", std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return written && out.good() ? 0 : 1;
}
