/*
 * Reads MP4 files on its own terms and judges whether an edit kept their absolute offsets true.
 * BoxesIn cuts a range of bytes into boxes, and the path lookup and the searches for tables
 * descend through it level by level. AbsoluteOffsets gathers the chunk, auxiliary information and
 * item offsets under labels, and BytesAtOffsets fetches what each one points at. OffsetsDiffer
 * compares those bytes before and after an edit, so data may move as long as its offsets move
 * along. The functions share no state: a BoxRef holds only positions and has meaning only with the
 * file it came from.
 */
#include "tests/fakes/mp4_judge.h"

#include <algorithm>
#include <sstream>

namespace pw::mp4test {

namespace {

// Big-endian, 0 to 8 bytes; 0 past the end of the file.
std::uint64_t Get(const Bytes& b, std::uint64_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Bytes past the end read as 0 instead of failing, so a caller that must tell a missing field
    // from a zero one checks the bounds first.
    value = value << 8 | (at + i < b.size() ? static_cast<unsigned char>(b[at + i]) : 0);
  }
  return value;
}

std::uint32_t Get32(const Bytes& b, std::uint64_t at) {
  return static_cast<std::uint32_t>(Get(b, at, 4));
}

}  // namespace

std::vector<BoxRef> BoxesIn(const Bytes& file, std::uint64_t begin, std::uint64_t end) {
  std::vector<BoxRef> boxes;
  // Keeps a range that claims more than the file holds within its bytes.
  end = std::min<std::uint64_t>(end, file.size());
  std::uint64_t at = begin;
  // Fewer than 8 bytes left cannot hold a header, so such a tail is left out without notice.
  while (at + 8 <= end) {
    BoxRef box;
    box.offset = at;
    box.size = Get32(file, at);
    box.type = file.substr(at + 4, 4);
    box.body = at + 8;
    if (box.size == 1) {
      if (at + 16 > end) break;
      box.size = Get(file, at + 8, 8);
      box.body = at + 16;
    } else if (box.size == 0) {
      // A size of 0 means that the box runs to the end of the range it lies in.
      box.size = end - at;
    }
    // A size smaller than the box's own header, or one past the range, ends the list; the boxes
    // before it stay. Since an accepted box has at least 8 bytes, the loop always moves on.
    // Comparing with end - at rather than adding at + size keeps a huge 64-bit size from wrapping
    // around.
    if (box.size < box.body - at || box.size > end - at) break;
    // A meta in the ISO form starts with its version and flags; the QuickTime form straight
    // with its handler box.
    if (box.type == "meta" && box.body + 8 <= box.end() && file.substr(box.body + 4, 4) != "hdlr") {
      // In the QuickTime form the child's type "hdlr" stands 4 bytes into the body, after the
      // child's size. In the ISO form that place holds the child's size, as version and flags come
      // first, so skipping 4 bytes brings the body to the first child in both forms.
      box.body += 4;
    }
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

std::vector<BoxRef> TopLevel(const Bytes& file) {
  return BoxesIn(file, 0, file.size());
}

std::vector<std::string> TopLevelTypes(const Bytes& file) {
  std::vector<std::string> types;
  for (const BoxRef& box : TopLevel(file)) types.push_back(box.type);
  return types;
}

std::vector<BoxRef> Children(const Bytes& file, const BoxRef& parent) {
  return BoxesIn(file, parent.body, parent.end());
}

// Follows the first box of each type in the path and does not go back to try a second one. found
// is written at every step, so after a failure it may hold the last box that matched. An empty
// path finds nothing.
bool FindPath(const Bytes& file, const std::string& path, BoxRef* found) {
  std::vector<BoxRef> level = TopLevel(file);
  std::istringstream steps(path);
  std::string step;
  bool any = false;
  while (std::getline(steps, step, '/')) {
    auto it = std::find_if(level.begin(), level.end(),
                           [&](const BoxRef& box) { return box.type == step; });
    if (it == level.end()) return false;
    *found = *it;
    any = true;
    level = Children(file, *it);
  }
  return any;
}

std::vector<std::string> ChildTypes(const Bytes& file, const std::string& path) {
  std::vector<std::string> types;
  BoxRef box;
  if (!FindPath(file, path, &box)) return types;
  for (const BoxRef& child : Children(file, box)) types.push_back(child.type);
  return types;
}

Bytes BoxBytes(const Bytes& file, const BoxRef& box) {
  return file.substr(box.offset, box.size);
}

Bytes FirstMovie(const Bytes& file) {
  for (const BoxRef& box : TopLevel(file)) {
    if (box.type == "moov") return BoxBytes(file, box);
  }
  return Bytes();
}

namespace {

// A table of offsets: the box, and for tracks the track's number (0 for the movie box itself).
struct TableRef {
  BoxRef box;
  int track;
};

// The chunk and auxiliary information tables: in the movie box, each track, and the track's
// mdia, minf and stbl, in file order.
std::vector<TableRef> SampleTables(const Bytes& file, const BoxRef& moov) {
  std::vector<TableRef> tables;
  int track = 0;
  // Collects the tables that are direct children of one parent, under the number given. Running it
  // on an outer box before its inner ones gives a fixed order, which OffsetsDiffer relies on when
  // it pairs entries by index.
  auto take = [&](const BoxRef& parent, int number) {
    for (const BoxRef& box : Children(file, parent)) {
      if (box.type == "stco" || box.type == "co64" || box.type == "saio") {
        tables.push_back({box, number});
      }
    }
  };
  take(moov, 0);
  for (const BoxRef& trak : Children(file, moov)) {
    if (trak.type != "trak") continue;
    // Counts only the trak boxes, from 1, so other boxes between the tracks do not change the
    // numbers.
    ++track;
    take(trak, track);
    for (const BoxRef& mdia : Children(file, trak)) {
      if (mdia.type != "mdia") continue;
      take(mdia, track);
      for (const BoxRef& minf : Children(file, mdia)) {
        if (minf.type != "minf") continue;
        take(minf, track);
        for (const BoxRef& stbl : Children(file, minf)) {
          if (stbl.type == "stbl") take(stbl, track);
        }
      }
    }
  }
  return tables;
}

// The item location boxes: in a meta at the top level, in the movie box or in a track.
std::vector<BoxRef> ItemLocationBoxes(const Bytes& file) {
  std::vector<BoxRef> metas;
  for (const BoxRef& top : TopLevel(file)) {
    if (top.type == "meta") metas.push_back(top);
    if (top.type != "moov") continue;
    for (const BoxRef& child : Children(file, top)) {
      if (child.type == "meta") metas.push_back(child);
      if (child.type != "trak") continue;
      for (const BoxRef& inTrack : Children(file, child)) {
        if (inTrack.type == "meta") metas.push_back(inTrack);
      }
    }
  }
  std::vector<BoxRef> ilocs;
  // The metas are gathered first and opened here, so one loop serves all three places they can be
  // in.
  for (const BoxRef& meta : metas) {
    for (const BoxRef& box : Children(file, meta)) {
      if (box.type == "iloc") ilocs.push_back(box);
    }
  }
  return ilocs;
}

// The end of the innermost box that holds the byte at offset, descending the containers an
// offset may point into.
std::uint64_t EndOfInnermostBox(const Bytes& file, std::uint64_t offset) {
  static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts",
                                            "dinf", "udta", "meta", "iprp", "ipco"};
  std::vector<BoxRef> level = TopLevel(file);
  // When no box holds the offset, the end is the offset itself and the caller reads 0 bytes.
  std::uint64_t end = offset;
  for (;;) {
    auto box = std::find_if(level.begin(), level.end(), [&](const BoxRef& b) {
      return b.offset <= offset && offset < b.end();
    });
    if (box == level.end()) return end;
    end = box->end();
    // Stops at an offset in a box's header, or in a box whose body is data. An offset into an mdat
    // thus gets the mdat's end, and its content is not parsed as boxes.
    if (offset < box->body || std::find(std::begin(kContainers), std::end(kContainers),
                                        box->type) == std::end(kContainers)) {
      return end;
    }
    level = Children(file, *box);
  }
}

// A table's offsets: entries after `head` bytes of the body, each `width` bytes.
std::vector<std::uint64_t> OffsetList(const Bytes& file, const BoxRef& box, std::uint64_t head,
                                      std::size_t width) {
  std::vector<std::uint64_t> offsets;
  const std::uint64_t at = box.body + head;
  if (at + 4 > box.end()) return offsets;
  const std::uint64_t count = Get32(file, at);
  // The box's end limits the loop as well as the count, so a count larger than the table gives
  // only the entries that are there. With a width of 4 and 8 bytes after the count, a count of 100
  // gives 2.
  for (std::uint64_t i = 0; i < count && at + 4 + (i + 1) * width <= box.end(); ++i) {
    offsets.push_back(Get(file, at + 4 + i * width, width));
  }
  return offsets;
}

// iloc: the extents of construction method 0 and data reference 0, with their lengths.
void ItemExtents(const Bytes& file, const BoxRef& iloc, std::vector<OffsetRef>* out) {
  std::uint64_t at = iloc.body;
  const std::uint64_t end = iloc.end();
  // Version and flags take 4 bytes, and the field sizes 2 more.
  if (at + 6 > end) return;
  const std::uint64_t version = Get(file, at, 1);
  // Two sizes share each byte: 0x44 means offsets of 4 bytes and lengths of 4.
  const std::size_t offsetSize = Get(file, at + 4, 1) >> 4, lengthSize = Get(file, at + 4, 1) & 15;
  const std::size_t baseSize = Get(file, at + 5, 1) >> 4;
  const std::size_t indexSize = version > 0 ? Get(file, at + 5, 1) & 15 : 0;
  // Get holds no more than 8 bytes in its result, so wider fields, like unknown versions, give no
  // extents.
  if (version > 2 || offsetSize > 8 || lengthSize > 8 || baseSize > 8 || indexSize > 8) return;
  at += 6;
  // Reads a field and steps over it. A width of 0 gives 0 and stays in place, as for a form
  // without that field. When the box ends too early, the callers return and the extents found so
  // far remain.
  auto next = [&](std::size_t width, std::uint64_t* value) {
    if (at + width > end) return false;
    *value = Get(file, at, width);
    at += width;
    return true;
  };
  std::uint64_t count = 0, id = 0, method = 0, reference = 0, base = 0, extents = 0;
  if (!next(version < 2 ? 2 : 4, &count)) return;
  const bool emptyExtents = offsetSize + lengthSize + indexSize == 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    if (!next(version < 2 ? 2 : 4, &id)) return;
    method = 0;
    if (version > 0 && !next(2, &method)) return;
    if (!next(2, &reference) || !next(baseSize, &base) || !next(2, &extents)) return;
    // With no bytes to step over, next would succeed for each claimed extent, and a single item
    // could add 65535 entries.
    if (emptyExtents && extents > 1) return;  // extents of no bytes: one at the most
    for (std::uint64_t e = 0; e < extents; ++e) {
      std::uint64_t index = 0, offset = 0, length = 0;
      if (!next(indexSize, &index) || !next(offsetSize, &offset) || !next(lengthSize, &length)) {
        return;
      }
      // The low 4 bits hold the construction method. Others than 0 do not count from the start of
      // the file, and another data reference means another file. The fields were still read above,
      // so that the position stays right for the next item.
      if ((method & 15) != 0 || reference != 0) continue;
      out->push_back(
          {"item " + std::to_string(id) + " extent " + std::to_string(e), base + offset, length});
    }
  }
}

}  // namespace

std::vector<std::uint64_t> ChunkOffsets(const Bytes& file) {
  std::vector<std::uint64_t> offsets;
  BoxRef moov;
  if (!FindPath(file, "moov", &moov)) return offsets;
  for (const TableRef& table : SampleTables(file, moov)) {
    // These offsets point at auxiliary information, not at chunks.
    if (table.box.type == "saio") continue;
    std::vector<std::uint64_t> more =
        OffsetList(file, table.box, 4, table.box.type == "co64" ? 8 : 4);
    offsets.insert(offsets.end(), more.begin(), more.end());
  }
  return offsets;
}

// Gives the movie box with its chunk offsets zeroed, so that two movies can be compared where only
// those may differ. Entry counts and saio offsets stay as they are.
Bytes MovieWithoutChunkOffsets(const Bytes& file) {
  BoxRef moov;
  if (!FindPath(file, "moov", &moov)) return "";
  Bytes movie = BoxBytes(file, moov);
  for (const TableRef& table : SampleTables(file, moov)) {
    if (table.box.type == "saio") continue;
    // The 8 skips version, flags and count. Subtracting the movie's offset turns a position in the
    // file into one in the copy: for an stco with 6 chunks, 24 bytes are cleared.
    std::uint64_t from = table.box.body + 8 - moov.offset;
    std::uint64_t size = table.box.end() - table.box.body - 8;
    movie.replace(from, size, Bytes(size, '\0'));
  }
  return movie;
}

std::vector<std::pair<std::string, Bytes>> Items(const Bytes& file) {
  std::vector<std::pair<std::string, Bytes>> items;
  BoxRef ilst;
  if (!FindPath(file, "moov/udta/meta/ilst", &ilst)) return items;
  for (const BoxRef& item : Children(file, ilst)) {
    Bytes data;
    // Only the first data box counts, taken whole with its header. An item without one is still
    // listed, with empty bytes.
    for (const BoxRef& child : Children(file, item)) {
      if (child.type == "data") {
        data = BoxBytes(file, child);
        break;
      }
    }
    items.emplace_back(item.type, data);
  }
  return items;
}

std::vector<OffsetRef> AbsoluteOffsets(const Bytes& file) {
  std::vector<OffsetRef> refs;
  BoxRef moov;
  if (FindPath(file, "moov", &moov)) {
    for (const TableRef& table : SampleTables(file, moov)) {
      const BoxRef& box = table.box;
      const std::string track = "trak " + std::to_string(table.track);
      std::vector<std::uint64_t> offsets;
      std::string kind = " chunk ";
      if (box.type == "saio") {
        const std::uint64_t version = Get(file, box.body, 1);
        if (box.body + 4 > box.end() || version > 1) continue;
        // With the lowest flag bit set, two more words of 4 bytes stand before the count, so it
        // comes 12 bytes into the body instead of 4.
        const std::uint64_t head = (Get(file, box.body, 4) & 1) != 0 ? 12 : 4;
        offsets = OffsetList(file, box, head, version == 1 ? 8 : 4);
        kind = " aux info ";
      } else {
        offsets = OffsetList(file, box, 4, box.type == "co64" ? 8 : 4);
      }
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        // These tables give no length, and 0 says so to BytesAtOffsets.
        refs.push_back({track + kind + std::to_string(i), offsets[i], 0});
      }
    }
  }
  // Outside the test for a moov, so a file that has only a top-level meta gets its item offsets
  // too.
  for (const BoxRef& iloc : ItemLocationBoxes(file)) ItemExtents(file, iloc, &refs);
  return refs;
}

std::vector<PointedBytes> BytesAtOffsets(const Bytes& file) {
  std::vector<PointedBytes> pointed;
  for (const OffsetRef& ref : AbsoluteOffsets(file)) {
    PointedBytes at{ref, ""};
    // An offset past the end keeps its entry, with empty bytes, so that the lists of two files
    // still pair up.
    if (ref.offset < file.size()) {
      std::uint64_t length = ref.length;
      if (length == 0) {
        // Without a length, 8 bytes are enough to know the target, and fewer are taken where the
        // innermost box ends sooner. Reading on would bring in a neighbouring box, which an edit
        // may change while the offset is still right.
        length = std::min<std::uint64_t>(8, EndOfInnermostBox(file, ref.offset) - ref.offset);
      }
      at.bytes = file.substr(ref.offset, std::min<std::uint64_t>(length, file.size() - ref.offset));
    }
    pointed.push_back(std::move(at));
  }
  return pointed;
}

std::string OffsetsDiffer(const Bytes& before, const Bytes& after) {
  std::vector<PointedBytes> a = BytesAtOffsets(before), b = BytesAtOffsets(after);
  // Entries are paired by index below, which needs lists of the same length.
  if (a.size() != b.size()) {
    return std::to_string(a.size()) + " offsets before, " + std::to_string(b.size()) + " after";
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The offsets themselves are not compared. If an edit moves the mdat by 100 bytes and raises a
    // chunk offset by 100, both sides read "chunk#A." and agree; if the offset stays as it was,
    // the bytes differ and the pair is reported. Only the first difference is described.
    if (a[i].ref.what != b[i].ref.what || a[i].bytes != b[i].bytes) {
      return a[i].ref.what + " (at " + std::to_string(a[i].ref.offset) + ") became " +
             b[i].ref.what + " (at " + std::to_string(b[i].ref.offset) +
             ") pointing at other bytes";
    }
  }
  return "";
}

}  // namespace pw::mp4test
