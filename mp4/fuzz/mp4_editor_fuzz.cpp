// libFuzzer target: the input is an MP4 file. It is opened for modification, given the five extra
// items (their lengths taken from the input's first bytes), closed and optimized, all through an
// in-memory file layer. Whatever the editor wrote, it must be able to open again.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mp4/editor.h"
#include "platform/files.h"
#include "tags/item_codes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps whole files in a map by name. A handle is a number that open_ turns into a name, so each
// access looks the file up again and sees whatever now stands under that name.
class MemoryFiles final : public pw::files::FileApi {
 public:
  std::map<std::string, Bytes> files;

  pw::files::FileHandle OpenExisting(const char* path, bool) override {
    return files.count(path) != 0 ? Open(path) : pw::files::kNoFile;
  }
  pw::files::FileHandle CreateTemporary(const char* path) override {
    if (files.count(path) != 0) return pw::files::kNoFile;
    // Indexing alone creates the empty file, so the name counts as taken from here on.
    files[path];
    return Open(path);
  }
  bool ReadAt(pw::files::FileHandle f, std::uint64_t at, void* buffer, std::size_t n) override {
    const Bytes& file = files[open_[f]];
    // Subtracting keeps a huge count from wrapping. A read that would cross the end copies
    // nothing: 5 bytes at 6 of a 10-byte file fail, as 5 > 4.
    if (at > file.size() || n > file.size() - at) return false;
    std::memcpy(buffer, file.data() + at, n);
    return true;
  }
  bool WriteAt(pw::files::FileHandle f, std::uint64_t at, const void* buffer,
               std::size_t n) override {
    Bytes& file = files[open_[f]];
    if (at + n > (64u << 20)) return false;  // keeps a runaway write from eating the memory
    // Zeros fill any gap: 4 bytes written at 10 in a 6-byte file make it 14 long, with bytes 6 to
    // 9 zero.
    if (file.size() < at + n) file.resize(at + n);
    std::memcpy(file.data() + at, buffer, n);
    return true;
  }
  bool Size(pw::files::FileHandle f, std::uint64_t* size) override {
    *size = files[open_[f]].size();
    return true;
  }
  bool Truncate(pw::files::FileHandle f, std::uint64_t size) override {
    files[open_[f]].resize(size);
    return true;
  }
  bool Flush(pw::files::FileHandle) override { return true; }
  void Close(pw::files::FileHandle f) override { open_.erase(f); }
  bool Replace(pw::files::FileHandle, const char* source, const char* target) override {
    if (files.count(source) == 0) return false;
    // Overwrites any file at target, as a rename would; the source's entry must go too, or the
    // one-file check at the end would trap.
    files[target] = std::move(files[source]);
    files.erase(source);
    return true;
  }
  bool GetAttributes(const char*, std::uint32_t* attributes) override {
    *attributes = 0644;
    return true;
  }
  bool SetAttributes(const char*, std::uint32_t) override { return true; }
  bool Remove(const char* path) override { return files.erase(path) != 0; }
  bool IsLeadByte(std::uint8_t) override { return false; }  // the paths here are ASCII

 private:
  pw::files::FileHandle Open(const char* path) {
    open_[next_] = path;
    return next_++;
  }
  std::map<pw::files::FileHandle, std::string> open_;
  pw::files::FileHandle next_ = 3;
};

const char* const kCodes[5] = {pw::item::kAlbumArtist, pw::item::kUrl, pw::item::kCopyright,
                               pw::item::kEncodedBy, pw::item::kComment};

bool Reopens(MemoryFiles& fs, const char* path) {
  pw::mp4::Handle file = pw::mp4::Modify(path, fs);
  if (file == pw::mp4::kInvalidHandle) return false;
  pw::mp4::Close(file);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFiles fs;
  const char* path = "song.m4a";
  fs.files[path].assign(data, data + size);
  const Bytes original = fs.files[path];

  pw::mp4::Handle file = pw::mp4::Modify(path, fs);
  if (file == pw::mp4::kInvalidHandle) {
    if (fs.files[path] != original) __builtin_trap();  // a refused file stays as it was
    // Optimize starts from the same loading (movie_file.h), so it must refuse this file too and
    // leave its bytes alone.
    if (pw::mp4::Optimize(path, fs) || fs.files[path] != original) __builtin_trap();
    return 0;
  }
  static const char kText[] = "pipewright extra item text, long enough to vary lengths";
  for (int i = 0; i < 5; ++i) {
    // The remainder runs from 0 to 55, so at most kText's 55 characters without their closing
    // zero: byte 200 gives 32. Where the input has no byte i, the length is i itself.
    std::size_t length = size > static_cast<std::size_t>(i) ? data[i] % sizeof kText : i;
    pw::mp4::SetItem(file, kCodes[i], kText, length);
  }
  bool closed = pw::mp4::Close(file);
  // Close may fail on odd input; only a success it reports has to hold up.
  if (closed && !Reopens(fs, path)) __builtin_trap();
  if (pw::mp4::Optimize(path, fs) && !Reopens(fs, path)) __builtin_trap();
  if (fs.files.size() != 1) __builtin_trap();  // no new file left behind
  return 0;
}
