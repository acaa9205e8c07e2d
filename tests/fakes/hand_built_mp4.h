// Small MP4 files made byte by byte: the boxes they are made of and a whole file with one audio
// track. The MP4 editor's tests build their cases from these, and the fake encoder plug-in
// (fake_plugin.h) writes such a file as its output, so the extra MP4 items have a file to work on.
#pragma once

#include <cstdint>
#include <string>

namespace pw::mp4test {

using Bytes = std::string;

// Bytes of boxes; numbers in them are big-endian.
Bytes U32(std::uint32_t value);
Bytes U64(std::uint64_t value);
Bytes MakeBox(const std::string& type, const Bytes& content);
Bytes MakeLargeBox(const std::string& type, const Bytes& content);  // 64-bit size
Bytes MakeFullBox(const std::string& type, std::uint32_t versionFlags, const Bytes& content);
Bytes DataBox(std::uint32_t flags, const Bytes& value);
Bytes ItemBox(const std::string& code, std::uint32_t flags, const Bytes& value);

// A small MP4 file: ftyp, then mdat and moov (in the order asked), one audio track whose chunk
// offsets point at 8-byte marks in the mdat, and a udta/meta(hdlr, ilst) holding the given item
// boxes unless noUdta.
struct HandBuilt {
  bool movieFirst = false;
  bool noUdta = false;
  Bytes items;            // ilst content
  Bytes extraMovieBoxes;  // appended to the moov content
  Bytes beforeMdat;       // top-level boxes between ftyp and mdat
  std::uint32_t chunks = 6;
};
Bytes BuildFile(const HandBuilt& options);

}  // namespace pw::mp4test
