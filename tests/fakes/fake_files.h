// The MP4 editor's file layer (platform/files.h) for its tests and its fuzzer, configured as each
// needs it: files in memory or the real ones beneath; the names CreateTemporary and Replace were
// handed; the lead bytes of a double-byte code page; and the n-th call that changes the disk made
// to fail, once or as a crash, with writes held back as a disk cache holds them until the file's
// next flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace pw::fake {

class Files final : public files::FileApi {
 public:
  enum class Store { kMemory, kDisk };
  enum class Fault { kNone, kOnce, kCrash };

  explicit Files(Store store = Store::kMemory) : store_(store) {}

  // Store::kMemory: every file, by path. A write that would make one larger than memoryLimit
  // fails, so that a runaway write cannot eat the memory.
  std::map<std::string, std::string> memory;
  std::uint64_t memoryLimit = 64u << 20;

  // Store::kMemory: the files that another program holds open (RemoveUnheld leaves them).
  std::set<std::string> heldByOthers;

  // The ranges of lead bytes IsLeadByte answers true for (none: a single-byte code page).
  std::vector<std::pair<std::uint8_t, std::uint8_t>> leadByteRanges;
  void UseCodePage932() { leadByteRanges = {{0x81, 0x9F}, {0xE0, 0xFC}}; }  // Japanese

  // Every path passed to CreateTemporary or Replace, in order; the last one CreateTemporary made.
  std::vector<std::string> names;
  std::string created;

  // Writes wait until their file is flushed or truncated, as in a disk cache.
  bool holdWrites = false;
  // The n-th call that changes the disk (CreateTemporary, WriteAt, Truncate, Flush, Replace,
  // SetAttributes, Remove, and RemoveUnheld on a file that exists; counted from 1) fails: once, the
  // later ones working, or as a crash: it and every later one have no effect, and of the writes
  // still held only the `survivors` most recent reach the disk (all of them when negative), so a
  // write that was never flushed may be lost while a later one lands.
  void FailAt(Fault fault, int n, int survivors = -1) {
    fault_ = fault;
    failAt_ = n;
    survivors_ = survivors;
  }
  // The calls that changed (or would have changed) the disk so far.
  int changes() const { return changes_; }
  // The error code the call made to fail reports (the system's code, 112 for a full disk, say).
  std::uint32_t faultError = 0;
  // After a run without a crash: what is still held reaches the disk.
  void Settle() { Land(held_.size()); }

  files::Status OpenExisting(const char* path, files::Access access,
                             files::FileHandle* file) override;
  files::Status CreateTemporary(const char* path, files::FileHandle* file) override;
  files::Status ReadAt(files::FileHandle file, std::uint64_t offset, void* buffer,
                       std::size_t count) override;
  files::Status WriteAt(files::FileHandle file, std::uint64_t offset, const void* buffer,
                        std::size_t count) override;
  files::Status Size(files::FileHandle file, std::uint64_t* size) override;
  files::Status Truncate(files::FileHandle file, std::uint64_t size) override;
  files::Status Flush(files::FileHandle file) override;
  void Close(files::FileHandle file) override;
  files::Status Replace(files::FileHandle file, const char* source, const char* target) override;
  files::Status GetAttributes(const char* path, std::uint32_t* attributes) override;
  files::Status SetAttributes(const char* path, std::uint32_t attributes) override;
  files::Status Remove(const char* path) override;
  files::Status RemoveUnheld(const char* path) override;
  bool IsLeadByte(std::uint8_t byte) override;

 private:
  struct Held {
    std::string path;
    std::uint64_t offset;
    std::string bytes;
  };

  bool Fails();
  files::Status Injected() const { return files::Status::Failed(faultError); }
  files::Status Remember(files::Status status, files::FileHandle* file, const char* path);
  bool Write(const std::string& path, std::uint64_t offset, const std::string& bytes);
  void Land(std::size_t count);  // the last `count` held writes land, the others are lost
  void LandFor(const std::string& path);

  Store store_;
  Fault fault_ = Fault::kNone;
  int failAt_ = 0;
  int survivors_ = -1;
  int changes_ = 0;
  bool crashed_ = false;
  std::map<files::FileHandle, std::string> paths_;  // the open files
  files::FileHandle next_ = 3;                      // the next handle of a file in memory
  std::vector<Held> held_;
};

}  // namespace pw::fake
