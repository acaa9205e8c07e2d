#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace pw::files {

namespace {

int Fd(FileHandle file) {
  return static_cast<int>(file);
}

// POSIX errno values are no Windows codes: a failure says only that it failed.
Status Result(bool ok) {
  return ok ? Status::Done() : Status::Failed(0);
}

// Moves all `count` bytes at `offset` through `transfer` (pread or pwrite), calling it again
// after a short transfer and after an interrupted call. False at an error or when a call moves
// nothing (for a read: the end of the file).
template <typename Byte, typename Transfer>
bool TransferAll(Byte* p, std::uint64_t offset, std::size_t count, Transfer transfer) {
  while (count > 0) {
    ssize_t n = transfer(p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

class PosixFiles final : public FileApi {
 public:
  Status OpenExisting(const char* path, Access access, FileHandle* file) override {
    *file = kNoFile;
    int fd = ::open(path, (access == Access::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return Status::Failed(0);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Status::Failed(0);
    }
    *file = fd;
    return Status::Done();
  }

  // POSIX has no delete mark: the caller removes a temporary file it gives up (files.h). The
  // lock tells RemoveUnheld that a running program holds it.
  Status CreateTemporary(const char* path, FileHandle* file) override {
    int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    *file = fd < 0 ? kNoFile : fd;
    return Result(fd >= 0);
  }

  Status ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count) override {
    return Result(TransferAll(
        static_cast<char*>(buffer), offset, count,
        [file](char* p, std::size_t n, off_t at) { return ::pread(Fd(file), p, n, at); }));
  }

  Status WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
                 std::size_t count) override {
    return Result(TransferAll(
        static_cast<const char*>(buffer), offset, count,
        [file](const char* p, std::size_t n, off_t at) { return ::pwrite(Fd(file), p, n, at); }));
  }

  Status Size(FileHandle file, std::uint64_t* size) override {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0) return Status::Failed(0);
    *size = static_cast<std::uint64_t>(st.st_size);
    return Status::Done();
  }

  Status Truncate(FileHandle file, std::uint64_t size) override {
    return Result(::ftruncate(Fd(file), static_cast<off_t>(size)) == 0);
  }

  Status Flush(FileHandle file) override { return Result(::fsync(Fd(file)) == 0); }

  void Close(FileHandle file) override { ::close(Fd(file)); }

  Status Replace(FileHandle, const char* source, const char* target) override {
    if (::rename(source, target) != 0) return Status::Failed(0);
    // The rename lives in the directory: flush that too.
    std::string dir(target);
    std::size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::Failed(0);
    bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return Result(flushed);
  }

  Status GetAttributes(const char* path, std::uint32_t* attributes) override {
    struct stat st;
    if (::stat(path, &st) != 0) return Status::Failed(0);
    *attributes = static_cast<std::uint32_t>(st.st_mode & 07777);
    return Status::Done();
  }

  Status SetAttributes(const char* path, std::uint32_t attributes) override {
    return Result(::chmod(path, static_cast<mode_t>(attributes & 07777)) == 0);
  }

  Status Remove(const char* path) override { return Result(::unlink(path) == 0); }

  Status RemoveUnheld(const char* path) override {
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Status::Failed(0);
    struct stat st;
    const bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path) == 0;
    ::close(fd);
    return Result(removed);
  }

  bool IsLeadByte(std::uint8_t) override { return false; }
};

}  // namespace

FileApi& System() {
  static PosixFiles files;
  return files;
}

}  // namespace pw::files
