/*
 * Reads a Windows program or DLL from bytes in memory and reports its machine, whether it is a
 * DLL, and its exported names. ReadPeImage follows the headers from one offset to the next, and
 * each offset taken from the file is checked through Bytes::Has before it is read. Export data is
 * given by address as loaded, so FileOffset translates it through the section table. Names are
 * collected only for 32-bit x86 images with a PE32 header.
 */
#include "tools/pe_image.h"

#include <cstdio>
#include <cstring>

#include "wire/wire.h"

namespace pwdrive {

namespace {

// A view that does not own the data. U16, U32 and At do no checking, so a caller must first have
// Has cover the range.
class Bytes {
 public:
  Bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  bool Has(std::uint64_t at, std::uint64_t count) const {
    // Written as a subtraction, which cannot wrap because at <= size_ is tested first; at + count
    // could.
    return at <= size_ && count <= size_ - at;
  }
  std::uint16_t U16(std::size_t at) const {
    return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8);
  }
  std::uint32_t U32(std::size_t at) const { return pw::LittleEndian32(data_ + at); }
  const unsigned char* At(std::size_t at) const { return data_ + at; }
  std::size_t Size() const { return size_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

struct Section {
  std::uint32_t address, virtualSize, rawSize, rawOffset;
};

// The file offset of `count` bytes at the relative virtual address `rva`, when one section's
// bytes in the file hold them all.
bool FileOffset(const Bytes& bytes, const std::vector<Section>& sections, std::uint32_t rva,
                std::uint32_t count, std::size_t* offset) {
  for (const Section& s : sections) {
    // Either size can be the larger: the raw size is padded to the file alignment, while the
    // virtual size may include zeros that are not stored.
    const std::uint64_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
    if (rva < s.address || rva - s.address >= extent) continue;
    const std::uint64_t into = rva - s.address;
    // With address 0x2000, rawOffset 0x400 and rawSize 0x200, rva 0x2010 for 40 bytes lies 0x10
    // into the section and maps to 0x410; rva 0x21F0 would end at 0x218 and is refused.
    if (into + count > s.rawSize) return false;  // beyond the bytes the file holds for it
    const std::uint64_t at = s.rawOffset + into;
    if (!bytes.Has(at, count)) return false;
    *offset = static_cast<std::size_t>(at);
    return true;
  }
  return false;
}

bool Fail(std::string* problem, const char* text) {
  *problem = text;
  return false;
}

}  // namespace

std::string MachineName(std::uint16_t machine) {
  switch (machine) {
    case kMachineI386:
      return "32-bit x86";
    case 0x8664:
      return "64-bit x64";
    case 0xAA64:
      return "ARM64";
    case 0x01C4:
      return "ARM";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "machine 0x%04X", machine);
      return text;
    }
  }
}

// True with an empty export list can mean no names or an image whose exports were not read, so
// callers must look at machine and pe32 first. After false, the image may be partly filled.
bool ReadPeImage(const unsigned char* data, std::size_t size, PeImage* image,
                 std::string* problem) {
  const Bytes bytes(data, size);
  // 0x40 bytes are the DOS header, which includes the offset read next at 0x3C.
  if (!bytes.Has(0, 0x40) || std::memcmp(data, "MZ", 2) != 0) {
    return Fail(problem, "not a Windows program or DLL (it does not start with MZ)");
  }
  const std::uint32_t pe = bytes.U32(0x3C);
  // 24 bytes are the 4 of the signature and the 20 of the file header, which cover the fields up
  // to pe + 22.
  if (!bytes.Has(pe, 24) || std::memcmp(bytes.At(pe), "PE\0\0", 4) != 0) {
    return Fail(problem, "not a Windows program or DLL (no PE header where the file says)");
  }
  image->machine = bytes.U16(pe + 4);
  const std::uint16_t sectionCount = bytes.U16(pe + 6);
  const std::uint16_t optionalSize = bytes.U16(pe + 20);
  image->dll = (bytes.U16(pe + 22) & 0x2000) != 0;  // IMAGE_FILE_DLL
  const std::size_t optional = pe + 24;
  if (!bytes.Has(optional, optionalSize) || optionalSize < 2) {
    return Fail(problem, "a damaged Windows file (its optional header is cut short)");
  }
  image->pe32 = bytes.U16(optional) == 0x10B;
  image->exports.clear();
  // A file for another machine, or with the 64-bit header, is named by that alone.
  if (image->machine != kMachineI386 || !image->pe32) return true;

  // PE32: the data directories start at 96; the export table is the first.
  if (optionalSize < 96 + 8 || bytes.U32(optional + 92) < 1) return true;  // exports nothing
  const std::uint32_t exportRva = bytes.U32(optional + 96);
  const std::uint32_t exportSize = bytes.U32(optional + 100);
  if (exportRva == 0 || exportSize == 0) return true;

  std::vector<Section> sections;
  // The section table follows the optional header directly, 40 bytes to an entry, so its place
  // depends on the size the file states.
  const std::uint64_t table = optional + optionalSize;
  if (!bytes.Has(table, std::uint64_t{sectionCount} * 40)) {
    return Fail(problem, "a damaged Windows file (its section table is cut short)");
  }
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    const std::size_t at = static_cast<std::size_t>(table) + i * 40u;
    sections.push_back(
        {bytes.U32(at + 12), bytes.U32(at + 8), bytes.U32(at + 16), bytes.U32(at + 20)});
  }
  std::size_t directory = 0;
  // 40 bytes is the whole export directory, so the count at 24 and the names' address at 32 need
  // no further check.
  if (!FileOffset(bytes, sections, exportRva, 40, &directory)) {
    return Fail(problem, "a damaged Windows file (its export table lies outside the file)");
  }
  const std::uint32_t nameCount = bytes.U32(directory + 24);
  const std::uint32_t namesRva = bytes.U32(directory + 32);
  // A DLL may export by ordinal alone; that is valid and leaves the list empty.
  if (nameCount == 0) return true;
  std::size_t names = 0;
  // The count is compared with size / 4 first, so that in an image below 4 GB the 32-bit product
  // nameCount * 4 cannot wrap and pass as a small range.
  if (nameCount > size / 4 || !FileOffset(bytes, sections, namesRva, nameCount * 4, &names)) {
    return Fail(problem, "a damaged Windows file (its exported names lie outside the file)");
  }
  for (std::uint32_t i = 0; i < nameCount; ++i) {
    std::size_t name = 0;
    // The name's length is not known yet, so only its first byte is asked for; the search for the
    // closing zero then stops at the end of the data.
    if (!FileOffset(bytes, sections, bytes.U32(names + i * 4u), 1, &name)) {
      return Fail(problem, "a damaged Windows file (an exported name lies outside the file)");
    }
    const void* end = std::memchr(bytes.At(name), 0, size - name);
    if (end == nullptr) {
      return Fail(problem, "a damaged Windows file (an exported name runs to the file's end)");
    }
    image->exports.emplace_back(reinterpret_cast<const char*>(bytes.At(name)),
                                static_cast<const unsigned char*>(end) - bytes.At(name));
  }
  return true;
}

}  // namespace pwdrive
