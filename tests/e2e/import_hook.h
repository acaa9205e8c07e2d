// A fake of single Win32 calls inside one test program: the address of a function in this
// program's import table is swapped for a replacement of the test's, for as long as an
// ImportHook lives. Every call the program's own code makes to it (the bridge's platform layer
// linked into the test, the C runtime's, the tests') then reaches the replacement; calls made
// inside system DLLs do not. What Wine does differently from Windows (a sleep's length, an error
// mode passed on, a rename it refuses) can so be made to answer as Windows does.
#pragma once

namespace pwtest {

class ImportHook {
 public:
  // Swaps the entry of `function` imported from `dll` ("kernel32.dll", any case). The
  // replacement must have the function's exact type; Original() gives the real one.
  ImportHook(const char* dll, const char* function, void* replacement);
  ~ImportHook();  // puts the real entry back
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  bool Installed() const { return slot_ != nullptr; }
  template <typename Function>
  Function Original() const {
    return reinterpret_cast<Function>(original_);
  }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace pwtest
