// The file operations of the MP4 editor: open an existing file, create a temporary one
// exclusively, read and write at an offset, size, truncate, flush to disk, put the temporary file
// in another's place in one rename, file attributes, remove, and the one question about the text
// of a path that the editor cannot answer alone (which bytes start a double-byte character). The
// Win32 build passes each to the system, the native build to POSIX; on Windows, opening the output
// and the rename are tried again for a moment while another program holds the file
// (platform/retry.h). The editor reaches them through FileApi, so a test can wrap the real calls
// (to make the n-th write fail, for instance).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pw::files {

// An open file: a Windows HANDLE or a POSIX descriptor.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// What a file call gives back: done, or failed with the system's error code of that call
// (Windows: its GetLastError, ERROR_HANDLE_EOF for a read past the end); 0 where there is none
// to tell (POSIX, whose errno values are no Windows codes, and a file that is no file on a disk).
// Each call says so itself: no error is kept for a later question.
class Status {
 public:
  static Status Done() { return Status(true, 0); }
  static Status Failed(std::uint32_t error) { return Status(false, error); }
  explicit operator bool() const { return ok_; }
  std::uint32_t error() const { return error_; }

 private:
  Status(bool ok, std::uint32_t error) : ok_(ok), error_(error) {}
  bool ok_;
  std::uint32_t error_;
};

// What an existing file is opened for.
enum class Access : std::uint8_t { kRead, kReadWrite };

class FileApi {
 public:
  // An existing regular file, for `access`, in *file; it fails when the file is missing, not a
  // regular file, or cannot be opened so.
  virtual Status OpenExisting(const char* path, Access access, FileHandle* file) = 0;
  // A new file for reading and writing that is meant to take another file's place (Replace);
  // it fails when any file of that name exists already. On Windows it is temporary: the system
  // removes it when it is closed, and when the process ends in any way before that (killed,
  // crashed), unless Replace has put it in place first. POSIX has no such mark: there the caller
  // removes a file it gives up (Optimize does so on every system; on Windows it finds none).
  virtual Status CreateTemporary(const char* path, FileHandle* file) = 0;
  // Exactly count bytes at offset; it fails when fewer could be moved.
  virtual Status ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count) = 0;
  virtual Status WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
                         std::size_t count) = 0;
  virtual Status Size(FileHandle file, std::uint64_t* size) = 0;
  virtual Status Truncate(FileHandle file, std::uint64_t size) = 0;
  // Returns once the file's data has reached the disk.
  virtual Status Flush(FileHandle file) = 0;
  virtual void Close(FileHandle file) = 0;
  // Puts the file that CreateTemporary made, named source and still open as `file`, in target's
  // place in one rename, replacing target, and returns once the rename has reached the disk; from
  // then on it is an ordinary file, which Close leaves in place. Both names must be on one volume.
  // On failure it stays temporary.
  virtual Status Replace(FileHandle file, const char* source, const char* target) = 0;
  // Windows file attributes, or the POSIX permission bits.
  virtual Status GetAttributes(const char* path, std::uint32_t* attributes) = 0;
  virtual Status SetAttributes(const char* path, std::uint32_t attributes) = 0;
  virtual Status Remove(const char* path) = 0;
  // Removes the file at path only when no one holds it open, this process included: a temporary
  // file that a killed run left, never one that a running one still writes. It fails when there
  // is no such file, it is held, or it cannot be removed. On POSIX, where nothing stops a file
  // being removed while it is open, "held" means locked by the CreateTemporary of a running
  // program.
  virtual Status RemoveUnheld(const char* path) = 0;
  // Whether the byte is the first of a two-byte character in the code page of the paths: the
  // ANSI code page on Windows, where in the double-byte ones (932, 936, 949, 950) the second
  // byte may equal an ASCII character, even '\\' (0x5C). Always false on POSIX, where paths are
  // UTF-8 and every byte of a multi-byte character is 0x80 or above.
  virtual bool IsLeadByte(std::uint8_t byte) = 0;

 protected:
  ~FileApi() = default;
};

// The operating system's files. It keeps no state: any thread may use it.
FileApi& System();

}  // namespace pw::files
