#include <windows.h>

#include "platform/files.h"

namespace pw::files {

const std::uint32_t kRemovableAttributes = FILE_ATTRIBUTE_NORMAL;

namespace {

HANDLE Win(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

// One ReadFile or WriteFile moves at most this much.
constexpr std::size_t kMaxPiece = 1u << 30;

// Moves count bytes at offset with ReadFile or WriteFile, in pieces of at most kMaxPiece, until
// all have moved; false when a call fails or moves nothing. Each piece is placed by setting the
// file pointer, not by an OVERLAPPED offset: on a synchronous handle both move the same bytes,
// but under Wine the offset form costs about a fifth more on a long copy (the rewrite streams the
// whole file through here).
template <typename Byte, typename Transfer>
bool TransferAll(HANDLE file, Byte* p, std::uint64_t offset, std::size_t count, Transfer transfer) {
  while (count > 0) {
    DWORD piece = static_cast<DWORD>(count < kMaxPiece ? count : kMaxPiece);
    DWORD moved = 0;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    if (!transfer(p, piece, &moved) || moved == 0) return false;
    p += moved;
    offset += moved;
    count -= moved;
  }
  return true;
}

class Win32Files final : public FileApi {
 public:
  FileHandle OpenExisting(const char* path, bool writable) override {
    DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
    HANDLE h = ::CreateFileA(path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNoFile;
    if (::GetFileType(h) != FILE_TYPE_DISK) {
      ::CloseHandle(h);
      return kNoFile;
    }
    return reinterpret_cast<FileHandle>(h);
  }

  FileHandle CreateNew(const char* path) override {
    HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
  }

  bool ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count) override {
    return TransferAll(Win(file), static_cast<char*>(buffer), offset, count,
                       [file](char* p, DWORD n, DWORD* moved) {
                         return ::ReadFile(Win(file), p, n, moved, nullptr);
                       });
  }

  bool WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
               std::size_t count) override {
    return TransferAll(Win(file), static_cast<const char*>(buffer), offset, count,
                       [file](const char* p, DWORD n, DWORD* moved) {
                         return ::WriteFile(Win(file), p, n, moved, nullptr);
                       });
  }

  bool Size(FileHandle file, std::uint64_t* size) override {
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(Win(file), &value)) return false;
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
  }

  bool Truncate(FileHandle file, std::uint64_t size) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(Win(file), to, nullptr, FILE_BEGIN) && ::SetEndOfFile(Win(file));
  }

  bool Flush(FileHandle file) override { return ::FlushFileBuffers(Win(file)) != 0; }

  void Close(FileHandle file) override { ::CloseHandle(Win(file)); }

  bool Replace(const char* source, const char* target) override {
    return ::MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  bool GetAttributes(const char* path, std::uint32_t* attributes) override {
    DWORD value = ::GetFileAttributesA(path);
    if (value == INVALID_FILE_ATTRIBUTES) return false;
    *attributes = value;
    return true;
  }

  bool SetAttributes(const char* path, std::uint32_t attributes) override {
    // Only these can be given by SetFileAttributesA; the others belong to the file system.
    const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                           FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
    DWORD value = attributes & settable;
    return ::SetFileAttributesA(path, value != 0 ? value : FILE_ATTRIBUTE_NORMAL) != 0;
  }

  bool Remove(const char* path) override { return ::DeleteFileA(path) != 0; }

  // kernel32's answer for the ANSI code page (CharNextA would do the walk, but it is user32's).
  bool IsLeadByte(std::uint8_t byte) override { return ::IsDBCSLeadByte(byte) != 0; }
};

}  // namespace

FileApi& System() {
  static Win32Files files;
  return files;
}

}  // namespace pw::files
