/*
 * Builds MP4 boxes as byte strings and puts them together into a small file whose absolute offsets
 * point at recognizable marks. The box makers nest, each putting a size and type before finished
 * content, so a file grows from the inside out. BuildFile has to know where each part will land
 * before it can write the offsets, so it first measures the item box and the movie box with
 * positions of 0, then builds them again with the real ones. This works because no box changes its
 * size with the positions written in it.
 */
#include "tests/fakes/hand_built_mp4.h"

#include <vector>

namespace pw::mp4test {

Bytes UN(std::size_t width, std::uint64_t value) {
  Bytes b(width, '\0');
  // The highest byte comes first: UN(2, 0x0102) gives 01 02. A width of 0 gives no bytes, which
  // lets callers write optional fields without a test; the shift limits the width to 8.
  for (std::size_t i = 0; i < width; ++i) b[i] = static_cast<char>(value >> 8 * (width - 1 - i));
  return b;
}

Bytes U16(std::uint16_t value) {
  return UN(2, value);
}

Bytes U32(std::uint32_t value) {
  return UN(4, value);
}

Bytes U64(std::uint64_t value) {
  return UN(8, value);
}

Bytes MakeBox(const std::string& type, const Bytes& content) {
  // The size counts the 8 bytes of size and type as well: 5 bytes of content make a box of 13.
  return U32(static_cast<std::uint32_t>(8 + content.size())) + type + content;
}

Bytes MakeLargeBox(const std::string& type, const Bytes& content) {
  // A size field of 1 says that the real size follows the type as 64 bits, so the header takes 16
  // bytes.
  return U32(1) + type + U64(16 + content.size()) + content;
}

Bytes MakeFullBox(const std::string& type, std::uint32_t versionFlags, const Bytes& content) {
  return MakeBox(type, U32(versionFlags) + content);
}

Bytes DataBox(std::uint32_t flags, const Bytes& value) {
  // The value starts 16 bytes into the box: 8 of header and two words of 4.
  return MakeBox("data", U32(flags) + U32(0) + value);
}

Bytes ItemBox(const std::string& code, std::uint32_t flags, const Bytes& value) {
  return MakeBox(code, DataBox(flags, value));
}

namespace {

// Must match the marks BuildFile writes: "chunk#", a letter and a dot make 8 bytes, and 8 of
// filler follow.
constexpr std::uint64_t kMarkSize = 16;

// The top-level item box, with the marks' positions: the mdat's body starts at mdatBody.
Bytes ItemMeta(const ItemLocationForm& f, std::uint64_t mdatBody) {
  struct Extent {
    std::uint64_t position;
    std::uint64_t length;
  };
  struct Item {
    std::uint32_t id;
    std::uint16_t method;
    std::vector<Extent> extents;
  };
  auto mark = [&](int n) { return mdatBody + kMarkSize * n; };
  std::vector<Item> items = {{1, 0, {{mark(0), kMarkSize}}}};
  if (f.offsetSize > 0) {
    // The second extent starts inside mark D, at its letter: it skips the 6 bytes of "chunk#" and
    // covers the other 10.
    items.push_back({2, 0, {{mark(1), kMarkSize}, {mark(3) + 6, kMarkSize - 6}}});
  } else {
    items.push_back({2, 0, {{mark(1), kMarkSize}}});
  }
  if (f.version > 0) {
    items.push_back({3, 1, {{2, 4}}});  // "idat" content "..ITEM3."
    items.push_back({4, 2, {{0, 8}}});  // the first 8 bytes of item 1
  }
  const std::size_t idWidth = f.version < 2 ? 2 : 4;
  // Two field sizes share a byte, the first in the high half: offsets and lengths of 4 bytes give
  // 0x44.
  Bytes iloc = UN(1, f.offsetSize << 4 | f.lengthSize) + UN(1, f.baseSize << 4 | f.indexSize) +
               UN(idWidth, items.size());
  for (const Item& item : items) {
    iloc += UN(idWidth, item.id);
    if (f.version > 0) iloc += U16(item.method);
    iloc += U16(0);  // this file
    // Method 0: with a base field, the first extent's position is the base.
    const std::uint64_t base = item.method == 0 && f.baseSize > 0 ? item.extents[0].position : 0;
    iloc += UN(f.baseSize, base) + U16(static_cast<std::uint16_t>(item.extents.size()));
    for (const Extent& e : item.extents) {
      if (f.version > 0) iloc += UN(f.indexSize, item.method == 2 ? 1 : 0);
      // Positions are written relative to the base. For item 2 with a base field, the first extent
      // becomes 0 and the second 38: two marks of 16 bytes and the 6 skipped.
      iloc += UN(f.offsetSize, e.position - base) + UN(f.lengthSize, e.length);
    }
  }
  Bytes content = MakeFullBox("hdlr", 0, U32(0) + "pict" + Bytes(12, '\0') + '\0') +
                  MakeFullBox("pitm", 0, U16(1)) +
                  MakeFullBox("iloc", static_cast<std::uint32_t>(f.version) << 24, iloc);
  if (f.version > 0) content += MakeBox("idat", "..ITEM3.");
  return MakeFullBox("meta", 0, content);
}

}  // namespace

Bytes BuildFile(const HandBuilt& o) {
  const Bytes ftyp = MakeBox("ftyp", "M4A " + U32(0) + "M4A isommp42");
  Bytes media;
  for (std::uint32_t i = 0; i < o.chunks; ++i) {
    // One letter tells the chunks apart, so a test that reads at an offset sees which chunk it
    // hit.
    media += "chunk#" + std::string(1, static_cast<char>('A' + i)) + "." + Bytes(8, 'x');
  }
  const Bytes mdat = MakeBox("mdat", media);
  const Bytes hdlr = MakeFullBox("hdlr", 0, U32(0) + "soun" + Bytes(12, '\0') + "Sound" + '\0');
  const Bytes meta =
      MakeFullBox("meta", 0,
                  MakeFullBox("hdlr", 0, U32(0) + "mdir" + "appl" + Bytes(8, '\0') + '\0') +
                      MakeBox("ilst", o.items));
  const Bytes udta = o.noUdta ? Bytes() : MakeBox("udta", meta);
  // Measured with a dummy position, because the real one depends on this very size.
  const std::size_t itemBoxSize = o.itemBox ? ItemMeta(o.itemForm, 0).size() : 0;
  // The header alone takes 16 bytes, so a smaller bulk means no such box.
  const Bytes bulk = o.bulk >= 16 ? U32(1) + "bulk" + U64(o.bulk) : Bytes();
  // Everything between the item box (or ftyp) and the mdat, and its size in the file.
  const Bytes beforeMdat = o.beforeMdat + bulk;
  // Counts the whole bulk box though only its header is in the returned bytes. With a bulk of 1000
  // the offsets leave room for 1000 bytes, of which 16 are present; they come true once the caller
  // puts in the other 984.
  const std::uint64_t beforeMdatSize = o.beforeMdat.size() + (o.bulk >= 16 ? o.bulk : 0);
  // The movie box when it starts at moovAt and the mdat at mdatAt.
  auto moovFor = [&](std::uint64_t moovAt, std::uint64_t mdatAt) {
    Bytes offsets;
    for (std::uint32_t i = 0; i < o.chunks; ++i) {
      // The 8 skips the mdat's header: chunk C, with i = 2, lies at mdatAt + 40.
      offsets += U32(static_cast<std::uint32_t>(mdatAt + 8 + kMarkSize * i));
    }
    const Bytes stco = MakeFullBox("stco", 0, U32(o.chunks) + offsets);
    // Yields the table only for the parent named in chunkTableIn, so it appears in one place at
    // the most.
    auto in = [&](const char* parent) { return o.chunkTableIn == parent ? stco : Bytes(); };
    Bytes tables = MakeFullBox("stsd", 0, U32(0)) + in("stbl");
    if (o.auxInfo) {
      Bytes senc;
      for (std::uint32_t i = 0; i < o.chunks; ++i) {
        // 8 bytes for each chunk, the size that the saiz below states for all of them.
        senc += "iv#" + std::string(1, static_cast<char>('A' + i)) + "....";
      }
      tables += MakeFullBox("senc", 0, U32(o.chunks) + senc) +
                MakeFullBox("saiz", 0, UN(1, 8) + U32(o.chunks));
    }
    const Bytes head = MakeFullBox("mvhd", 0, Bytes(96, '\0')) + in("moov");
    const Bytes dinf = o.dinf.empty() ? Bytes() : MakeBox("dinf", o.dinf);
    auto trakWith = [&](const Bytes& saio) {
      Bytes minf = MakeBox("minf", MakeFullBox("smhd", 0, U32(0)) + dinf + in("minf") +
                                       MakeBox("stbl", tables + saio));
      return MakeBox("trak", MakeFullBox("tkhd", 7, Bytes(80, '\0')) + in("trak") +
                                 MakeBox("mdia", MakeFullBox("mdhd", 0, Bytes(20, '\0')) + hdlr +
                                                     in("mdia") + minf) +
                                 MakeBox("udta", MakeBox("name", "track's own")));
    };
    Bytes saio;
    if (o.auxInfo) {
      // The first IV: 8 bytes into the senc's body (version and flags, the count).
      const std::uint64_t sencAt = Bytes(MakeBox("moov", head + trakWith(""))).find("senc");
      // The search finds the type, 4 bytes into the box; 4 more skip the type, and 8 the version,
      // flags and count. The trial movie lacks the saio, but that box goes in after the senc and
      // so does not move it.
      const std::uint64_t firstIv = moovAt + sencAt + 4 + 8;
      saio = o.auxInfoVersion == 0
                 ? MakeFullBox("saio", 0, U32(1) + U32(static_cast<std::uint32_t>(firstIv)))
                 : MakeFullBox("saio", 1u << 24, U32(1) + U64(firstIv));
    }
    return MakeBox("moov", head + trakWith(saio) + udta + o.extraMovieBoxes);
  };
  const Bytes itemBox = [&] {
    // Its own size does not depend on where the marks are.
    if (!o.itemBox) return Bytes();
    const std::uint64_t moovSize = o.movieFirst ? moovFor(0, 0).size() : 0;
    // The marks begin after everything that precedes the mdat and its 8 bytes of header.
    return ItemMeta(o.itemForm, ftyp.size() + itemBoxSize + moovSize + beforeMdatSize + 8);
  }();
  if (o.movieFirst) {
    const std::uint64_t moovAt = ftyp.size() + itemBox.size();
    // The chunk offsets depend on the movie's size when it comes first, so it is measured once
    // with zeros.
    const std::uint64_t moovSize = moovFor(0, 0).size();
    return ftyp + itemBox + moovFor(moovAt, moovAt + moovSize + beforeMdatSize) + beforeMdat + mdat;
  }
  const std::uint64_t mdatAt = ftyp.size() + itemBox.size() + beforeMdatSize;
  // beforeMovie moves only the movie box, not the mdat, so it changes the position for saio but no
  // chunk offset.
  return ftyp + itemBox + beforeMdat + mdat + o.beforeMovie +
         moovFor(mdatAt + mdat.size() + o.beforeMovie.size(), mdatAt);
}

}  // namespace pw::mp4test
