// Close and Optimize when a write, flush, rename (or any other call that changes the disk) fails,
// for every such call of a real run: once (the call fails, the next ones work) and as a crash
// (that call and every later one have no effect, as when the power goes).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mp4/editor.h"
#include "platform/files.h"
#include "tests/fakes/fake_files.h"
#include "tests/unit/mp4_support.h"

namespace pw::mp4test {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Eq;

using Fault = fake::Files::Fault;

// What the failing call reports as the system's error: a full disk.
constexpr std::uint32_t kDiskFull = 112;

// The real files, with the n-th call that changes the disk made to fail (with kDiskFull) and
// writes held back as a disk cache holds them (tests/fakes/fake_files.h).
fake::Files FaultyFiles(Fault fault, int failAt, int survivors = -1) {
  fake::Files files(fake::Files::Store::kDisk);
  files.holdWrites = true;
  files.faultError = kDiskFull;
  files.FailAt(fault, failAt, survivors);
  return files;
}

// A call that failed for the failing file call: a reason named, with the system's error.
void ExpectFileCallFailure(const mp4::Outcome& outcome) {
  ASSERT_NE(outcome.reason, mp4::Reason::kNone);
  EXPECT_NE(outcome.reason, mp4::Reason::kUnnamed);
  EXPECT_EQ(outcome.error, kDiskFull) << mp4::ReasonText(outcome.reason);
}

const std::vector<std::pair<std::string, std::string>> kItems = {{kGrp, "Album Artist"},
                                                                 {kUrl, "http://example.org/"},
                                                                 {kCpy, "(c) 2001"},
                                                                 {kEnc, "pipewright"},
                                                                 {kCmt, "a comment"}};

// A call failing once; a crash at which every held write lands; crashes at which only the last
// two, the last one or none of the held writes land.
const std::vector<std::pair<Fault, int>> kFaults = {{Fault::kOnce, -1},
                                                    {Fault::kCrash, -1},
                                                    {Fault::kCrash, 2},
                                                    {Fault::kCrash, 1},
                                                    {Fault::kCrash, 0}};

std::string Describe(Fault fault, int survivors, int n) {
  if (fault == Fault::kOnce) return "call " + std::to_string(n) + " fails";
  return "crash at call " + std::to_string(n) + ", " +
         (survivors < 0 ? std::string("all") : std::to_string(survivors)) +
         " unflushed writes landing";
}

// Runs the five items and Close through fs; Close's result and, when it failed, why.
bool TagThrough(const std::string& path, files::FileApi& fs, mp4::Outcome* outcome = nullptr) {
  mp4::Handle file = mp4::Modify(path.c_str(), fs);
  EXPECT_NE(file, mp4::kInvalidHandle);
  if (file == mp4::kInvalidHandle) return false;
  for (const auto& [code, value] : kItems)
    mp4::SetItem(file, code.data(), value.data(), value.size());
  return mp4::Close(file, outcome);
}

class Mp4Faults : public ::testing::TestWithParam<const char*> {};

TEST_P(Mp4Faults, CloseAlwaysLeavesACompleteFirstMovieBoxOldOrNew) {
  std::string folder = ScratchFolder();
  std::string path = CopyFixture(GetParam(), folder);
  const Bytes original = ReadFile(path);
  fake::Files counting = FaultyFiles(Fault::kNone, 0);
  ASSERT_TRUE(TagThrough(path, counting));
  const Bytes tagged = ReadFile(path);
  const Bytes oldMovie = FirstMovie(original);
  const Bytes newMovie =
      TopLevel(tagged).back().type == "moov" ? BoxBytes(tagged, TopLevel(tagged).back()) : Bytes();
  ASSERT_FALSE(newMovie.empty());
  ASSERT_GE(counting.changes(), 3);  // the movie box, its flush, the free conversion at least

  for (auto [fault, survivors] : kFaults) {
    for (int n = 1; n <= counting.changes(); ++n) {
      SCOPED_TRACE(Describe(fault, survivors, n));
      WriteFile(path, original);
      fake::Files faulty = FaultyFiles(fault, n, survivors);
      mp4::Outcome outcome;
      bool closed = TagThrough(path, faulty, &outcome);
      if (!closed) ExpectFileCallFailure(outcome);
      faulty.Settle();
      Bytes after = ReadFile(path);
      EXPECT_THAT(FirstMovie(after), AnyOf(Eq(oldMovie), Eq(newMovie)));
      if (closed) {
        EXPECT_EQ(after, tagged);
      }
      EXPECT_TRUE(SameBytesAtOffsets(original, after));
      bool read = false;
      auto items = MutagenItems(path, &read);
      EXPECT_TRUE(read) << "mutagen cannot read the file";
      if (fault == Fault::kOnce && !closed) {
        // A failed last flush may leave the file fully tagged all the same.
        EXPECT_TRUE(after == original || after == original + newMovie || after == tagged)
            << "a failed Close leaves the file as it was, with the new movie box after the old "
               "one, or tagged";
      }
    }
  }
}

TEST_P(Mp4Faults, OptimizeLeavesTheOutputAsCloseLeftItOrFullyOptimized) {
  std::string folder = ScratchFolder();
  std::string path = CopyFixture(GetParam(), folder);
  ASSERT_TRUE(TagThrough(path, files::System()));
  const Bytes closed = ReadFile(path);
  fake::Files counting = FaultyFiles(Fault::kNone, 0);
  ASSERT_TRUE(mp4::Optimize(path.c_str(), counting));
  const Bytes optimized = ReadFile(path);
  ASSERT_THAT(TopLevelTypes(optimized), ElementsAre("ftyp", "moov", "mdat"));
  ASSERT_GE(counting.changes(), 5);  // create, writes, flush, attributes, rename

  for (auto [fault, survivors] : kFaults) {
    for (int n = 1; n <= counting.changes(); ++n) {
      SCOPED_TRACE(Describe(fault, survivors, n));
      for (const std::string& name : ListFolder(folder)) std::remove((folder + "/" + name).c_str());
      WriteFile(path, closed);
      fake::Files faulty = FaultyFiles(fault, n, survivors);
      mp4::Outcome outcome;
      bool done = mp4::Optimize(path.c_str(), faulty, &outcome);
      if (!done) ExpectFileCallFailure(outcome);
      faulty.Settle();
      ASSERT_TRUE(FileExists(path)) << "the output is missing";
      Bytes after = ReadFile(path);
      EXPECT_TRUE(after == closed || after == optimized) << "the output is half-written";
      EXPECT_EQ(done, after == optimized);
      if (fault == Fault::kOnce) {
        EXPECT_THAT(ListFolder(folder), ElementsAre(GetParam())) << "a new file was left behind";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mp4Faults,
                         ::testing::Values("aac_tail_tags.m4a", "alac_fast_tags.m4a",
                                           "aac_tail_cenc.m4a"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace pw::mp4test
