// libFuzzer target: the input is an MP4 file. It is opened for modification, given the five extra
// items (their lengths taken from the input's first bytes), closed and optimized, all on files in
// memory (the file layer of tests/fakes). A file the editor refuses must stay as it was; whatever
// it wrote, it must be able to open again, with every chunk, item extent and auxiliary
// information offset pointing at the bytes it pointed at before (the judge of tests/fakes). Every
// call that fails names its reason (mp4::Outcome): a failure no part of the editor named is a
// fault of its own, and so is a reason given for a call that succeeded.
//
// Then the same steps run again with one call of the file layer that changes the disk made to
// fail (its number, whether in Close or in Optimize, and whether once or as a crash with the
// unflushed writes lost, taken from the input's last bytes): Close must leave a complete first
// movie box, old or new, with every offset still pointing at its bytes; Optimize must leave the
// file as Close left it or fully rewritten, and after a failure that was no crash, no new file
// beside it.
#include <cstdint>
#include <cstring>
#include <string>

#include "mp4/editor.h"
#include "tests/fakes/fake_files.h"
#include "tests/fakes/mp4_judge.h"
#include "wire/item_codes.h"

namespace {

constexpr char kPath[] = "song.m4a";

const char* const kCodes[5] = {pw::item::kAlbumArtist, pw::item::kUrl, pw::item::kCopyright,
                               pw::item::kEncodedBy, pw::item::kComment};

// The outcome of a call: a reason exactly when it failed, and a named one.
void CheckOutcome(bool ok, const pw::mp4::Outcome& outcome) {
  if (ok != (outcome.reason == pw::mp4::Reason::kNone)) __builtin_trap();
  if (!ok && outcome.reason == pw::mp4::Reason::kUnnamed) __builtin_trap();
}

bool Reopens(pw::fake::Files& fs, const char* path) {
  pw::mp4::Handle file = pw::mp4::Modify(path, fs);
  if (file == pw::mp4::kInvalidHandle) return false;
  pw::mp4::Close(file);
  return true;
}

// Modify, the five items, Close; Close's result. False also when Modify refuses the file.
bool TagAndClose(pw::fake::Files& fs, const std::uint8_t* data, std::size_t size,
                 bool* opened = nullptr) {
  pw::mp4::Outcome outcome;
  pw::mp4::Handle handle = pw::mp4::Modify(kPath, fs, &outcome);
  CheckOutcome(handle != pw::mp4::kInvalidHandle, outcome);
  if (opened != nullptr) *opened = handle != pw::mp4::kInvalidHandle;
  if (handle == pw::mp4::kInvalidHandle) return false;
  static const char kText[] = "pipewright extra item text, long enough to vary lengths";
  for (int i = 0; i < 5; ++i) {
    std::size_t length = size > static_cast<std::size_t>(i) ? data[i] % sizeof kText : i;
    CheckOutcome(pw::mp4::SetItem(handle, kCodes[i], kText, length, &outcome), outcome);
  }
  const bool closed = pw::mp4::Close(handle, &outcome);
  CheckOutcome(closed, outcome);
  return closed;
}

// A file layer whose call number n (counted from 1 among those that change the disk) fails,
// once or as a crash, with the writes held as a disk cache holds them.
pw::fake::Files Faulty(const std::string& file, std::uint8_t how, int n) {
  pw::fake::Files fs;
  fs.memory[kPath] = file;
  fs.holdWrites = true;
  fs.faultError = 112;
  const bool crash = (how & 1) != 0;
  fs.FailAt(crash ? pw::fake::Files::Fault::kCrash : pw::fake::Files::Fault::kOnce, n,
            crash ? static_cast<int>(how >> 1 & 3) - 1 : -1);
  return fs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pw::fake::Files fs;
  std::string& file = fs.memory[kPath];
  file.assign(reinterpret_cast<const char*>(data), size);
  const std::string original = file;

  bool opened = false;
  const bool closed = TagAndClose(fs, data, size, &opened);
  const int closeChanges = fs.changes();
  pw::mp4::Outcome outcome;
  if (!opened) {
    if (fs.memory[kPath] != original) __builtin_trap();  // a refused file stays as it was
    const bool optimized = pw::mp4::Optimize(kPath, fs, &outcome);
    CheckOutcome(optimized, outcome);
    if (optimized || fs.memory[kPath] != original) __builtin_trap();
    return 0;
  }
  const std::string afterClose = fs.memory[kPath];
  if (closed && !Reopens(fs, kPath)) __builtin_trap();
  if (closed && !pw::mp4test::OffsetsDiffer(original, afterClose).empty()) __builtin_trap();
  const int beforeOptimize = fs.changes();
  const bool optimized = pw::mp4::Optimize(kPath, fs, &outcome);
  CheckOutcome(optimized, outcome);
  const int optimizeChanges = fs.changes() - beforeOptimize;
  const std::string afterOptimize = fs.memory[kPath];
  if (optimized) {
    if (!Reopens(fs, kPath)) __builtin_trap();
    if (!pw::mp4test::OffsetsDiffer(afterClose, afterOptimize).empty()) __builtin_trap();
  }
  if (fs.memory.size() != 1) __builtin_trap();  // no new file left behind
  if (!closed || size < 2) return 0;

  // The same steps with one file call failing.
  const std::uint8_t how = data[size - 1];
  const std::uint8_t which = data[size - 2];
  const bool inClose = (how & 8) != 0 || optimizeChanges == 0;
  const int changes = inClose ? closeChanges : optimizeChanges;
  if (changes == 0) return 0;
  const int n = 1 + which % changes;
  if (inClose) {
    pw::fake::Files faulty = Faulty(original, how, n);
    const bool closedAgain = TagAndClose(faulty, data, size);
    faulty.Settle();
    const std::string after = faulty.memory[kPath];
    const std::string movie = pw::mp4test::FirstMovie(after);
    const bool oldOrNew =
        movie == pw::mp4test::FirstMovie(original) || movie == pw::mp4test::FirstMovie(afterClose);
    if (!oldOrNew) __builtin_trap();
    if (!pw::mp4test::OffsetsDiffer(original, after).empty()) __builtin_trap();
    if (closedAgain && after != afterClose) __builtin_trap();
  } else {
    pw::fake::Files faulty = Faulty(afterClose, how, n);
    const bool done = pw::mp4::Optimize(kPath, faulty, &outcome);
    CheckOutcome(done, outcome);
    faulty.Settle();
    if (faulty.memory.count(kPath) == 0) __builtin_trap();  // the output is missing
    const std::string after = faulty.memory[kPath];
    if (after != afterClose && after != afterOptimize) __builtin_trap();  // half written
    if (done != (after == afterOptimize) && afterOptimize != afterClose) __builtin_trap();
    const bool crash = (how & 1) != 0;
    if (!crash && faulty.memory.size() != 1) __builtin_trap();  // a new file left behind
  }
  return 0;
}
