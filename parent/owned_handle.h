// A handle the parent side owns, closed once: when its holder closes it, holds another in its
// place, or goes. Move-only; a handle lent by the caller (an event to wait on) is kept as the
// plain HANDLE it is. Win32.
#pragma once

#include <windows.h>

namespace pw::parent {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(Held(handle)) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Close(); }

  // nullptr when it holds none.
  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != nullptr; }

  // Closes what it holds and holds `handle` instead. Windows says "no handle" with nullptr from
  // most calls and with INVALID_HANDLE_VALUE from the ones that open files and pipes: both are
  // taken as none, so that a call's result can be held as it comes. (INVALID_HANDLE_VALUE is also
  // the current process's pseudo-handle, which no one owns.)
  void Reset(HANDLE handle = nullptr) {
    handle = Held(handle);
    if (handle == handle_) return;
    const HANDLE old = handle_;
    handle_ = handle;
    if (old != nullptr) CloseHandle(old);
  }
  void Close() { Reset(); }
  // Hands the handle over without closing it.
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  static HANDLE Held(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

  HANDLE handle_ = nullptr;
};

}  // namespace pw::parent
