#include <windows.h>

#include <atomic>
#include <cstddef>

#include "platform/files.h"
#include "platform/win32/held_file.h"

namespace pw::files {

namespace {

HANDLE Win(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

// One ReadFile or WriteFile moves at most this much.
constexpr std::size_t kMaxPiece = 1u << 30;

// A failed call's status, with the error the system gave it.
Status Failed(DWORD error = win32::LastError()) {
  return Status::Failed(error);
}

Status Result(BOOL ok) {
  return ok ? Status::Done() : Failed();
}

// Moves count bytes at offset with ReadFile or WriteFile, in pieces of at most kMaxPiece, until
// all have moved; it fails when a call fails or moves nothing. Each piece is placed by setting the
// file pointer, not by an OVERLAPPED offset: on a synchronous handle both move the same bytes,
// but under Wine the offset form costs about a fifth more on a long copy (the rewrite streams the
// whole file through here).
template <typename Byte, typename Transfer>
Status TransferAll(HANDLE file, Byte* p, std::uint64_t offset, std::size_t count,
                   Transfer transfer) {
  while (count > 0) {
    DWORD piece = static_cast<DWORD>(count < kMaxPiece ? count : kMaxPiece);
    DWORD moved = 0;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return Failed();
    if (!transfer(p, piece, &moved)) return Failed();
    if (moved == 0) return Failed(ERROR_HANDLE_EOF);
    p += moved;
    offset += moved;
    count -= moved;
  }
  return Status::Done();
}

// The delete mark of a temporary file (FileDispositionInfo): while it is set, the system removes
// the file when its last handle closes, also when the process is killed or crashes.
enum class OnClose { kDelete, kKeep };
bool SetDeleteMark(HANDLE file, OnClose onClose) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = onClose == OnClose::kDelete ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// FileRenameInfoEx and its flags, of Windows 10 1607, which the headers declare only for programs
// that require that version.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// FILE_RENAME_INFO in its FileRenameInfoEx form: Flags in place of ReplaceIfExists.
struct RenameInfoEx {
  DWORD flags;
  HANDLE rootDirectory;
  DWORD fileNameLength;  // in bytes, without a terminating zero
  WCHAR fileName[MAX_PATH + 1];
};
static_assert(offsetof(RenameInfoEx, fileName) == offsetof(FILE_RENAME_INFO, FileName),
              "RenameInfoEx has the layout of FILE_RENAME_INFO");

// Cleared once the system has answered that it has no POSIX-semantics rename (before Windows 10
// 1607, on file systems other than NTFS, under Wine 8): the classic rename alone from then on.
std::atomic<bool> g_posixRenameMayWork{true};

// The rename of Windows 10 1607 and later with POSIX semantics: it replaces a target that other
// programs hold open, as long as each of them allowed FILE_SHARE_DELETE (the old file lives on
// for them, nameless, until they close it). 0 or the error. Once renamed, the file is flushed as
// MOVEFILE_WRITE_THROUGH would; the rename stands whatever the flush gives.
DWORD PosixRename(HANDLE file, const char* target) {
  RenameInfoEx info = {};
  info.flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  const int chars = ::MultiByteToWideChar(CP_ACP, 0, target, -1, info.fileName, MAX_PATH + 1);
  if (chars <= 1) return ERROR_INVALID_NAME;
  info.fileNameLength = static_cast<DWORD>((chars - 1) * sizeof(WCHAR));
  if (!::SetFileInformationByHandle(file, kFileRenameInfoEx, &info, sizeof info)) {
    return win32::LastError();
  }
  ::FlushFileBuffers(file);
  return 0;
}

// One try at putting the open file in target's place: the POSIX-semantics rename where the
// system has it, else (or when it fails) the classic one, which Windows refuses while anyone
// holds the target open. 0 or the error of the classic rename.
DWORD RenameOver(HANDLE file, const char* source, const char* target) {
  if (g_posixRenameMayWork.load()) {
    const DWORD error = PosixRename(file, target);
    if (error == 0) return 0;
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED) {
      g_posixRenameMayWork.store(false);
    }
  }
  // The temporary file was opened with FILE_SHARE_DELETE, so the rename may open it too.
  if (::MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return win32::LastError();
}

class Win32Files final : public FileApi {
 public:
  // While another program holds the file in a way this open conflicts with, the open is tried
  // again for a moment (platform/retry.h).
  Status OpenExisting(const char* path, Access access, FileHandle* file) override {
    *file = kNoFile;
    const DWORD rights = GENERIC_READ | (access == Access::kReadWrite ? GENERIC_WRITE : 0);
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    win32::RetryWhileHeld("open", path, [&] {
      h = ::CreateFileA(path, rights, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
      error = h == INVALID_HANDLE_VALUE ? win32::LastError() : 0;
      return error;
    });
    if (h == INVALID_HANDLE_VALUE) return Failed(error);
    if (::GetFileType(h) != FILE_TYPE_DISK) {
      ::CloseHandle(h);
      return Failed(0);  // not a file on a disk: no error code says so
    }
    *file = reinterpret_cast<FileHandle>(h);
    return Status::Done();
  }

  // Marked for deletion at once. Others may not read or write it; FILE_SHARE_DELETE lets the
  // classic rename (MoveFileExA) open it while this handle stays open. When the mark cannot be
  // set, it is an ordinary new file, which Optimize removes itself on a failure.
  Status CreateTemporary(const char* path, FileHandle* file) override {
    *file = kNoFile;
    HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    SetDeleteMark(h, OnClose::kDelete);
    *file = reinterpret_cast<FileHandle>(h);
    return Status::Done();
  }

  Status ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count) override {
    return TransferAll(Win(file), static_cast<char*>(buffer), offset, count,
                       [file](char* p, DWORD n, DWORD* moved) {
                         return ::ReadFile(Win(file), p, n, moved, nullptr);
                       });
  }

  Status WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
                 std::size_t count) override {
    return TransferAll(Win(file), static_cast<const char*>(buffer), offset, count,
                       [file](const char* p, DWORD n, DWORD* moved) {
                         return ::WriteFile(Win(file), p, n, moved, nullptr);
                       });
  }

  Status Size(FileHandle file, std::uint64_t* size) override {
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(Win(file), &value)) return Failed();
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return Status::Done();
  }

  Status Truncate(FileHandle file, std::uint64_t size) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(size);
    return Result(::SetFilePointerEx(Win(file), to, nullptr, FILE_BEGIN) &&
                  ::SetEndOfFile(Win(file)));
  }

  Status Flush(FileHandle file) override { return Result(::FlushFileBuffers(Win(file))); }

  void Close(FileHandle file) override { ::CloseHandle(Win(file)); }

  // The delete mark is cleared for each try and set again when the try fails, so a process
  // killed while it waits for the target's holder leaves nothing behind; only a kill between the
  // clearing and the rename (one system call) would. It is set again only while the file still
  // bears its own name: a file that has taken the output's place must never be marked. While
  // another program holds the target, the rename is tried again for a moment (platform/retry.h).
  Status Replace(FileHandle file, const char* source, const char* target) override {
    DWORD last = 0;
    const bool replaced = win32::RetryWhileHeld("replace", target, [&] {
      SetDeleteMark(Win(file), OnClose::kKeep);
      const DWORD error = RenameOver(Win(file), source, target);
      if (error == 0) return DWORD{0};
      if (::GetFileAttributesA(source) == INVALID_FILE_ATTRIBUTES &&
          ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        return DWORD{0};  // renamed all the same
      }
      SetDeleteMark(Win(file), OnClose::kDelete);
      last = error;
      return error;
    });
    return replaced ? Status::Done() : Failed(last);
  }

  Status GetAttributes(const char* path, std::uint32_t* attributes) override {
    DWORD value = ::GetFileAttributesA(path);
    if (value == INVALID_FILE_ATTRIBUTES) return Failed();
    *attributes = value;
    return Status::Done();
  }

  Status SetAttributes(const char* path, std::uint32_t attributes) override {
    // Only these can be given by SetFileAttributesA; the others belong to the file system.
    const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                           FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
    DWORD value = attributes & settable;
    return Result(::SetFileAttributesA(path, value != 0 ? value : FILE_ATTRIBUTE_NORMAL));
  }

  Status Remove(const char* path) override { return Result(::DeleteFileA(path)); }

  // Opened with no sharing at all, which fails while any other handle is open on the file (the
  // running rewrite's own among them), and deleted as that handle closes. Not tried again: a held
  // file belongs to someone else.
  Status RemoveUnheld(const char* path) override {
    HANDLE h = ::CreateFileA(path, DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    ::CloseHandle(h);
    return Status::Done();
  }

  // kernel32's answer for the ANSI code page (CharNextA would do the walk, but it is user32's).
  bool IsLeadByte(std::uint8_t byte) override { return ::IsDBCSLeadByte(byte) != 0; }
};

}  // namespace

FileApi& System() {
  static Win32Files files;
  return files;
}

}  // namespace pw::files
