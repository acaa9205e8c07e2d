// Close and Optimize when a write, flush, rename (or any other call that changes the disk) fails,
// for every such call of a real run: once (the call fails, the next ones work) and as a crash
// (that call and every later one have no effect, as when the power goes).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "mp4/editor.h"
#include "platform/files.h"
#include "tests/unit/mp4_support.h"

namespace pw::mp4test {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Eq;

enum class Fault { kNone, kOnce, kCrash };

// The real files, with the n-th call that changes the disk made to fail. Writes are held back
// as a disk cache would hold them, and reach the file at the next flush of that file (or a
// truncation). A crash lets only the `survivors` most recent held writes reach the disk (all of
// them when negative), so a write that was never flushed may be lost while a later one lands.
class FaultyFiles final : public files::FileApi {
 public:
  FaultyFiles(Fault fault, int failAt, int survivors = -1)
      : fault_(fault), failAt_(failAt), survivors_(survivors) {}
  int changes() const { return changes_; }
  // After a run without a crash: what the cache still holds reaches the disk.
  void Settle() { Land(held_.size()); }

  files::FileHandle OpenExisting(const char* path, bool writable) override {
    return Remember(real_.OpenExisting(path, writable), path);
  }
  files::FileHandle CreateTemporary(const char* path) override {
    return Fails() ? files::kNoFile : Remember(real_.CreateTemporary(path), path);
  }
  bool ReadAt(files::FileHandle f, std::uint64_t at, void* b, std::size_t n) override {
    return real_.ReadAt(f, at, b, n);
  }
  bool WriteAt(files::FileHandle f, std::uint64_t at, const void* b, std::size_t n) override {
    if (Fails()) return false;
    held_.push_back({paths_[f], at, Bytes(static_cast<const char*>(b), n)});
    return true;
  }
  bool Size(files::FileHandle f, std::uint64_t* size) override { return real_.Size(f, size); }
  bool Truncate(files::FileHandle f, std::uint64_t size) override {
    if (Fails()) return false;
    LandFor(paths_[f]);
    return real_.Truncate(f, size);
  }
  bool Flush(files::FileHandle f) override {
    if (Fails()) return false;
    LandFor(paths_[f]);
    return real_.Flush(f);
  }
  void Close(files::FileHandle f) override { real_.Close(f); }
  bool Replace(files::FileHandle f, const char* source, const char* target) override {
    if (Fails() || !real_.Replace(f, source, target)) return false;
    for (Held& w : held_) {
      if (w.path == source) w.path = target;
    }
    return true;
  }
  bool GetAttributes(const char* path, std::uint32_t* a) override {
    return real_.GetAttributes(path, a);
  }
  bool SetAttributes(const char* path, std::uint32_t a) override {
    return !Fails() && real_.SetAttributes(path, a);
  }
  bool Remove(const char* path) override { return !Fails() && real_.Remove(path); }
  bool IsLeadByte(std::uint8_t byte) override { return real_.IsLeadByte(byte); }

 private:
  struct Held {
    std::string path;
    std::uint64_t offset;
    Bytes bytes;
  };

  bool Fails() {
    ++changes_;
    if (crashed_) return true;
    if (fault_ == Fault::kNone || changes_ != failAt_) return false;
    if (fault_ == Fault::kCrash) {
      crashed_ = true;
      std::size_t n = held_.size();
      Land(survivors_ < 0 ? n : std::min<std::size_t>(n, survivors_));
    }
    return true;
  }

  files::FileHandle Remember(files::FileHandle f, const char* path) {
    if (f != files::kNoFile) paths_[f] = path;
    return f;
  }

  // The last `count` held writes reach the disk; the others are lost.
  void Land(std::size_t count) {
    for (std::size_t i = held_.size() - count; i < held_.size(); ++i) Write(held_[i]);
    held_.clear();
  }

  void LandFor(const std::string& path) {
    std::vector<Held> others;
    for (Held& w : held_) {
      if (w.path == path) {
        Write(w);
      } else {
        others.push_back(std::move(w));
      }
    }
    held_ = std::move(others);
  }

  void Write(const Held& w) {
    files::FileHandle f = real_.OpenExisting(w.path.c_str(), true);
    if (f == files::kNoFile) return;  // removed since
    real_.WriteAt(f, w.offset, w.bytes.data(), w.bytes.size());
    real_.Close(f);
  }

  files::FileApi& real_ = files::System();
  Fault fault_;
  int failAt_;
  int survivors_;
  int changes_ = 0;
  bool crashed_ = false;
  std::map<files::FileHandle, std::string> paths_;
  std::vector<Held> held_;
};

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

  for (auto [fault, survivors] : kFaults) {
    for (int n = 1; n <= counting.changes(); ++n) {
      SCOPED_TRACE(Describe(fault, survivors, n));
      WriteFile(path, original);
      FaultyFiles faulty(fault, n, survivors);
      bool closed = TagThrough(path, faulty);
      faulty.Settle();
      Bytes after = ReadFile(path);
      EXPECT_THAT(FirstMovie(after), AnyOf(Eq(oldMovie), Eq(newMovie)));
      if (closed) {
        EXPECT_EQ(after, tagged);
      }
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

  for (auto [fault, survivors] : kFaults) {
    for (int n = 1; n <= counting.changes(); ++n) {
      SCOPED_TRACE(Describe(fault, survivors, n));
      for (const std::string& name : ListFolder(folder)) std::remove((folder + "/" + name).c_str());
      WriteFile(path, closed);
      FaultyFiles faulty(fault, n, survivors);
      bool done = mp4::Optimize(path.c_str(), faulty);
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
                         ::testing::Values("aac_tail_tags.m4a", "alac_fast_tags.m4a"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace pw::mp4test
