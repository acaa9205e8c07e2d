// The editor on small hand-built files: setting items, the layout Close leaves, what Optimize
// writes, and the files it must refuse untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "mp4/editor.h"
#include "tests/fakes/fake_files.h"
#include "tests/unit/mp4_support.h"

namespace pw::mp4test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Bytes kAppleHandler =
    MakeFullBox("hdlr", 0, U32(0) + "mdir" + "appl" + Bytes(8, '\0') + Bytes(1, '\0'));

std::string Write(const std::string& folder, const Bytes& bytes, const char* name = "a.m4a") {
  std::string path = folder + "/" + name;
  WriteFile(path, bytes);
  return path;
}

// Whether the editor accepts the file (opened and closed again, unchanged).
bool Opens(const std::string& path) {
  mp4::Handle file = mp4::Modify(path.c_str());
  if (file == mp4::kInvalidHandle) return false;
  return mp4::Close(file);
}

// Sets each (code, value) pair and closes.
void SetAndClose(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& items) {
  mp4::Handle file = mp4::Modify(path.c_str());
  ASSERT_NE(file, mp4::kInvalidHandle);
  for (const auto& [code, value] : items) {
    EXPECT_TRUE(mp4::SetItem(file, code.data(), value.data(), value.size()));
  }
  EXPECT_TRUE(mp4::Close(file));
}

Bytes Box(const Bytes& file, const std::string& path) {
  BoxRef box;
  return FindPath(file, path, &box) ? BoxBytes(file, box) : Bytes();
}

// ---------------------------------------------------------------------------------------------
// Setting items

// The first item of the code gets the value in its first data box (version, flags and reserved
// bytes kept); its other data boxes (mutagen's list of values) and every later item of the code
// go, so that no reader shows an old value beside the new one.
TEST(Mp4SetItem, ReplacesTheFirstValueKeepingItsFlagsAndRemovesEveryOtherOfTheCode) {
  std::string folder = ScratchFolder();
  // Flags 0x15 and reserved 0x00010002: both must survive the new value.
  Bytes oldData = MakeBox("data", U32(0x00000015) + U32(0x00010002) + "old comment");
  HandBuilt o;
  o.items = ItemBox(kNam, 1, "Title") + MakeBox(kCmt, oldData + DataBox(1, "old second value")) +
            ItemBox(kGrp, 1, "old group") + ItemBox(kCmt, 1, "a second item") +
            ItemBox(kGrp, 1, "another") + ItemBox(kCmt, 1, "a third item");
  std::string path = Write(folder, BuildFile(o));

  SetAndClose(path, {{kCmt, "new"}, {kGrp, "group"}});

  Bytes after = ReadFile(path);
  BoxRef ilst;
  ASSERT_TRUE(FindPath(after, "moov/udta/meta/ilst", &ilst));
  EXPECT_EQ(BoxBytes(after, ilst),
            MakeBox("ilst",
                    ItemBox(kNam, 1, "Title") +
                        MakeBox(kCmt, MakeBox("data", U32(0x00000015) + U32(0x00010002) + "new")) +
                        ItemBox(kGrp, 1, "group")));
}

TEST(Mp4SetItem, AnEmptyValueGivesASixteenByteDataBox) {
  std::string folder = ScratchFolder();
  std::string path = Write(folder, BuildFile(HandBuilt{}));
  SetAndClose(path, {{kCmt, ""}});
  auto items = Items(ReadFile(path));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, kCmt);
  EXPECT_EQ(items[0].second, DataBox(1, ""));
  EXPECT_EQ(items[0].second.size(), 16u);
}

TEST(Mp4SetItem, WithoutUdtaCreatesUdtaMetaHandlerAndListWithItemsInOrder) {
  std::string folder = ScratchFolder();
  HandBuilt o;
  o.noUdta = true;
  std::string path = Write(folder, BuildFile(o));
  SetAndClose(path, {{kGrp, "g"}, {kUrl, "u"}, {kCpy, "c"}, {kEnc, "e"}, {kCmt, "Caf\xC3\xA9"}});

  Bytes after = ReadFile(path);
  EXPECT_THAT(ChildTypes(after, "moov/udta"), ElementsAre("meta"));
  Bytes meta = Box(after, "moov/udta/meta");
  EXPECT_EQ(meta.substr(8, 4), U32(0)) << "meta is a full box, version 0, flags 0";
  EXPECT_THAT(ChildTypes(after, "moov/udta/meta"), ElementsAre("hdlr", "ilst"));
  EXPECT_EQ(Box(after, "moov/udta/meta/hdlr"), kAppleHandler);
  auto items = Items(after);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], std::make_pair(kGrp, DataBox(1, "g")));
  EXPECT_EQ(items[1], std::make_pair(kUrl, DataBox(1, "u")));
  EXPECT_EQ(items[2], std::make_pair(kCpy, DataBox(1, "c")));
  EXPECT_EQ(items[3], std::make_pair(kEnc, DataBox(1, "e")));
  EXPECT_EQ(items[4], std::make_pair(kCmt, DataBox(1, "Caf\xC3\xA9")));
  // The new udta follows the movie box's other children.
  BoxRef moov;
  ASSERT_TRUE(FindPath(after, "moov", &moov));
  EXPECT_EQ(Children(after, moov).back().type, "udta");
}

// Partial paths: whatever is missing is created after what is there.
TEST(Mp4SetItem, CreatesOnlyTheMissingBoxesAfterTheExistingChildren) {
  struct Case {
    const char* name;
    Bytes udta;  // the movie box's udta as found
    std::vector<std::string> udtaChildren;
    std::vector<std::string> metaChildren;
  };
  const Bytes other = MakeBox("cprt", "x");
  const std::vector<Case> cases = {
      {"udta without meta", MakeBox("udta", other), {"cprt", "meta"}, {"hdlr", "ilst"}},
      {"meta without ilst",
       MakeBox("udta", MakeFullBox("meta", 0, kAppleHandler + MakeBox("free", ""))),
       {"meta"},
       {"hdlr", "free", "ilst"}},
      {"meta without hdlr",
       MakeBox("udta", MakeFullBox("meta", 0, MakeBox("ilst", ""))),
       {"meta"},
       {"hdlr", "ilst"}},
      {"QuickTime udta ending in four zero bytes",
       MakeBox("udta", other + U32(0)),
       {"cprt", "meta"},
       {"hdlr", "ilst"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = ScratchFolder();
    HandBuilt o;
    o.noUdta = true;
    o.extraMovieBoxes = c.udta;
    std::string path = Write(folder, BuildFile(o));
    SetAndClose(path, {{kEnc, "pipewright"}});
    Bytes after = ReadFile(path);
    EXPECT_EQ(ChildTypes(after, "moov/udta"), c.udtaChildren);
    EXPECT_EQ(ChildTypes(after, "moov/udta/meta"), c.metaChildren);
    EXPECT_EQ(Box(after, "moov/udta/meta/hdlr"), kAppleHandler);
    auto items = Items(after);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], std::make_pair(kEnc, DataBox(1, "pipewright")));
  }
}

// A handler with reserved bytes of its own and a name: replacing an item leaves it alone;
// creating one sets its type and reserved bytes, the name staying. A nameless handler (exiftool
// writes 32 bytes) stays nameless.
TEST(Mp4SetItem, TouchesTheHandlerOnlyWhenAnItemIsCreated) {
  const Bytes oddHandler =
      MakeFullBox("hdlr", 0, U32(7) + "mdir" + "abcdefghijkl" + "Handler name" + '\0');
  const Bytes fixedHandler =
      MakeFullBox("hdlr", 0, U32(7) + "mdir" + "appl" + Bytes(8, '\0') + "Handler name" + '\0');
  const Bytes nameless = MakeFullBox("hdlr", 0, U32(0) + "mdir" + Bytes(12, '\0'));
  const Bytes namelessFixed = MakeFullBox("hdlr", 0, U32(0) + "mdir" + "appl" + Bytes(8, '\0'));
  ASSERT_EQ(nameless.size(), 32u);
  struct Case {
    Bytes handler;
    Bytes created;  // the handler once an item was created
  };
  for (const Case& c : {Case{oddHandler, fixedHandler}, Case{nameless, namelessFixed}}) {
    std::string folder = ScratchFolder();
    HandBuilt o;
    o.noUdta = true;
    o.extraMovieBoxes =
        MakeBox("udta", MakeFullBox("meta", 0, c.handler + MakeBox("ilst", ItemBox(kCmt, 1, "a"))));
    std::string path = Write(folder, BuildFile(o));

    SetAndClose(path, {{kCmt, "replaced"}});
    EXPECT_EQ(Box(ReadFile(path), "moov/udta/meta/hdlr"), c.handler);

    SetAndClose(path, {{kUrl, "created"}});
    EXPECT_EQ(Box(ReadFile(path), "moov/udta/meta/hdlr"), c.created);
  }
}

// QuickTime keyed metadata (ffmpeg's -movflags use_metadata_tags; Apple's keys): a meta whose
// handler is "mdta", a "keys" box and an ilst whose item types are 1-based key indexes. It stays
// byte for byte; the items go into an iTunes-style meta of their own, put ahead of it, since
// mutagen, TagLib and GStreamer read only the first meta of udta. iTunes items that exiftool or
// kid3-cli put into the keyed list move into the iTunes-style one with them; an iTunes-style meta
// found after the keyed one moves ahead of it.
TEST(Mp4SetItem, KeyedMetadataStaysAndTheItemsGoIntoAnITunesStyleMetaAheadOfIt) {
  const Bytes keyedHandler = MakeFullBox("hdlr", 0, U32(0) + "mdta" + Bytes(13, '\0'));
  const Bytes keys = MakeFullBox(
      "keys", 0,
      U32(2) + MakeBox("mdta", "com.apple.quicktime.title") + MakeBox("mdta", "my.own.key"));
  const Bytes keyedItems =
      MakeBox(U32(1), DataBox(1, "Keyed title")) + MakeBox(U32(2), DataBox(1, "own value"));
  auto keyed = [&](const Bytes& more) {
    return MakeFullBox("meta", 0,
                       keyedHandler + keys + MakeBox("ilst", keyedItems + more) +
                           MakeBox("free", Bytes(20, '\0')));
  };
  const Bytes iTunes =
      MakeFullBox("meta", 0, kAppleHandler + MakeBox("ilst", ItemBox(kNam, 1, "T")));
  const Bytes chapters = MakeBox("chpl", Bytes(9, '\0'));
  struct Case {
    const char* name;
    Bytes udta;        // its content as found
    Bytes keyedAfter;  // the keyed meta after the step
    Bytes items;       // the iTunes-style list after the step
  };
  const Bytes set = ItemBox(kGrp, 1, "g") + ItemBox(kCmt, 1, "c");
  const std::vector<Case> cases = {
      {"keyed only (ffmpeg)", chapters + keyed(""), keyed(""), set},
      {"iTunes items in the keyed list (exiftool)",
       keyed(ItemBox(kCmt, 1, "old") + ItemBox(kNam, 1, "Title")), keyed(""),
       ItemBox(kCmt, 1, "c") + ItemBox(kNam, 1, "Title") + ItemBox(kGrp, 1, "g")},
      {"an iTunes-style meta after the keyed one", keyed("") + chapters + iTunes, keyed(""),
       ItemBox(kNam, 1, "T") + set},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = ScratchFolder();
    HandBuilt o;
    o.noUdta = true;
    o.extraMovieBoxes = MakeBox("udta", c.udta);
    std::string path = Write(folder, BuildFile(o));
    SetAndClose(path, {{kGrp, "g"}, {kCmt, "c"}});
    Bytes after = ReadFile(path);
    BoxRef udta;
    ASSERT_TRUE(FindPath(after, "moov/udta", &udta));
    std::vector<BoxRef> children = Children(after, udta);
    auto keyedAt = std::find_if(children.begin(), children.end(), [&](const BoxRef& box) {
      return box.type == "meta" && BoxBytes(after, box).substr(28, 4) == "mdta";
    });
    ASSERT_NE(keyedAt, children.end());
    EXPECT_TRUE(BoxBytes(after, *keyedAt) == c.keyedAfter) << "the keyed meta changed";
    EXPECT_EQ(children.front().type == "chpl" ? children[1].type : children.front().type, "meta");
    EXPECT_EQ(Box(after, "moov/udta/meta/hdlr"), kAppleHandler);
    EXPECT_EQ(Box(after, "moov/udta/meta/ilst"), MakeBox("ilst", c.items));
  }
}

TEST(Mp4SetItem, AnItemWithoutDataBoxGetsOne) {
  std::string folder = ScratchFolder();
  HandBuilt o;
  o.items = MakeBox(kCmt, MakeBox("name", "n"));
  std::string path = Write(folder, BuildFile(o));
  SetAndClose(path, {{kCmt, "v"}});
  BoxRef item;
  Bytes after = ReadFile(path);
  ASSERT_TRUE(FindPath(after, "moov/udta/meta/ilst/" + kCmt, &item));
  EXPECT_EQ(BoxBytes(after, item), MakeBox(kCmt, MakeBox("name", "n") + DataBox(1, "v")));
}

// A call that fails changes nothing, the handler included (a handler of another kind here,
// which only a created item rewrites): what a later call changes is all that is written.
TEST(Mp4SetItem, RefusesADataBoxTooShortForItsHeaderAndLeavesTheRestAlone) {
  std::string folder = ScratchFolder();
  const Bytes oddHandler =
      MakeFullBox("hdlr", 0, U32(7) + "mdir" + "abcdefghijkl" + "Handler name" + '\0');
  const Bytes shortData = MakeBox(kCmt, MakeBox("data", "abc"));
  HandBuilt o;
  o.noUdta = true;
  o.extraMovieBoxes = MakeBox(
      "udta",
      MakeFullBox("meta", 0, oddHandler + MakeBox("ilst", shortData + ItemBox(kNam, 1, "T"))));
  std::string path = Write(folder, BuildFile(o));
  Bytes before = ReadFile(path);
  mp4::Handle file = mp4::Modify(path.c_str());
  ASSERT_NE(file, mp4::kInvalidHandle);
  mp4::Outcome outcome;
  EXPECT_FALSE(mp4::SetItem(file, kCmt.data(), "v", 1, &outcome));
  EXPECT_TRUE(FailedFor(outcome, mp4::Reason::kDataBoxTooSmall, "data"));
  BoxRef data;
  ASSERT_TRUE(FindPath(before, "moov/udta/meta/ilst/" + kCmt + "/data", &data));
  EXPECT_EQ(outcome.offset, data.offset);
  EXPECT_TRUE(mp4::Close(file, &outcome));
  EXPECT_EQ(outcome.reason, mp4::Reason::kNone) << "a reason for a call that succeeded";
  EXPECT_TRUE(ReadFile(path) == before) << "the file changed";

  file = mp4::Modify(path.c_str());
  ASSERT_NE(file, mp4::kInvalidHandle);
  EXPECT_FALSE(mp4::SetItem(file, kCmt.data(), "v", 1));
  EXPECT_TRUE(mp4::SetItem(file, kNam.data(), "New title", 9));
  EXPECT_TRUE(mp4::Close(file));
  Bytes after = ReadFile(path);
  EXPECT_EQ(Box(after, "moov/udta/meta/hdlr"), oddHandler);
  auto items = Items(after);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], std::make_pair(kCmt, MakeBox("data", "abc")));
  EXPECT_EQ(items[1], std::make_pair(kNam, DataBox(1, "New title")));
}

// ---------------------------------------------------------------------------------------------
// Close

TEST(Mp4Close, AnUnchangedMovieIsNotWritten) {
  std::string folder = ScratchFolder();
  std::string path = Write(folder, BuildFile(HandBuilt{}));
  Bytes before = ReadFile(path);
  mp4::Handle file = mp4::Modify(path.c_str());
  ASSERT_NE(file, mp4::kInvalidHandle);
  EXPECT_TRUE(mp4::Close(file));
  EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
}

// The new movie box goes after the last box; the old one becomes free space of the same size;
// nothing else moves.
TEST(Mp4Close, AppendsTheNewMovieAndFreesTheOldOne) {
  for (bool movieFirst : {false, true}) {
    SCOPED_TRACE(movieFirst ? "movie first" : "movie last");
    std::string folder = ScratchFolder();
    HandBuilt o;
    o.movieFirst = movieFirst;
    std::string path = Write(folder, BuildFile(o));
    Bytes before = ReadFile(path);
    BoxRef oldMoov;
    ASSERT_TRUE(FindPath(before, "moov", &oldMoov));

    SetAndClose(path, {{kCmt, "c"}});

    Bytes after = ReadFile(path);
    EXPECT_EQ(after.substr(0, before.size()).substr(0, oldMoov.offset + 4),
              before.substr(0, oldMoov.offset + 4));
    EXPECT_EQ(after.substr(oldMoov.offset + 4, 4), "free");
    EXPECT_EQ(after.substr(oldMoov.offset + 8, before.size() - oldMoov.offset - 8),
              before.substr(oldMoov.offset + 8));
    auto top = TopLevel(after);
    ASSERT_EQ(top.back().type, "moov");
    EXPECT_EQ(top.back().offset, before.size());
    EXPECT_TRUE(SameBytesAtOffsets(before, after));
    EXPECT_EQ(Items(after).size(), 1u);
  }
}

TEST(Mp4Close, GivesALastBoxThatRunsToTheEndOfTheFileItsSize) {
  std::string folder = ScratchFolder();
  HandBuilt o;
  o.movieFirst = true;
  Bytes file = BuildFile(o);
  BoxRef mdat;
  ASSERT_TRUE(FindPath(file, "mdat", &mdat));
  file.replace(mdat.offset, 4, U32(0));
  std::string path = Write(folder, file);

  SetAndClose(path, {{kCmt, "c"}});

  Bytes after = ReadFile(path);
  EXPECT_EQ(after.substr(mdat.offset, 4), U32(static_cast<std::uint32_t>(mdat.size)));
  EXPECT_THAT(TopLevelTypes(after), ElementsAre("ftyp", "free", "mdat", "moov"));
  EXPECT_TRUE(SameBytesAtOffsets(file, after));
}

// ---------------------------------------------------------------------------------------------
// Optimize

// The movie box goes just before the first box that holds media data (and the "wide" box that
// is the room for its 64-bit size); the boxes before that keep their order ahead of it.
TEST(Mp4Optimize, PutsTheMovieBeforeTheMediaDropsFreeSpaceAndKeepsEverythingElseInOrder) {
  std::string folder = ScratchFolder();
  HandBuilt o;
  o.beforeMdat = MakeBox("free", "1234") + MakeBox("uuid", Bytes(16, 'u') + "own") +
                 MakeBox("skip", "") + MakeBox("wide", "");
  std::string path = Write(folder, BuildFile(o));
  Bytes original = ReadFile(path);
  SetAndClose(path, {{kCmt, "c"}});

  ASSERT_TRUE(mp4::Optimize(path.c_str()));

  Bytes after = ReadFile(path);
  EXPECT_THAT(TopLevelTypes(after), ElementsAre("ftyp", "uuid", "moov", "wide", "mdat"));
  EXPECT_EQ(Box(after, "uuid"), MakeBox("uuid", Bytes(16, 'u') + "own"));
  EXPECT_TRUE(SameBytesAtOffsets(original, after));
  EXPECT_EQ(Box(after, "moov/trak/udta"), Box(original, "moov/trak/udta"))
      << "a track's own udta stays";
  EXPECT_EQ(Box(after, "moov/trak/mdia/minf/stbl/stsd"),
            Box(original, "moov/trak/mdia/minf/stbl/stsd"));
  EXPECT_EQ(Items(after).size(), 1u);
  EXPECT_THAT(ListFolder(folder), ElementsAre("a.m4a"));
}

TEST(Mp4Optimize, KeepsSixtyFourBitSizesAndTheFilesAttributes) {
  std::string folder = ScratchFolder();
  HandBuilt o;
  Bytes file = BuildFile(o);
  // The same file with its mdat in the 64-bit form: every chunk moves by 8 bytes.
  BoxRef mdat;
  ASSERT_TRUE(FindPath(file, "mdat", &mdat));
  o.beforeMdat = MakeBox("free", "");  // 8 bytes ahead of the mdat, like the larger header
  Bytes shifted = BuildFile(o);
  BoxRef free;
  ASSERT_TRUE(FindPath(shifted, "free", &free));
  Bytes large = MakeLargeBox("mdat", file.substr(mdat.body, mdat.size - 8));
  Bytes built = shifted.substr(0, free.offset) + large + shifted.substr(free.end() + mdat.size);
  std::string path = Write(folder, built);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(Opens(path)) << "hand-built file is valid";

  ASSERT_TRUE(mp4::Optimize(path.c_str()));

  Bytes after = ReadFile(path);
  EXPECT_THAT(TopLevelTypes(after), ElementsAre("ftyp", "moov", "mdat"));
  EXPECT_EQ(Box(after, "mdat"), large);
  EXPECT_TRUE(SameBytesAtOffsets(built, after));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The editor descends only the paths it edits (at most six levels), so nesting of any depth
// elsewhere is never walked: it is carried along as bytes.
TEST(Mp4Optimize, CarriesADeepChainOfBoxesAlongUnread) {
  Bytes chain = MakeBox("name", "innermost");
  for (int i = 0; i < 5000; ++i) chain = MakeBox(i % 2 == 0 ? "trak" : "udta", chain);
  std::string folder = ScratchFolder();
  HandBuilt o;
  o.extraMovieBoxes = MakeBox("trak", chain);
  std::string path = Write(folder, BuildFile(o));
  SetAndClose(path, {{kCmt, "c"}});
  ASSERT_TRUE(mp4::Optimize(path.c_str()));
  Bytes after = ReadFile(path);
  BoxRef moov;
  ASSERT_TRUE(FindPath(after, "moov", &moov));
  auto children = Children(after, moov);
  auto deep = std::find_if(children.begin(), children.end(), [&](const BoxRef& box) {
    return box.type == "trak" && after.substr(box.body + 4, 4) == "udta";
  });
  ASSERT_NE(deep, children.end());
  EXPECT_TRUE(BoxBytes(after, *deep) == MakeBox("trak", chain));
}

TEST(Mp4Optimize, LeavesAFileAlreadyInThatOrderAsItIs) {
  std::string folder = ScratchFolder();
  HandBuilt o;
  o.movieFirst = true;
  std::string path = Write(folder, BuildFile(o));
  Bytes before = ReadFile(path);
  struct stat st1, st2;
  ASSERT_EQ(::stat(path.c_str(), &st1), 0);
  mp4::Outcome outcome;
  ASSERT_TRUE(mp4::Optimize(path.c_str(), files::System(), &outcome));
  EXPECT_TRUE(outcome.unchanged) << "it does not say so";
  ASSERT_EQ(::stat(path.c_str(), &st2), 0);
  EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
  EXPECT_EQ(st1.st_ino, st2.st_ino) << "not rewritten";
  WriteFile(path, BuildFile(HandBuilt{}));  // the movie box last
  ASSERT_TRUE(mp4::Optimize(path.c_str(), files::System(), &outcome));
  EXPECT_FALSE(outcome.unchanged);
  EXPECT_EQ(outcome.reason, mp4::Reason::kNone);
}

// New files that a killed run left under the names the rewrite tries (a kill between the file's
// creation and its delete mark, or between the clearing of the mark and the rename) are removed
// by the next run; a file of such a name that another program holds open is never touched, and
// the rewrite takes the next name. Names of other outputs, and the bare short names that other
// programs may choose too, stay.
TEST(Mp4Optimize, RemovesStaleNewFilesOfAKilledRunButNoFileSomeoneHolds) {
  std::string folder = ScratchFolder();
  std::string path = Write(folder, BuildFile(HandBuilt{}));
  for (const char* name : {".pw0.tmp", ".pw2.tmp", ".pw99.tmp"}) WriteFile(path + name, "stale");
  for (const char* name : {"/~pw0.tmp", "/0", "/b.m4a.pw0.tmp"}) WriteFile(folder + name, "other");
  WriteFile(path + ".pw1.tmp", "someone's file");
  HeldFile held(path + ".pw1.tmp");
  fake::Files fs(fake::Files::Store::kDisk);
  mp4::Outcome outcome;
  ASSERT_TRUE(mp4::Optimize(path.c_str(), fs, &outcome));
  EXPECT_EQ(outcome.staleFilesRemoved, 3);
  EXPECT_EQ(fs.created, path + ".pw0.tmp");
  EXPECT_EQ(ReadFile(path + ".pw1.tmp"), "someone's file");
  EXPECT_THAT(ListFolder(folder),
              ElementsAre("0", "a.m4a", "a.m4a.pw1.tmp", "b.m4a.pw0.tmp", "~pw0.tmp"));
  EXPECT_THAT(TopLevelTypes(ReadFile(path)), ElementsAre("ftyp", "moov", "mdat"));
  // A file already in order is not rewritten, but what a killed run left goes all the same.
  WriteFile(path + ".pw3.tmp", "stale");
  ASSERT_TRUE(mp4::Optimize(path.c_str(), fs, &outcome));
  EXPECT_TRUE(outcome.unchanged);
  EXPECT_EQ(outcome.staleFilesRemoved, 1);
  EXPECT_FALSE(FileExists(path + ".pw3.tmp"));
}

TEST(Mp4Optimize, RefusesAChunkInFreeSpaceThatItWouldDrop) {
  std::string folder = ScratchFolder();
  HandBuilt o;
  Bytes file = BuildFile(o);
  BoxRef mdat;
  ASSERT_TRUE(FindPath(file, "mdat", &mdat));
  file.replace(mdat.offset + 4, 4, "free");
  std::string path = Write(folder, file);
  ASSERT_TRUE(Opens(path));  // can still be tagged
  mp4::Outcome outcome;
  EXPECT_FALSE(mp4::Optimize(path.c_str(), files::System(), &outcome));
  EXPECT_TRUE(FailedFor(outcome, mp4::Reason::kIntoDroppedBox, "stco"));
  EXPECT_TRUE(ReadFile(path) == file) << "the file changed";
  EXPECT_THAT(ListFolder(folder), ElementsAre("a.m4a"));
}

// ---------------------------------------------------------------------------------------------
// Files that are refused

// Refused by Modify and by Optimize, for the reason given (the start of the editor's words).
void ExpectRefusedUnchanged(const std::string& folder, const Bytes& bytes, mp4::Reason reason) {
  std::string path = Write(folder, bytes);
  mp4::Outcome outcome;
  EXPECT_EQ(mp4::Modify(path.c_str(), files::System(), &outcome), mp4::kInvalidHandle);
  EXPECT_TRUE(FailedFor(outcome, reason)) << "Modify";
  EXPECT_FALSE(mp4::Optimize(path.c_str(), files::System(), &outcome));
  EXPECT_TRUE(FailedFor(outcome, reason)) << "Optimize";
  EXPECT_TRUE(ReadFile(path) == bytes) << "the file changed";
  EXPECT_THAT(ListFolder(folder), ElementsAre("a.m4a"));
}

TEST(Mp4Refuse, UntrustedStructuresLeaveTheFileByteForByte) {
  HandBuilt last;
  HandBuilt first;
  first.movieFirst = true;
  const Bytes base = BuildFile(last);
  const Bytes baseFirst = BuildFile(first);
  auto at = [](const Bytes& file, const std::string& path) {
    BoxRef box;
    EXPECT_TRUE(FindPath(file, path, &box)) << path;
    return box;
  };
  // Overwrites 4 bytes at the box's offset plus delta.
  auto patch = [&](Bytes file, const std::string& path, std::uint64_t delta, const Bytes& with) {
    file.replace(at(file, path).offset + delta, with.size(), with);
    return file;
  };
  auto withExtra = [](const Bytes& extra) {
    HandBuilt o;
    o.extraMovieBoxes = extra;
    return BuildFile(o);
  };
  const std::uint32_t moovSize = static_cast<std::uint32_t>(at(base, "moov").size);
  const std::uint64_t firstOffsetAt = at(base, "moov/trak/mdia/minf/stbl/stco").body + 8;

  const mp4::Reason kTopTooSmall = mp4::Reason::kTopLevelBoxBroken;
  const mp4::Reason kTooFewAtTheEnd = mp4::Reason::kEndsShort;
  const mp4::Reason kInsideTooSmall = mp4::Reason::kInnerBoxBroken;
  const mp4::Reason kOutside = mp4::Reason::kOutsideEveryBox;
  const mp4::Reason kFragment = mp4::Reason::kRefusedBox;
  struct Case {
    const char* name;
    Bytes bytes;
    mp4::Reason reason;
  };
  const std::vector<Case> cases = {
      {"empty file", "", mp4::Reason::kNoMovie},
      {"one byte", "\x01", kTooFewAtTheEnd},
      {"a text file", "This is not an MP4 file: just a line of text, named .m4a.\n", kTopTooSmall},
      {"last box runs past the end", patch(base, "moov", 0, U32(moovSize + 1)), kTopTooSmall},
      {"top-level size below its header", patch(base, "mdat", 0, U32(4)), kTopTooSmall},
      {"64-bit size below its header", base + U32(1) + "uuid" + U64(8), kTopTooSmall},
      {"64-bit size far past the end", base + U32(1) + "uuid" + U64(std::uint64_t{1} << 40),
       kTopTooSmall},
      {"bytes after the last box", base + "abc", kTooFewAtTheEnd},
      {"no movie box", patch(base, "moov", 4, "moox"), mp4::Reason::kNoMovie},
      {"two movie boxes", base + base.substr(at(base, "moov").offset), mp4::Reason::kSecondMovie},
      {"a movie fragment", base + MakeBox("moof", MakeFullBox("mfhd", 0, U32(1))), kFragment},
      {"fragmented movie (mvex)", withExtra(MakeBox("mvex", MakeFullBox("trex", 0, U32(1)))),
       kFragment},
      {"child past its parent",
       patch(base, "moov/udta", 0, U32(static_cast<std::uint32_t>(at(base, "moov/udta").size + 8))),
       kInsideTooSmall},
      {"size 0 inside the movie", patch(base, "moov/trak", 0, U32(0)), kInsideTooSmall},
      {"child too small for its header", patch(base, "moov/mvhd", 0, U32(7)), kInsideTooSmall},
      {"chunk table longer than its box",
       patch(base, "moov/trak/mdia/minf/stbl/stco", 12, U32(1000)), mp4::Reason::kTableUnreadable},
      {"chunk offset past the end",
       [&] {
         Bytes b = base;
         b.replace(firstOffsetAt, 4, U32(static_cast<std::uint32_t>(base.size() + 100)));
         return b;
       }(),
       kOutside},
      {"chunk offset at the end",
       [&] {
         Bytes b = base;
         b.replace(firstOffsetAt, 4, U32(static_cast<std::uint32_t>(base.size())));
         return b;
       }(),
       kOutside},
      {"meta too small for version and flags", withExtra(MakeBox("udta", MakeBox("meta", "ab"))),
       mp4::Reason::kMetaTooSmall},
      {"bytes left over inside a track", withExtra(MakeBox("trak", MakeBox("mdia", "junk1"))),
       mp4::Reason::kBytesLeftInBox},
      {"movie first, media cut off", baseFirst.substr(0, at(baseFirst, "mdat").offset), kOutside},
  };
  std::string folder = ScratchFolder();
  ASSERT_TRUE(Opens(Write(folder, base)));
  ASSERT_TRUE(Opens(Write(folder, baseFirst)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedUnchanged(ScratchFolder(), c.bytes, c.reason);
  }
}

TEST(Mp4Refuse, AFileCutAtAnyOffset) {
  for (bool movieFirst : {false, true}) {
    HandBuilt o;
    o.movieFirst = movieFirst;
    const Bytes file = BuildFile(o);
    std::string folder = ScratchFolder();
    ASSERT_TRUE(Opens(Write(folder, file)));
    for (std::size_t cut = 1; cut < file.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + (movieFirst ? ", movie first" : ""));
      ExpectRefusedUnchanged(folder, file.substr(0, cut), kAnyReason);
      if (HasFailure()) return;
    }
  }
}

TEST(Mp4Refuse, AMovieBoxLargerThanAnyRealOne) {
  std::string folder = ScratchFolder();
  std::string path = folder + "/a.m4a";
  const std::uint32_t size = 65u << 20;
  Bytes head = MakeBox("ftyp", "M4A " + U32(0)) + U32(size) + "moov";
  WriteFile(path, head);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() - 8 + size)), 0);
  mp4::Outcome outcome;
  EXPECT_EQ(mp4::Modify(path.c_str(), files::System(), &outcome), mp4::kInvalidHandle);
  EXPECT_TRUE(FailedFor(outcome, mp4::Reason::kBoxTooLarge, "moov"));
  EXPECT_EQ(outcome.offset, head.size() - 8);
  EXPECT_FALSE(mp4::Optimize(path.c_str()));
  EXPECT_EQ(ReadFile(path).substr(0, head.size()), head);
  EXPECT_THAT(ListFolder(folder), ElementsAre("a.m4a"));
}

TEST(Mp4Refuse, APathThatNamesNoFileChangesNothing) {
  std::string folder = ScratchFolder();
  mp4::Outcome outcome;
  for (const std::string& path : {folder + "/missing.m4a", folder, std::string()}) {
    EXPECT_EQ(mp4::Modify(path.c_str(), files::System(), &outcome), mp4::kInvalidHandle) << path;
    EXPECT_TRUE(FailedFor(outcome, mp4::Reason::kCannotOpenForWriting)) << path;
    EXPECT_FALSE(mp4::Optimize(path.c_str(), files::System(), &outcome)) << path;
    EXPECT_TRUE(FailedFor(outcome, mp4::Reason::kCannotOpenForReading)) << path;
  }
  EXPECT_EQ(mp4::Modify(nullptr, files::System(), &outcome), mp4::kInvalidHandle);
  EXPECT_TRUE(FailedFor(outcome, mp4::Reason::kNoPath));
  EXPECT_FALSE(mp4::Optimize(nullptr));
  EXPECT_THAT(ListFolder(folder), IsEmpty());
}

}  // namespace
}  // namespace pw::mp4test
