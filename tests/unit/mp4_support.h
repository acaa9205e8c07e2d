// Shared by the MP4 editor's tests: files and folders, the outside tools (ffmpeg, ffprobe,
// mutagen, AtomicParsley) and a box reader of the tests' own; the small hand-built MP4 files are
// in tests/fakes/hand_built_mp4.h, which the fake encoder plug-in writes too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tags/item_codes.h"
#include "tests/fakes/hand_built_mp4.h"

namespace pw::mp4test {

// Item codes (tags/item_codes.h), as strings.
inline const std::string kGrp = item::kAlbumArtist;
inline const std::string kUrl = item::kUrl;
inline const std::string kCpy = item::kCopyright;
inline const std::string kEnc = item::kEncodedBy;
inline const std::string kCmt = item::kComment;
inline const std::string kNam = item::kTitle;

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> ListFolder(const std::string& folder);

// A new empty folder for the running test, under the build folder.
std::string ScratchFolder();
// The folder of the ffmpeg-made fixtures, made on first use.
std::string FixtureFolder();
// Copies a fixture into the scratch folder and returns the copy's path.
std::string CopyFixture(const std::string& name, const std::string& folder);

// Runs a shell command, at most two minutes; the exit status and standard output.
struct RunResult {
  int status = -1;
  std::string out;
};
RunResult Run(const std::string& command);
std::string Quote(const std::string& path);

// The MD5 of the decoded audio (ffmpeg), or "" when it does not decode.
std::string DecodedAudioHash(const std::string& path);
// Item code (Latin-1 bytes) to its values (UTF-8), as mutagen reads them. Empty map on failure;
// *ok tells.
std::multimap<std::string, std::string> MutagenItems(const std::string& path, bool* ok);
// Item code (its UTF-8 spelling, "©cmt") to value, as AtomicParsley prints them.
std::multimap<std::string, std::string> AtomicParsleyItems(const std::string& path, bool* ok);

// A box as the tests read it.
struct BoxRef {
  std::string type;
  std::uint64_t offset = 0;  // of the header
  std::uint64_t size = 0;
  std::uint64_t body = 0;  // offset of the first byte after the header (and meta's 4 bytes)
  std::uint64_t end() const { return offset + size; }
};
// The boxes between begin and end; stops at the first one that does not fit.
std::vector<BoxRef> BoxesIn(const Bytes& file, std::uint64_t begin, std::uint64_t end);
std::vector<BoxRef> TopLevel(const Bytes& file);
std::vector<std::string> TopLevelTypes(const Bytes& file);
std::vector<BoxRef> Children(const Bytes& file, const BoxRef& parent);
// Each box along a path such as "moov/udta/meta/ilst", first match at each step; false when
// one is missing.
bool FindPath(const Bytes& file, const std::string& path, BoxRef* box);
std::vector<std::string> ChildTypes(const Bytes& file, const std::string& path);
Bytes BoxBytes(const Bytes& file, const BoxRef& box);
// Every chunk offset of every track, in table order.
std::vector<std::uint64_t> ChunkOffsets(const Bytes& file);
// The 8 bytes at each chunk offset (fewer where the box holding the chunk ends sooner).
std::vector<Bytes> BytesAtChunks(const Bytes& file);
// Whether every chunk offset still points at the same bytes.
::testing::AssertionResult SameBytesAtChunks(const Bytes& before, const Bytes& after);
// The movie box with every chunk offset set to zero.
Bytes MovieWithoutChunkOffsets(const Bytes& file);
// Each item of the list: its code and its first data box's bytes (header included).
std::vector<std::pair<std::string, Bytes>> Items(const Bytes& file);

}  // namespace pw::mp4test
