// Close and Optimize when a write, flush, rename (or any other call that changes the disk) fails,
// for every such call of a real run: once (the call fails, the next ones work) and as a crash
// (that call and every later one have no effect, as when the power goes).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mp4/editor.h"
#include "platform/files.h"
#include "tests/unit/mp4_support.h"

namespace pw::mp4test {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Eq;

enum class Fault { kNone, kOnce, kCrash };

// The real files, with the n-th call that changes the disk made to fail.
class FaultyFiles final : public files::FileApi {
 public:
  FaultyFiles(Fault fault, int failAt) : fault_(fault), failAt_(failAt) {}
  int changes() const { return changes_; }

  files::FileHandle OpenExisting(const char* path, bool writable) override {
    return real_.OpenExisting(path, writable);
  }
  files::FileHandle CreateNew(const char* path) override {
    return Fails() ? files::kNoFile : real_.CreateNew(path);
  }
  bool ReadAt(files::FileHandle f, std::uint64_t at, void* b, std::size_t n) override {
    return real_.ReadAt(f, at, b, n);
  }
  bool WriteAt(files::FileHandle f, std::uint64_t at, const void* b, std::size_t n) override {
    return !Fails() && real_.WriteAt(f, at, b, n);
  }
  bool Size(files::FileHandle f, std::uint64_t* size) override { return real_.Size(f, size); }
  bool Truncate(files::FileHandle f, std::uint64_t size) override {
    return !Fails() && real_.Truncate(f, size);
  }
  bool Flush(files::FileHandle f) override { return !Fails() && real_.Flush(f); }
  void Close(files::FileHandle f) override { real_.Close(f); }
  bool Replace(const char* source, const char* target) override {
    return !Fails() && real_.Replace(source, target);
  }
  bool GetAttributes(const char* path, std::uint32_t* a) override {
    return real_.GetAttributes(path, a);
  }
  bool SetAttributes(const char* path, std::uint32_t a) override {
    return !Fails() && real_.SetAttributes(path, a);
  }
  bool Remove(const char* path) override { return !Fails() && real_.Remove(path); }

 private:
  bool Fails() {
    ++changes_;
    if (crashed_) return true;
    if (fault_ == Fault::kNone || changes_ != failAt_) return false;
    crashed_ = fault_ == Fault::kCrash;
    return true;
  }

  files::FileApi& real_ = files::System();
  Fault fault_;
  int failAt_;
  int changes_ = 0;
  bool crashed_ = false;
};

const std::vector<std::pair<std::string, std::string>> kItems = {{"\xA9grp", "Album Artist"},
                                                                 {"\xA9url", "http://example.org/"},
                                                                 {"\xA9"
                                                                  "cpy",
                                                                  "(c) 2001"},
                                                                 {"\xA9"
                                                                  "enc",
                                                                  "pipewright"},
                                                                 {"\xA9"
                                                                  "cmt",
                                                                  "a comment"}};

// Runs the five items and Close through fs; Close's result.
bool TagThrough(const std::string& path, files::FileApi& fs) {
  mp4::Handle file = mp4::Modify(path.c_str(), fs);
  EXPECT_NE(file, mp4::kInvalidHandle);
  if (file == mp4::kInvalidHandle) return false;
  for (const auto& [code, value] : kItems)
    mp4::SetItem(file, code.data(), value.data(), value.size());
  return mp4::Close(file);
}

Bytes FirstMovie(const Bytes& file) {
  for (const BoxRef& box : TopLevel(file)) {
    if (box.type == "moov") return BoxBytes(file, box);
  }
  return "";
}

class Mp4Faults : public ::testing::TestWithParam<const char*> {};

TEST_P(Mp4Faults, CloseAlwaysLeavesACompleteFirstMovieBoxOldOrNew) {
  std::string folder = ScratchFolder();
  std::string path = CopyFixture(GetParam(), folder);
  const Bytes original = ReadFile(path);
  FaultyFiles counting(Fault::kNone, 0);
  ASSERT_TRUE(TagThrough(path, counting));
  const Bytes tagged = ReadFile(path);
  const Bytes oldMovie = FirstMovie(original);
  const Bytes newMovie =
      TopLevel(tagged).back().type == "moov" ? BoxBytes(tagged, TopLevel(tagged).back()) : Bytes();
  ASSERT_FALSE(newMovie.empty());
  ASSERT_GE(counting.changes(), 3);  // the movie box, its flush, the free conversion at least

  for (Fault fault : {Fault::kOnce, Fault::kCrash}) {
    for (int n = 1; n <= counting.changes(); ++n) {
      SCOPED_TRACE((fault == Fault::kOnce ? "call failing: " : "crash at call: ") +
                   std::to_string(n));
      WriteFile(path, original);
      FaultyFiles faulty(fault, n);
      bool closed = TagThrough(path, faulty);
      Bytes after = ReadFile(path);
      EXPECT_THAT(FirstMovie(after), AnyOf(Eq(oldMovie), Eq(newMovie)));
      if (closed) EXPECT_EQ(after, tagged);
      EXPECT_TRUE(SameBytesAtChunks(original, after));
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
  FaultyFiles counting(Fault::kNone, 0);
  ASSERT_TRUE(mp4::Optimize(path.c_str(), counting));
  const Bytes optimized = ReadFile(path);
  ASSERT_THAT(TopLevelTypes(optimized), ElementsAre("ftyp", "moov", "mdat"));
  ASSERT_GE(counting.changes(), 5);  // create, writes, flush, attributes, rename

  for (Fault fault : {Fault::kOnce, Fault::kCrash}) {
    for (int n = 1; n <= counting.changes(); ++n) {
      SCOPED_TRACE((fault == Fault::kOnce ? "call failing: " : "crash at call: ") +
                   std::to_string(n));
      for (const std::string& name : ListFolder(folder)) std::remove((folder + "/" + name).c_str());
      WriteFile(path, closed);
      FaultyFiles faulty(fault, n);
      bool done = mp4::Optimize(path.c_str(), faulty);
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
                         ::testing::Values("aac_tail_tags.m4a", "alac_fast_tags.m4a"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace pw::mp4test
