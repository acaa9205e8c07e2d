// libFuzzer target: the input is an MP4 file. It is opened for modification, given the five extra
// items (their lengths taken from the input's first bytes), closed and optimized, all on files in
// memory (the file layer of tests/fakes). A file the editor refuses must stay as it was; whatever
// it wrote, it must be able to open again, with every chunk, item extent and auxiliary
// information offset pointing at the bytes it pointed at before (the judge of tests/fakes). Every
// call that fails names its reason (mp4::Outcome): a failure no part of the editor named is a
// fault of its own, and so is a reason given for a call that succeeded.
#include <cstdint>
#include <cstring>
#include <string>

#include "mp4/editor.h"
#include "tags/item_codes.h"
#include "tests/fakes/fake_files.h"
#include "tests/fakes/mp4_judge.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pw::fake::Files fs;
  const char* path = "song.m4a";
  std::string& file = fs.memory[path];
  file.assign(reinterpret_cast<const char*>(data), size);
  const std::string original = file;

  pw::mp4::Outcome outcome;
  pw::mp4::Handle handle = pw::mp4::Modify(path, fs, &outcome);
  CheckOutcome(handle != pw::mp4::kInvalidHandle, outcome);
  if (handle == pw::mp4::kInvalidHandle) {
    if (fs.memory[path] != original) __builtin_trap();  // a refused file stays as it was
    const bool optimized = pw::mp4::Optimize(path, fs, &outcome);
    CheckOutcome(optimized, outcome);
    if (optimized || fs.memory[path] != original) __builtin_trap();
    return 0;
  }
  static const char kText[] = "pipewright extra item text, long enough to vary lengths";
  for (int i = 0; i < 5; ++i) {
    std::size_t length = size > static_cast<std::size_t>(i) ? data[i] % sizeof kText : i;
    CheckOutcome(pw::mp4::SetItem(handle, kCodes[i], kText, length, &outcome), outcome);
  }
  const bool closed = pw::mp4::Close(handle, &outcome);
  CheckOutcome(closed, outcome);
  const std::string afterClose = fs.memory[path];
  if (closed && !Reopens(fs, path)) __builtin_trap();
  if (closed && !pw::mp4test::OffsetsDiffer(original, afterClose).empty()) __builtin_trap();
  const bool optimized = pw::mp4::Optimize(path, fs, &outcome);
  CheckOutcome(optimized, outcome);
  if (optimized) {
    if (!Reopens(fs, path)) __builtin_trap();
    if (!pw::mp4test::OffsetsDiffer(afterClose, fs.memory[path]).empty()) __builtin_trap();
  }
  if (fs.memory.size() != 1) __builtin_trap();  // no new file left behind
  return 0;
}
