// Small MP4 files made byte by byte: the boxes they are made of and a whole file with one audio
// track. The MP4 editor's tests build their cases from these, and the fake encoder plug-in
// (fake_plugin.h) writes such a file as its output, so the extra MP4 items have a file to work on.
#pragma once

#include <cstdint>
#include <string>

namespace pw::mp4test {

using Bytes = std::string;

// Bytes of boxes; numbers in them are big-endian.
Bytes U16(std::uint16_t value);
Bytes U32(std::uint32_t value);
Bytes U64(std::uint64_t value);
// A number of 0, 2, 4 or 8 bytes.
Bytes UN(std::size_t width, std::uint64_t value);
Bytes MakeBox(const std::string& type, const Bytes& content);
Bytes MakeLargeBox(const std::string& type, const Bytes& content);  // 64-bit size
Bytes MakeFullBox(const std::string& type, std::uint32_t versionFlags, const Bytes& content);
Bytes DataBox(std::uint32_t flags, const Bytes& value);
Bytes ItemBox(const std::string& code, std::uint32_t flags, const Bytes& value);

// The form of an item location box ("iloc"): its version and the sizes of its fields.
struct ItemLocationForm {
  std::uint8_t version = 0;
  std::uint8_t offsetSize = 4;
  std::uint8_t lengthSize = 4;
  std::uint8_t baseSize = 0;
  std::uint8_t indexSize = 0;  // versions 1 and 2
};

// A small MP4 file: ftyp, then mdat and moov (in the order asked), one audio track whose chunk
// offsets point at 16-byte marks in the mdat ("chunk#A.xxxxxxxx", ...), and a udta/meta(hdlr,
// ilst) holding the given item boxes unless noUdta.
struct HandBuilt {
  bool movieFirst = false;
  bool noUdta = false;
  Bytes items;            // ilst content
  Bytes extraMovieBoxes;  // appended to the moov content
  Bytes beforeMdat;       // top-level boxes between ftyp (or the item box) and mdat
  Bytes beforeMovie;      // top-level boxes between mdat and a movie box that comes last
  std::uint32_t chunks = 6;
  // Where the chunk offsets are: "stbl", where the format puts them, or "minf", "mdia", "trak"
  // or "moov", where readers take them from as well.
  std::string chunkTableIn = "stbl";
  Bytes dinf;  // the content of a "dinf" box in minf (none when empty)
  // A top-level "meta" after the ftyp, as HEIF and AVIF files have, whose item locations point
  // into the mdat (construction method 0): item 1 at mark A, item 2 in two extents at marks B and
  // D (one extent, at B, when the form has no extent offsets); with versions 1 and 2 also item 3
  // in the meta's idat (method 1) and item 4 in item 1 (method 2).
  bool itemBox = false;
  ItemLocationForm itemForm;
  // Sample encryption as ffmpeg writes it without fragments: a "senc" in the track's stbl with
  // an 8-byte IV for each chunk ("iv#A....", ...), its size in "saiz", and a "saio" (version
  // auxInfoVersion) pointing at the first IV: into the movie box itself.
  bool auxInfo = false;
  std::uint8_t auxInfoVersion = 0;
  // A box "bulk" of this many bytes (at least 16) right before the mdat, in the 64-bit form,
  // for files of gigabytes: the bytes returned hold only its header; the caller writes its
  // content (sparse) into the file.
  std::uint64_t bulk = 0;
};
Bytes BuildFile(const HandBuilt& options);

}  // namespace pw::mp4test
