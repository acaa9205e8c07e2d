// Shared by the MP4 editor's tests: files and folders, the outside tools (ffmpeg, ffprobe,
// mutagen, AtomicParsley); the tests' own box reader and the judge of the offsets are in
// tests/fakes/mp4_judge.h, the small hand-built MP4 files in tests/fakes/hand_built_mp4.h, which
// the fake encoder plug-in writes too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mp4/editor.h"
#include "tags/mp4_extra_tags.h"
#include "tests/fakes/hand_built_mp4.h"
#include "tests/fakes/mp4_judge.h"
#include "wire/item_codes.h"

namespace pw::mp4test {

// Item codes (tests/plugin_item_codes.h), as strings.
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

// Holds a file open and locked, as a running rewrite holds its new file: the editor's removal of
// stale new files (files::FileApi::RemoveUnheld) must leave it.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  int fd_;
};

// A new empty folder for the running test, under the build folder.
std::string ScratchFolder();
// The folder of the ffmpeg-made fixtures, made on first use.
std::string FixtureFolder();
// The folder of the real writers' files and their list, writers.txt, made on first use
// (tests/fixtures/mp4/make_writer_files.sh).
std::string WriterFolder();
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

// Any reason the editor names (for FailedFor): not kNone, not kUnnamed.
constexpr mp4::Reason kAnyReason = mp4::Reason::kNone;

// A failure as the editor names it (mp4::Outcome): its reason is `reason` (kAnyReason: any
// named one), and it concerns a box of type `box` (empty: any box, or none).
::testing::AssertionResult FailedFor(const mp4::Outcome& outcome, mp4::Reason reason,
                                     const std::string& box = "");

// The tag step as RunBridge takes it: the five extra items, then, once the file opened, the
// rewrite with the movie box first.
ExtraItems TagStep(const TagStore& tags, const std::string& path);

// Whether every absolute offset still points at the same bytes (the judge of mp4_judge.h).
::testing::AssertionResult SameBytesAtOffsets(const Bytes& before, const Bytes& after);

}  // namespace pw::mp4test

namespace pw::mp4 {
// gtest prints a reason in the editor's words.
void PrintTo(Reason reason, std::ostream* out);
}  // namespace pw::mp4
