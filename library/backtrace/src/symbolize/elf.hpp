// The ELF64 little-endian object reader: section headers and names, the
// symbol table sorted by address, notes (the GNU build id), debug links, and
// section contents with decompression of compressed debug sections. Every
// offset and size read from the file is checked against the file.
#pragma once

#include "symbolize/dwarf.hpp"
#include "symbolize/reader.hpp"
#include "vesk/alloc/vec.hpp"

namespace vesk::backtrace::symbolize {

// Owns the buffers that decompressed sections were inflated into; the views
// handed out stay valid as long as the stash lives.
class Stash {
 public:
  // A buffer of n bytes owned by the stash, for the caller to fill entirely;
  // null when n cannot be allocated. Not cleared: a large size read from a
  // damaged header then costs address space only until the inflate fails.
  u8* allocate(usize n);
  // Frees the buffer allocate returned last (its contents were unusable).
  void release_last() noexcept;

 private:
  alloc::Vec<alloc::Vec<u8>> buffers_;
};

// Inflates a zlib stream (header and trailer included) into out, which must
// be filled exactly with all of the input consumed. Output sizes above 1 GiB
// or above 1000 times the input are refused.
bool inflate_exact(Bytes in, u8* out, usize out_len) noexcept;

struct SectionHeader {
  u32 name;
  u32 type;
  u64 flags;
  u64 offset;
  u64 size;
  u32 link;
};

struct ParsedSym {
  u64 address;
  u64 size;
  u32 name;
};

// The ELF header's identification bytes and the offset of e_shoff in a
// 64-bit header; the section-header index that means "see section 0".
inline constexpr usize EI_CLASS = 4, EI_DATA = 5, EI_VERSION = 6;
inline constexpr u8 ELFCLASS64 = 2, ELFDATA2LSB = 1, EV_CURRENT = 1;
inline constexpr usize EHDR_SHOFF = 0x28;
inline constexpr u32 SHN_XINDEX = 0xffff;
inline constexpr u32 SHT_SYMTAB = 2;
inline constexpr u32 SHT_NOTE = 7;
inline constexpr u32 SHT_NOBITS = 8;
inline constexpr u32 SHT_DYNSYM = 11;
inline constexpr u64 SHF_COMPRESSED = 0x800;

class Object {
 public:
  // Parses the file's headers and symbols; false when the bytes are not a
  // usable ELF64 little-endian object.
  bool parse(Bytes file);

  // The raw contents of the first section with this exact name (NOBITS:
  // empty); None when there is no such section or it lies outside the file.
  const SectionHeader* section_header(Bytes name) const noexcept;
  Bytes raw_data(const SectionHeader& s, bool& ok) const noexcept;

  // A debugging section by its standard name, decompressed into the stash
  // when stored compressed (ELF compression or the older ".zdebug_" form).
  // Empty when missing or unusable.
  Bytes section(Stash& stash, const char* name) const;

  // The GNU build id (descriptor of the first "GNU" note of type 3).
  Bytes build_id() const noexcept;
  // ".gnu_debuglink": the file name (without NUL); empty when absent or bad.
  Bytes debuglink() const noexcept;
  // ".gnu_debugaltlink": the file name and the expected build id.
  bool debugaltlink(Bytes& name, Bytes& id) const noexcept;

  // The name of the symbol whose [address, address + size] holds addr.
  Bytes search_symtab(u64 addr) const noexcept;

  const alloc::Vec<ParsedSym>& symbols() const noexcept { return syms_; }
  const alloc::Vec<SectionHeader>& sections() const noexcept { return sections_; }

 private:
  Bytes section_name(const SectionHeader& s) const noexcept;
  bool load_symbols(u32 type, usize& entries);

  Bytes file_;
  alloc::Vec<SectionHeader> sections_;
  Bytes shstrtab_;
  alloc::Vec<ParsedSym> syms_;
  Bytes strtab_;
};

// Every DWARF section the context reads, through Object::section.
dwarf::Sections dwarf_sections(const Object& o, Stash& stash);

inline bool bytes_eq(Bytes a, Bytes b) noexcept {
  if (a.size() != b.size()) return false;
  for (usize i = 0; i < a.size(); i++)
    if (a[i] != b[i]) return false;
  return true;
}
Bytes c_bytes(const char* s) noexcept;

}  // namespace vesk::backtrace::symbolize
