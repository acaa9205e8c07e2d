// The editor on files that real writers made (tests/fixtures/mp4/make_writer_files.sh lists them
// and what the editor must do with each): a file it tags comes out of Close and of Optimize with
// every chunk, item extent and auxiliary information offset pointing at the bytes it pointed at
// (the judge of mp4_judge.h), its movie box just before its media, and everything ffmpeg,
// libheif and libavif decode from it as before (tests/fixtures/mp4/decoded.py); a file it
// refuses stays byte for byte. The files are shared out among a few tests that run side by side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "mp4/editor.h"
#include "tests/unit/mp4_support.h"

namespace pw::mp4test {
namespace {

using ::testing::ElementsAre;

constexpr int kShares = 8;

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

// What one reader sees of a file (tests/fixtures/mp4/readers.py).
struct ReaderView {
  std::multimap<std::string, std::string> tags;
  std::vector<std::string> streams;
  std::string duration;
  std::string error;
};
using ReaderViews = std::map<std::string, ReaderView>;

ReaderViews Readers(const std::string& path, const std::string& key) {
  ReaderViews views;
  const std::string out = Run("/usr/bin/python3 " + Quote(PW_MP4_FIXTURE_DIR "/readers.py") + " " +
                              Quote(path) + " " + Quote(key))
                              .out;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      std::size_t tab = line.find('\t', at);
      if (tab == std::string::npos) break;
      parts.push_back(line.substr(at, tab - at));
      at = tab + 1;
    }
    if (parts.size() != 3) continue;
    ReaderView& view = views[parts[0]];
    const std::string value = line.substr(at);
    if (parts[1] == "tag") view.tags.emplace(parts[2], value);
    if (parts[1] == "stream") view.streams.push_back(parts[2] + " " + value);
    if (parts[1] == "duration") view.duration = value;
    if (parts[1] == "error") view.error = value;
    (void)view;
  }
  return views;
}

// The values the step gives the five items, and the name each reader shows each under (none:
// the reader does not show that item at all; mkvmerge shows no tags).
const std::vector<std::pair<std::string, std::string>> kFive = {{kGrp, "Album Artist"},
                                                                {kUrl, "http://example.org/"},
                                                                {kCpy, "(c) 2001"},
                                                                {kEnc, "pipewright"},
                                                                {kCmt, "Caf\xC3\xA9"}};
const std::map<std::string, std::vector<std::string>> kNames = {
    {"ffprobe", {"grouping", "URL", "copyright", "encoder", "comment"}},
    {"mutagen", {"\302\251grp", "\302\251url", "\302\251cpy", "\302\251enc", "\302\251cmt"}},
    {"AtomicParsley", {"\302\251grp", "\302\251url", "\302\251cpy", "\302\251enc", "\302\251cmt"}},
    {"exiftool",
     {"ItemList:Grouping", "ItemList:UserData_url", "ItemList:Copyright", "ItemList:EncodedBy",
      "ItemList:Comment"}},
    {"TagLib", {"Grouping", "\302\251url", "\302\251cpy", "Encoded-by", "Comment"}},
    {"MediaInfo", {"Grouping", "Track/Url", "Copyright", "Encoded_Application", "Comment"}},
    {"GStreamer", {"grouping", "", "copyright", "encoder", "comment"}},
    {"mkvmerge", {"", "", "", "", ""}},
};

// Each reader sees the five items under its own names with their values, every item it saw
// before (one that bears a name of the five shows the new value), the same streams and the same
// length. MediaInfo joins the values of items it shows under one name with " / " (ffmpeg's
// "\251too" and "\251enc" are both its Encoded_Application): the value given must be one of
// them. What a reader genuinely cannot show is allowed where it happens: ffprobe merges the
// iTunes-style items and QuickTime's keyed ones into one list by name, and a keyed "encoder"
// (ffmpeg writes one) is read after the iTunes-style list, so ffprobe shows it in place of
// "\251enc"; GStreamer reads the QuickTime strings of udta ("\251swr", "\251des", as ffmpeg's
// mov and VLC write them) only while udta holds no iTunes-style meta.
void ExpectReadersSeeTheItems(const Bytes& file, const ReaderViews& before,
                              const ReaderViews& after, bool hadItemList) {
  ASSERT_EQ(before.size(), kNames.size()) << "a reader is missing";
  // The items ffprobe reads after the iTunes-style list, by the name it gives them, with their
  // values: keyed ones and QuickTime's strings in udta, as exiftool shows them ("\251swr" is
  // its SoftwareVersion and ffprobe's encoder).
  std::multimap<std::string, std::string> readLater;
  for (const auto& [name, value] : before.at("exiftool").tags) {
    for (const std::string group : {"Keys:", "UserData:"}) {
      if (name.rfind(group, 0) != 0) continue;
      std::string lower = name.substr(group.size());
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      readLater.emplace(lower == "softwareversion" ? "encoder" : lower, value);
    }
  }
  const bool threeGpp = file.substr(8, 3) == "3gp" || file.substr(8, 3) == "3g2";
  const bool avifBrand = file.substr(8, 4) == "avif";
  for (const auto& [reader, names] : kNames) {
    SCOPED_TRACE(reader);
    const ReaderView& was = before.at(reader);
    const ReaderView& is = after.at(reader);
    if (!was.error.empty()) {
      EXPECT_EQ(is.error, was.error) << "it could not read the file before; now it says so again";
      continue;
    }
    EXPECT_EQ(is.error, "");
    EXPECT_EQ(is.streams, was.streams);
    EXPECT_EQ(is.duration, was.duration);
    std::map<std::string, std::string> expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!names[i].empty()) expected[names[i]] = kFive[i].second;
    }
    if (reader == "MediaInfo") expected["Title/Url"] = expected["Track/Url"];
    // AtomicParsley shows a 3GPP file's own asset boxes, not its iTunes-style items; ffprobe reads
    // a file of the major brand "avif" as an image, without the movie's items.
    if ((reader == "AtomicParsley" && threeGpp) || (reader == "ffprobe" && avifBrand)) {
      expected.clear();
    }
    auto shadowed = [&](const std::string& name, const std::string& value) {
      if (reader != "ffprobe") return false;
      auto range = readLater.equal_range(name);
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == value) return true;
      }
      return false;
    };
    for (const auto& [name, value] : expected) {
      EXPECT_EQ(is.tags.count(name), 1u) << name;
      auto found = is.tags.find(name);
      if (found == is.tags.end() || shadowed(name, found->second)) continue;
      if (reader == "MediaInfo") {
        const std::string joined = " / " + found->second + " / ";
        EXPECT_NE(joined.find(" / " + value + " / "), std::string::npos) << name;
      } else {
        EXPECT_EQ(found->second, value) << name;
      }
    }
    if (reader == "GStreamer" && !hadItemList) continue;
    for (const auto& [name, value] : was.tags) {
      if (expected.count(name) != 0) continue;
      // mutagen and TagLib read only the first meta of udta and know no keyed metadata: before,
      // they showed a keyed list's items as items without a name.
      if ((reader == "mutagen" || reader == "TagLib") && (name.empty() || name[0] == '\0')) {
        continue;
      }
      if (reader == "ffprobe" && readLater.count(name) != 0) {
        auto found = is.tags.find(name);
        if (found != is.tags.end() && shadowed(name, found->second)) continue;
      }
      EXPECT_EQ(is.tags.count(name), was.tags.count(name)) << name;
      auto range = is.tags.equal_range(name);
      bool same = false;
      for (auto it = range.first; it != range.second; ++it) same = same || it->second == value;
      EXPECT_TRUE(same) << name << " was \"" << value << "\"";
    }
  }
}

// The user data the step must keep, in a form to compare before and after: in the movie's udta
// every box but the iTunes-style meta byte for byte and in order (QuickTime's own strings,
// chapters), keyed metadata with its keyed items byte for byte (an iTunes item that a tagger put
// among them may move to the iTunes-style list), the iTunes-style meta's handler with its other
// fields and its length (a nameless one stays nameless) and its items other than the five, byte
// for byte (sorted: the moved ones join them); every track's own udta.
struct UserData {
  std::vector<std::string> boxes;
  std::vector<std::string> items;
  std::string handler;  // empty without an iTunes-style meta
};

bool IsOneOfTheFive(const std::string& type) {
  for (const auto& [code, value] : kFive) {
    if (type == code) return true;
  }
  return false;
}

UserData KeptUserData(const Bytes& file) {
  UserData kept;
  BoxRef moov;
  if (!FindPath(file, "moov", &moov)) return kept;
  for (const BoxRef& child : Children(file, moov)) {
    if (child.type == "trak") {
      for (const BoxRef& part : Children(file, child)) {
        if (part.type == "udta") kept.boxes.push_back("trak udta " + BoxBytes(file, part));
      }
    }
    if (child.type != "udta") continue;
    bool iTunes = true;  // the first meta that is not keyed
    for (const BoxRef& part : Children(file, child)) {
      const Bytes bytes = BoxBytes(file, part);
      const bool keyed = part.type == "meta" && bytes.substr(28, 4) == "mdta";
      if (part.type != "meta" || (!keyed && !iTunes)) {
        kept.boxes.push_back("udta " + bytes);
        continue;
      }
      iTunes = iTunes && keyed;
      for (const BoxRef& box : Children(file, part)) {
        Bytes inner = BoxBytes(file, box);
        if (box.type == "hdlr" && !keyed) {
          kept.handler = inner.size() >= 32 ? inner.substr(0, 16) + inner.substr(32) : inner;
        } else if (box.type == "ilst") {
          for (const BoxRef& item : Children(file, box)) {
            if (keyed && item.type[0] == '\0') {
              kept.boxes.push_back("keyed item " + BoxBytes(file, item));
            } else if (!IsOneOfTheFive(item.type)) {
              kept.items.push_back(BoxBytes(file, item));
            }
          }
        } else if (box.type != "free" || keyed) {
          kept.boxes.push_back((keyed ? "keyed " : "") + box.type + " " + inner);
        }
      }
    }
  }
  std::sort(kept.items.begin(), kept.items.end());
  return kept;
}

void ExpectUserDataKept(const Bytes& before, const Bytes& after) {
  const UserData was = KeptUserData(before);
  const UserData is = KeptUserData(after);
  EXPECT_EQ(is.boxes, was.boxes);
  EXPECT_EQ(is.items, was.items);
  if (!was.handler.empty()) EXPECT_EQ(is.handler, was.handler) << "the handler's other fields";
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

  const ReaderViews readBefore = Readers(path, key);
  mp4::Handle file = mp4::Modify(path.c_str());
  ASSERT_NE(file, mp4::kInvalidHandle) << "refused";
  const auto& items = kFive;
  for (const auto& [code, value] : items) {
    EXPECT_TRUE(mp4::SetItem(file, code.data(), value.data(), value.size()));
  }
  ASSERT_TRUE(mp4::Close(file));
  EXPECT_TRUE(SameBytesAtOffsets(before, ReadFile(path))) << "after Close";

  ASSERT_TRUE(mp4::Optimize(path.c_str()));
  const Bytes after = ReadFile(path);
  EXPECT_TRUE(SameBytesAtOffsets(before, after)) << "after Optimize";
  EXPECT_EQ(Decoded(path, key), decoded);
  // The movie box ahead of the media: where it was when it was there already, else just before
  // the media; the other boxes in their order.
  const std::vector<std::string> types = TopLevelTypes(after);
  auto movie = std::find(types.begin(), types.end(), "moov");
  ASSERT_NE(movie, types.end());
  ASSERT_NE(movie + 1, types.end());
  const std::vector<std::string> typesBefore = TopLevelTypes(before);
  const auto movieBefore = std::find(typesBefore.begin(), typesBefore.end(), "moov");
  const bool wasAhead = std::find(typesBefore.begin(), movieBefore, "mdat") == movieBefore;
  if (wasAhead) {
    std::vector<std::string> order;
    for (const std::string& type : typesBefore) {
      if (type != "free" && type != "skip") order.push_back(type);
    }
    EXPECT_EQ(std::vector<std::string>(types), order) << "the movie box was ahead of the media";
  } else {
    EXPECT_THAT(movie[1] == "wide" ? movie[2] : movie[1], "mdat");
  }
  std::vector<std::string> kept = Kept(before);
  auto ftyp = std::find(kept.begin(), kept.end(), "ftyp");
  if (ftyp != kept.end()) std::rotate(kept.begin(), ftyp, ftyp + 1);
  EXPECT_EQ(Kept(after), kept);
  ExpectUserDataKept(before, after);
  ExpectReadersSeeTheItems(before, readBefore, Readers(path, key),
                           !KeptUserData(before).handler.empty());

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
