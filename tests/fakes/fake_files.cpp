/*
 * Carries out file operations on the real disk or on a map of path to bytes, and makes a chosen
 * change fail. Operations that change files pass through Fails first, which counts them and
 * injects the fault. With holdWrites set, written bytes wait in held_ until a truncate or flush of
 * their file, or a simulated crash, lands them. paths_ ties each open handle to its path, which is
 * how held writes and the in-memory store find their file.
 */
#include "tests/fakes/fake_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace pw::fake {

namespace {

files::FileApi& Disk() {
  return files::System();
}

using files::Status;

Status Result(bool ok) {
  return ok ? Status::Done() : Status::Failed(0);
}

}  // namespace

bool Files::Fails() {
  ++changes_;
  // After a crash each later change fails too, so the files stay as the crash left them; other
  // faults hit only change number failAt_.
  if (crashed_) return true;
  if (fault_ == Fault::kNone || changes_ != failAt_) return false;
  if (fault_ == Fault::kCrash) {
    crashed_ = true;
    const std::size_t n = held_.size();
    // A negative survivors_ lands all held writes, otherwise only the newest ones. With 5 held and
    // survivors_ 2, Land starts at index 3, so the last two reach the file and the first three are
    // lost.
    Land(survivors_ < 0 ? n : std::min<std::size_t>(n, static_cast<std::size_t>(survivors_)));
  }
  return true;
}

Status Files::Remember(Status status, files::FileHandle* file, const char* path) {
  if (status) paths_[*file] = path;
  return status;
}

bool Files::Write(const std::string& path, std::uint64_t offset, const std::string& bytes) {
  if (store_ == Store::kDisk) {
    files::FileHandle file = files::kNoFile;
    const files::Access access = files::Access::kReadWrite;
    // Opened by path, because a held write can land after its own handle was closed.
    if (!Disk().OpenExisting(path.c_str(), access, &file)) return false;  // removed since
    bool written = static_cast<bool>(Disk().WriteAt(file, offset, bytes.data(), bytes.size()));
    Disk().Close(file);
    return written;
  }
  auto found = memory.find(path);
  // The limit is on the end of the write: with memoryLimit 100, 10 bytes at offset 90 fit and 11
  // fail, leaving the file unchanged.
  if (found == memory.end() || offset + bytes.size() > memoryLimit) return false;
  std::string& file = found->second;
  // A write past the end fills the gap with zero bytes.
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

void Files::Land(std::size_t count) {
  // count must not exceed held_.size(), or the unsigned subtraction wraps.
  for (std::size_t i = held_.size() - count; i < held_.size(); ++i) {
    Write(held_[i].path, held_[i].offset, held_[i].bytes);
  }
  held_.clear();
}

// Lands the held writes of one path in the order they were made, so overlapping ones end as
// written last; those of other paths stay held in their order.
void Files::LandFor(const std::string& path) {
  std::vector<Held> others;
  for (Held& w : held_) {
    if (w.path == path) {
      Write(w.path, w.offset, w.bytes);
    } else {
      others.push_back(std::move(w));
    }
  }
  held_ = std::move(others);
}

Status Files::OpenExisting(const char* path, files::Access access, files::FileHandle* file) {
  *file = files::kNoFile;
  if (store_ == Store::kDisk) return Remember(Disk().OpenExisting(path, access, file), file, path);
  if (memory.count(path) == 0) return Status::Failed(0);
  *file = next_++;
  return Remember(Status::Done(), file, path);
}

Status Files::CreateTemporary(const char* path, files::FileHandle* file) {
  *file = files::kNoFile;
  // Noted before the fault check, so a name whose creation fails is listed as well.
  names.push_back(path);
  if (Fails()) return Injected();
  Status status = Status::Failed(0);
  if (store_ == Store::kDisk) {
    status = Disk().CreateTemporary(path, file);
  } else if (memory.count(path) == 0) {
    memory[path];
    *file = next_++;
    status = Status::Done();
  }
  if (status) created = path;
  return Remember(status, file, path);
}

Status Files::ReadAt(files::FileHandle file, std::uint64_t offset, void* buffer,
                     std::size_t count) {
  if (store_ == Store::kDisk) return Disk().ReadAt(file, offset, buffer, count);
  const std::string& bytes = memory[paths_[file]];
  // Checking offset first keeps the subtraction from wrapping. Reads are all or nothing: 3 bytes
  // at offset 8 of a 10-byte file fail.
  if (offset > bytes.size() || count > bytes.size() - offset) return Status::Failed(0);
  std::memcpy(buffer, bytes.data() + offset, count);
  return Status::Done();
}

Status Files::WriteAt(files::FileHandle file, std::uint64_t offset, const void* buffer,
                      std::size_t count) {
  if (Fails()) return Injected();
  std::string bytes(static_cast<const char*>(buffer), count);
  if (holdWrites) {
    // Reported as done although nothing is stored yet; a read or Size before landing does not see
    // these bytes.
    held_.push_back({paths_[file], offset, std::move(bytes)});
    return Status::Done();
  }
  if (store_ == Store::kDisk) return Disk().WriteAt(file, offset, buffer, count);
  return Result(Write(paths_[file], offset, bytes));
}

Status Files::Size(files::FileHandle file, std::uint64_t* size) {
  if (store_ == Store::kDisk) return Disk().Size(file, size);
  *size = memory[paths_[file]].size();
  return Status::Done();
}

Status Files::Truncate(files::FileHandle file, std::uint64_t size) {
  if (Fails()) return Injected();
  // Landing comes before the cut. Otherwise a write of 5 bytes held for offset 20 would grow a
  // file truncated to 10 back to 25 later.
  LandFor(paths_[file]);
  if (store_ == Store::kDisk) return Disk().Truncate(file, size);
  memory[paths_[file]].resize(size);
  return Status::Done();
}

Status Files::Flush(files::FileHandle file) {
  if (Fails()) return Injected();
  LandFor(paths_[file]);
  return store_ == Store::kMemory ? Status::Done() : Disk().Flush(file);
}

void Files::Close(files::FileHandle file) {
  if (store_ == Store::kDisk) Disk().Close(file);
  paths_.erase(file);
}

Status Files::Replace(files::FileHandle file, const char* source, const char* target) {
  names.push_back(source);
  names.push_back(target);
  if (Fails()) return Injected();
  if (store_ == Store::kDisk) {
    Status replaced = Disk().Replace(file, source, target);
    if (!replaced) return replaced;
  } else {
    auto found = memory.find(source);
    if (found == memory.end()) return Status::Failed(0);
    std::string bytes = std::move(found->second);
    memory.erase(found);
    memory[target] = std::move(bytes);
  }
  // Held writes follow the renamed file; under the old path they would find nothing to land in.
  for (Held& w : held_) {
    if (w.path == source) w.path = target;
  }
  auto open = paths_.find(file);
  if (open != paths_.end()) open->second = target;  // the handle now names the output
  return Status::Done();
}

Status Files::GetAttributes(const char* path, std::uint32_t* attributes) {
  if (store_ == Store::kDisk) return Disk().GetAttributes(path, attributes);
  *attributes = 0644;
  return Result(memory.count(path) != 0);
}

Status Files::SetAttributes(const char* path, std::uint32_t attributes) {
  if (Fails()) return Injected();
  if (store_ == Store::kDisk) return Disk().SetAttributes(path, attributes);
  return Result(memory.count(path) != 0);
}

Status Files::Remove(const char* path) {
  if (Fails()) return Injected();
  if (store_ == Store::kDisk) return Disk().Remove(path);
  return Result(memory.erase(path) != 0);
}

Status Files::RemoveUnheld(const char* path) {
  if (store_ == Store::kDisk) {
    struct stat st;
    if (::stat(path, &st) != 0) return Status::Failed(0);
    // Counted only once the file is known to exist, so a call on a missing path does not shift
    // which change fails. Remove counts either way.
    if (Fails()) return Injected();
    return Disk().RemoveUnheld(path);
  }
  if (memory.count(path) == 0) return Status::Failed(0);
  if (Fails()) return Injected();
  bool open = heldByOthers.count(path) != 0;
  // A file counts as open while a handle in paths_ names it, even one that got there through
  // Replace.
  for (const auto& entry : paths_) open = open || entry.second == path;
  return Result(!open && memory.erase(path) != 0);
}

bool Files::IsLeadByte(std::uint8_t byte) {
  for (const auto& range : leadByteRanges) {
    // Both ends of a range are included.
    if (byte >= range.first && byte <= range.second) return true;
  }
  return false;
}

}  // namespace pw::fake
