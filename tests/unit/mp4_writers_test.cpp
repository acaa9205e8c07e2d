// The editor on files that real writers made (tests/fixtures/mp4/make_writer_files.sh lists them
// and what the editor must do with each): a file it tags comes out of Close and of Optimize with
// every chunk, item extent and auxiliary information offset pointing at the bytes it pointed at
// (the judge of mp4_judge.h), its movie box just before its media, and everything ffmpeg,
// libheif and libavif decode from it as before (tests/fixtures/mp4/decoded.py); a file it
// refuses stays byte for byte. The files are shared out among a few tests that run side by side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mp4/editor.h"
#include "tests/unit/mp4_support.h"

namespace pw::mp4test {
namespace {

using ::testing::ElementsAre;

constexpr int kShares = 4;

struct WriterFile {
  std::string name;
  bool tagged = false;  // "tag"; otherwise "refuse"
  std::string key;      // decrypts it; "-" for none
  std::string writer;
};

std::vector<WriterFile> WriterFiles() {
  std::vector<WriterFile> files;
  std::ifstream list(WriterFolder() + "/writers.txt");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream words(line);
    WriterFile file;
    std::string outcome;
    words >> file.name >> outcome >> file.key;
    std::getline(words >> std::ws, file.writer);
    file.tagged = outcome == "tag";
    files.push_back(file);
  }
  return files;
}

std::string Decoded(const std::string& path, const std::string& key) {
  return Run("/usr/bin/python3 " + Quote(PW_MP4_FIXTURE_DIR "/decoded.py") + " " + Quote(path) +
             " " + Quote(key))
      .out;
}

// The top-level types without the ones Optimize drops or moves.
std::vector<std::string> Kept(const Bytes& file) {
  std::vector<std::string> kept;
  for (const std::string& type : TopLevelTypes(file)) {
    if (type != "free" && type != "skip" && type != "moov") kept.push_back(type);
  }
  return kept;
}

void ExpectRefused(const std::string& folder, const std::string& path) {
  const Bytes before = ReadFile(path);
  EXPECT_EQ(mp4::Modify(path.c_str()), mp4::kInvalidHandle);
  EXPECT_FALSE(mp4::Optimize(path.c_str()));
  EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
  EXPECT_EQ(ListFolder(folder).size(), 1u) << "a file was left behind";
}

void ExpectTagged(const std::string& folder, const std::string& path, const std::string& key) {
  const Bytes before = ReadFile(path);
  const std::string decoded = Decoded(path, key);
  ASSERT_EQ(decoded.rfind("ffmpeg opens", 0), 0u) << decoded;
  ASSERT_FALSE(BytesAtOffsets(before).empty());

  mp4::Handle file = mp4::Modify(path.c_str());
  ASSERT_NE(file, mp4::kInvalidHandle) << "refused";
  const std::vector<std::pair<std::string, std::string>> items = {{kGrp, "Album Artist"},
                                                                  {kUrl, "http://example.org/"},
                                                                  {kCpy, "(c) 2001"},
                                                                  {kEnc, "pipewright"},
                                                                  {kCmt, "Caf\xC3\xA9"}};
  for (const auto& [code, value] : items) {
    EXPECT_TRUE(mp4::SetItem(file, code.data(), value.data(), value.size()));
  }
  ASSERT_TRUE(mp4::Close(file));
  EXPECT_TRUE(SameBytesAtOffsets(before, ReadFile(path))) << "after Close";

  ASSERT_TRUE(mp4::Optimize(path.c_str()));
  const Bytes after = ReadFile(path);
  EXPECT_TRUE(SameBytesAtOffsets(before, after)) << "after Optimize";
  EXPECT_EQ(Decoded(path, key), decoded);
  // The movie box just before the media; the other boxes in their order.
  const std::vector<std::string> types = TopLevelTypes(after);
  auto movie = std::find(types.begin(), types.end(), "moov");
  ASSERT_NE(movie, types.end());
  ASSERT_NE(movie + 1, types.end());
  EXPECT_THAT(movie[1] == "wide" ? movie[2] : movie[1], "mdat");
  std::vector<std::string> kept = Kept(before);
  auto ftyp = std::find(kept.begin(), kept.end(), "ftyp");
  if (ftyp != kept.end()) std::rotate(kept.begin(), ftyp, ftyp + 1);
  EXPECT_EQ(Kept(after), kept);

  bool read = false;
  auto tags = MutagenItems(path, &read);
  EXPECT_TRUE(read) << "mutagen cannot read the file";
  for (const auto& [code, value] : items) {
    EXPECT_EQ(tags.count(code), 1u) << code;
  }
  mp4::Handle again = mp4::Modify(path.c_str());
  EXPECT_NE(again, mp4::kInvalidHandle) << "the editor refuses what it wrote";
  if (again != mp4::kInvalidHandle) mp4::Close(again);
  EXPECT_EQ(ListFolder(folder).size(), 1u) << "a file was left behind";
}

class Mp4WriterFiles : public ::testing::TestWithParam<int> {};

TEST_P(Mp4WriterFiles, TaggedWithEveryOffsetAndStreamIntactOrRefusedByteForByte) {
  const std::vector<WriterFile> files = WriterFiles();
  ASSERT_GE(files.size(), 30u);
  for (std::size_t i = GetParam(); i < files.size(); i += kShares) {
    const WriterFile& w = files[i];
    SCOPED_TRACE(w.name + " (" + w.writer + "): " + (w.tagged ? "tag" : "refuse"));
    const std::string folder = ScratchFolder() + "/" + std::to_string(i);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + w.name;
    std::filesystem::copy_file(WriterFolder() + "/" + w.name, path);
    if (w.tagged) {
      ExpectTagged(folder, path, w.key);
    } else {
      ExpectRefused(folder, path);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Share, Mp4WriterFiles, ::testing::Range(0, kShares));

}  // namespace
}  // namespace pw::mp4test
