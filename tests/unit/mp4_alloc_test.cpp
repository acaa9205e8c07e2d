// SetItem when memory runs out: every allocation inside one SetItem is made to fail in turn (this
// program's operator new counts down and throws std::bad_alloc), and the file Close then writes
// must be byte for byte the file of a run in which that SetItem was never called.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "mp4/editor.h"
#include "tests/unit/mp4_support.h"

namespace {

long g_countdown = 0;  // armed while above zero: the allocation that brings it to zero fails
bool g_failed = false;

void* Allocate(std::size_t size) {
  if (g_countdown > 0 && --g_countdown == 0) {
    g_failed = true;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace pw::mp4test {
namespace {

using Item = std::pair<std::string, std::string>;  // code, value

struct Calls {
  std::vector<Item> before;  // set before the call that may fail
  const Item* failing = nullptr;
  long failAt = 0;  // the allocation of that call that fails; 0: none
  std::vector<Item> after;
};

// What one run of TagThrough left and said.
struct Tagged {
  Bytes file;
  bool set = false;                         // what the call that may fail returned
  bool failed = false;                      // whether an allocation failed in it
  mp4::Reason reason = mp4::Reason::kNone;  // why it failed, as the editor says
};

Tagged TagThrough(const std::string& path, const Bytes& original, const Calls& run) {
  Tagged tagged;
  WriteFile(path, original);
  mp4::Handle file = mp4::Modify(path.c_str());
  EXPECT_NE(file, mp4::kInvalidHandle);
  if (file == mp4::kInvalidHandle) return tagged;
  for (const auto& [code, value] : run.before) {
    EXPECT_TRUE(mp4::SetItem(file, code.data(), value.data(), value.size()));
  }
  if (run.failing != nullptr) {
    const auto& [code, value] = *run.failing;
    g_failed = false;
    g_countdown = run.failAt;
    mp4::Outcome why;
    tagged.set = mp4::SetItem(file, code.data(), value.data(), value.size(), &why);
    g_countdown = 0;
    tagged.failed = g_failed;
    tagged.reason = why.reason;
  }
  for (const auto& [code, value] : run.after) {
    EXPECT_TRUE(mp4::SetItem(file, code.data(), value.data(), value.size()));
  }
  EXPECT_TRUE(mp4::Close(file));
  tagged.file = ReadFile(path);
  return tagged;
}

TEST(Mp4SetItemOutOfMemory, LeavesTheItemCompleteOrAsItWas) {
  HandBuilt noUdta;
  noUdta.noUdta = true;
  HandBuilt withComment;
  withComment.items = ItemBox(kNam, 1, "Title") + ItemBox(kCmt, 1, "the old comment");
  // A handler of another kind: creating an item rewrites its type and reserved bytes, and a call
  // that fails must leave them as they were.
  HandBuilt otherHandler;
  otherHandler.noUdta = true;
  otherHandler.extraMovieBoxes = MakeBox(
      "udta", MakeFullBox("meta", 0,
                          MakeFullBox("hdlr", 0, U32(7) + "mdta" + "abcdefghijkl" + "name" + '\0') +
                              MakeBox("ilst", ItemBox(kNam, 1, "Title"))));
  struct Case {
    const char* name;
    HandBuilt file;
    std::vector<Item> before;
    Item failing;
    std::vector<Item> after;
    const char* old;  // the failing item's value in the file; nullptr: none
  };
  const std::vector<Case> cases = {
      {"a new item in the list the first item made",
       noUdta,
       {{kGrp, "first"}},
       {kCmt, "a new comment"},
       {},
       nullptr},
      {"a new value for an existing item",
       withComment,
       {{kGrp, "first"}},
       {kCmt, "a new comment, longer than the old one"},
       {},
       "the old comment"},
      {"a new item in a list whose handler is of another kind, then a new value for an item "
       "there, which leaves the handler as it is",
       otherHandler,
       {},
       {kCmt, "a new comment"},
       {{kNam, "A new title"}},
       nullptr},
      {"the first item of a file without udta, then another",
       noUdta,
       {},
       {kCmt, "a new comment"},
       {{kGrp, "after"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = ScratchFolder();
    const std::string path = folder + "/a.m4a";
    const Bytes original = BuildFile(c.file);

    // The two files a failing call may leave: with the item set, and as if it was never called.
    Calls complete{c.before, &c.failing, 0, c.after};
    std::vector<Item> all = c.before;
    all.push_back(c.failing);
    all.insert(all.end(), c.after.begin(), c.after.end());
    const Bytes withItem = TagThrough(path, original, complete).file;
    const Bytes withoutItem = TagThrough(path, original, Calls{c.before, nullptr, 0, c.after}).file;
    WriteFile(path, withoutItem);
    bool read = false;
    auto items = MutagenItems(path, &read);
    ASSERT_TRUE(read) << "mutagen cannot read the file without the item";
    auto old = items.find(c.failing.first);
    if (c.old == nullptr) {
      EXPECT_EQ(old, items.end());
    } else {
      ASSERT_NE(old, items.end());
      EXPECT_EQ(old->second, c.old);
    }
    WriteFile(path, withItem);
    items = MutagenItems(path, &read);
    ASSERT_TRUE(read) << "mutagen cannot read the file with the item";
    for (const auto& [code, value] : all) {
      auto found = items.find(code);
      ASSERT_NE(found, items.end()) << code;
      EXPECT_EQ(found->second, value);
    }

    // Allocation 1, 2, ... of the call fails, until the call needs no more than those before.
    long failures = 0;
    for (long failAt = 1; failAt < 100000; ++failAt) {
      SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
      Tagged tagged = TagThrough(path, original, Calls{c.before, &c.failing, failAt, c.after});
      if (!tagged.failed) {
        EXPECT_TRUE(tagged.set);
        EXPECT_TRUE(tagged.file == withItem) << "the item is not as set";
        break;
      }
      ++failures;
      EXPECT_FALSE(tagged.set);
      EXPECT_EQ(tagged.reason, mp4::Reason::kMemory);
      const bool unchanged = tagged.file == withoutItem;
      EXPECT_TRUE(unchanged) << "the failed call left a change behind";
      if (!unchanged) break;
    }
    EXPECT_GT(failures, 0) << "SetItem allocated nothing: the countdown never reached it";
  }
}

}  // namespace
}  // namespace pw::mp4test
