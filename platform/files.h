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

class FileApi {
 public:
  // An existing regular file, for reading (and writing when writable); kNoFile when it is missing,
  // not a regular file, or cannot be opened so.
  virtual FileHandle OpenExisting(const char* path, bool writable) = 0;
  // A new file for reading and writing that is meant to take another file's place (Replace);
  // kNoFile when any file of that name exists already. On Windows it is temporary: the system
  // removes it when it is closed, and when the process ends in any way before that (killed,
  // crashed), unless Replace has put it in place first. POSIX has no such mark: there the caller
  // removes a file it gives up (Optimize does so on every system; on Windows it finds none).
  virtual FileHandle CreateTemporary(const char* path) = 0;
  // Exactly count bytes at offset; false when fewer could be moved.
  virtual bool ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count) = 0;
  virtual bool WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
                       std::size_t count) = 0;
  virtual bool Size(FileHandle file, std::uint64_t* size) = 0;
  virtual bool Truncate(FileHandle file, std::uint64_t size) = 0;
  // Returns once the file's data has reached the disk.
  virtual bool Flush(FileHandle file) = 0;
  virtual void Close(FileHandle file) = 0;
  // Puts the file that CreateTemporary made, named source and still open as `file`, in target's
  // place in one rename, replacing target, and returns once the rename has reached the disk; from
  // then on it is an ordinary file, which Close leaves in place. Both names must be on one volume.
  // On failure it stays temporary.
  virtual bool Replace(FileHandle file, const char* source, const char* target) = 0;
  // Windows file attributes, or the POSIX permission bits.
  virtual bool GetAttributes(const char* path, std::uint32_t* attributes) = 0;
  virtual bool SetAttributes(const char* path, std::uint32_t attributes) = 0;
  virtual bool Remove(const char* path) = 0;
  // Removes the file at path only when no one holds it open, this process included: a temporary
  // file that a killed run left, never one that a running one still writes. False when there is
  // no such file, it is held, or it cannot be removed. On POSIX, where nothing stops a file being
  // removed while it is open, "held" means locked by the CreateTemporary of a running program.
  virtual bool RemoveUnheld(const char* path) = 0;
  // Whether the byte is the first of a two-byte character in the code page of the paths: the
  // ANSI code page on Windows, where in the double-byte ones (932, 936, 949, 950) the second
  // byte may equal an ASCII character, even '\\' (0x5C). Always false on POSIX, where paths are
  // UTF-8 and every byte of a multi-byte character is 0x80 or above.
  virtual bool IsLeadByte(std::uint8_t byte) = 0;
  // The system's error code of this thread's last call above that failed, as that call left it
  // (Windows: its GetLastError, ERROR_HANDLE_EOF for a read past the end); 0 where there is none
  // to tell (POSIX, whose errno values are no Windows codes, and a file layer that keeps none).
  // For the reasons the MP4 editor gives (mp4/editor.h: Outcome).
  virtual std::uint32_t LastError() { return 0; }

 protected:
  ~FileApi() = default;
};

// The operating system's files.
FileApi& System();

}  // namespace pw::files
