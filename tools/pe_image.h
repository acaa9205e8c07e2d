// What a Windows program file or DLL is, read from its bytes without loading it (loading a DLL
// runs its DllMain): the machine it is for, whether it is a DLL, and the names it exports. Every
// offset in the file is checked before it is followed; a file that does not hold together is
// named as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pwdrive {

struct PeImage {
  std::uint16_t machine = 0;  // 0x014C: 32-bit x86
  bool pe32 = false;          // the 32-bit optional header (PE32, not PE32+)
  bool dll = false;
  std::vector<std::string> exports;  // the exported names, as the export table lists them
};

constexpr std::uint16_t kMachineI386 = 0x014C;

// False with *problem set when the bytes are not such a file, or one whose headers or export
// table lie outside it ("not a Windows program or DLL (it does not start with MZ)").
bool ReadPeImage(const unsigned char* data, std::size_t size, PeImage* image, std::string* problem);

// "32-bit x86", "64-bit x64", "ARM64", or "machine 0x1234".
std::string MachineName(std::uint16_t machine);

}  // namespace pwdrive
