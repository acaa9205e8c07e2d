// Writes seed files for the MP4 editor's fuzzer, hand-built by the test world
// (tests/fakes/hand_built_mp4.h): item boxes whose item locations take every form, with the
// movie box last and first; sample auxiliary information in the movie box, versions 0 and 1;
// chunk offsets outside the sample table; a last box stored with size 0.
//
//   mp4_seeds <folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/fakes/hand_built_mp4.h"

using pw::mp4test::HandBuilt;
using pw::mp4test::ItemLocationForm;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mp4_seeds <folder>\n");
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
  HandBuilt toEnd;
  toEnd.movieFirst = true;
  toEnd.itemBox = true;
  pw::mp4test::Bytes bytes = pw::mp4test::BuildFile(toEnd);
  bytes.replace(bytes.find("mdat") - 4, 4, pw::mp4test::U32(0));
  std::ofstream out(std::string(argv[1]) + "/hand_built_to_end.mp4", std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return written && out.good() ? 0 : 1;
}
