/*
 * Replaces one function in the running program's import table and restores it on destruction. The
 * constructor walks the import descriptors to the named DLL and function, saves the address found
 * there and stores the replacement; without a match slot_ stays null and the destructor does
 * nothing.
 */
#include "tests/e2e/import_hook.h"

#include <windows.h>

#include <cstring>

namespace pwtest {

namespace {

// The table's page may be read-only, so it is made writable for the one store and then gets its
// former protection back.
void Store(void** slot, void* value) {
  DWORD protection = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace

ImportHook::ImportHook(const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    // Two parallel tables: one still holds the names, the other the addresses the loader filled
    // in, so both pointers advance together.
    const DWORD names = entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
    auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + names);
    auto* address = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; name->u1.AddressOfData != 0; ++name, ++address) {
      // Imports by ordinal carry no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      slot_ = reinterpret_cast<void**>(&address->u1.Function);
      original_ = *slot_;
      Store(slot_, replacement);
      return;
    }
  }
}

// Hooks on the same function must end in reverse order, since a second hook's original_ is the
// first one's replacement.
ImportHook::~ImportHook() {
  if (slot_ != nullptr) Store(slot_, original_);
}

}  // namespace pwtest
