#include "tests/fakes/hand_built_mp4.h"

namespace pw::mp4test {

Bytes U32(std::uint32_t value) {
  Bytes b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(value >> (24 - 8 * i));
  return b;
}

Bytes U64(std::uint64_t value) {
  return U32(static_cast<std::uint32_t>(value >> 32)) + U32(static_cast<std::uint32_t>(value));
}

Bytes MakeBox(const std::string& type, const Bytes& content) {
  return U32(static_cast<std::uint32_t>(8 + content.size())) + type + content;
}

Bytes MakeLargeBox(const std::string& type, const Bytes& content) {
  return U32(1) + type + U64(16 + content.size()) + content;
}

Bytes MakeFullBox(const std::string& type, std::uint32_t versionFlags, const Bytes& content) {
  return MakeBox(type, U32(versionFlags) + content);
}

Bytes DataBox(std::uint32_t flags, const Bytes& value) {
  return MakeBox("data", U32(flags) + U32(0) + value);
}

Bytes ItemBox(const std::string& code, std::uint32_t flags, const Bytes& value) {
  return MakeBox(code, DataBox(flags, value));
}

Bytes BuildFile(const HandBuilt& o) {
  const Bytes ftyp = MakeBox("ftyp", "M4A " + U32(0) + "M4A isommp42");
  Bytes media;
  for (std::uint32_t i = 0; i < o.chunks; ++i) {
    media += "chunk#" + std::string(1, static_cast<char>('A' + i)) + "." + Bytes(8, 'x');
  }
  const Bytes mdat = MakeBox("mdat", media);
  const Bytes hdlr = MakeFullBox("hdlr", 0, U32(0) + "soun" + Bytes(12, '\0') + "Sound" + '\0');
  const Bytes meta =
      MakeFullBox("meta", 0,
                  MakeFullBox("hdlr", 0, U32(0) + "mdir" + "appl" + Bytes(8, '\0') + '\0') +
                      MakeBox("ilst", o.items));
  const Bytes udta = o.noUdta ? Bytes() : MakeBox("udta", meta);
  auto moovFor = [&](std::uint64_t mdatAt) {
    Bytes offsets;
    for (std::uint32_t i = 0; i < o.chunks; ++i) {
      offsets += U32(static_cast<std::uint32_t>(mdatAt + 8 + 16 * i));
    }
    Bytes stbl = MakeBox(
        "stbl", MakeFullBox("stsd", 0, U32(0)) + MakeFullBox("stco", 0, U32(o.chunks) + offsets));
    Bytes trak = MakeBox(
        "trak", MakeFullBox("tkhd", 7, Bytes(80, '\0')) +
                    MakeBox("mdia", MakeFullBox("mdhd", 0, Bytes(20, '\0')) + hdlr +
                                        MakeBox("minf", MakeFullBox("smhd", 0, U32(0)) + stbl)) +
                    MakeBox("udta", MakeBox("name", "track's own")));
    return MakeBox("moov",
                   MakeFullBox("mvhd", 0, Bytes(96, '\0')) + trak + udta + o.extraMovieBoxes);
  };
  if (o.movieFirst) {
    std::uint64_t moovSize = moovFor(0).size();
    return ftyp + moovFor(ftyp.size() + moovSize + o.beforeMdat.size()) + o.beforeMdat + mdat;
  }
  return ftyp + o.beforeMdat + mdat + moovFor(ftyp.size() + o.beforeMdat.size());
}

}  // namespace pw::mp4test
