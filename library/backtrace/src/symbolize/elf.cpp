// The ELF64 reader and section decompression.
#include "symbolize/elf.hpp"

#include <zlib.h>

#include <algorithm>

namespace vesk::backtrace::symbolize {

// Turns the bytes of a 64-bit little-endian ELF file into section views, a sorted symbol list and
// the links to separate debug files. Object::parse must run first: it fills the section headers,
// the name table and the symbols that the lookups read. Section contents are returned as views
// into the file's own bytes, or into a Stash buffer when they had to be inflated, so both must
// outlive the views. Malformed or absent data mostly comes back as an empty view rather than an
// error.
Bytes c_bytes(const char* s) noexcept {
  usize n = 0;
  while (s[n] != 0) n++;
  return {reinterpret_cast<const u8*>(s), n};
}

// The vector's length stays 0 and callers write through the raw pointer into reserved space. At
// least one byte is reserved, so a zero-length request still gets a real buffer. The pointer is
// taken before the move and relies on the heap block staying put.
u8* Stash::allocate(usize n) {
  alloc::Vec<u8> v;
  if (v.try_reserve_exact(n == 0 ? 1 : n).is_err()) return nullptr;
  u8* p = v.as_mut_ptr();
  buffers_.push(::std::move(v));
  return p;
}

void Stash::release_last() noexcept { (void)buffers_.pop(); }

bool inflate_exact(Bytes in, u8* out, usize out_len) noexcept {
  constexpr u64 max_out = u64(1) << 30;
  // Refuses a claimed size out of proportion to the input: 5,000 compressed bytes may claim up to
  // 5,000,999 bytes, since 5,000,999 / 1000 is 5000.
  if (out_len > max_out || out_len / 1000 > in.size()) return false;
  // zlib counts in uInt, so larger lengths would be cut short by the casts below.
  if (in.size() > 0xFFFF'FFFFu || out_len > 0xFFFF'FFFFu) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out;
  z.avail_out = uInt(out_len);
  int rc = inflate(&z, Z_FINISH);
  // The stream must end exactly where both buffers do; trailing input or a short output counts as
  // failure.
  bool good = rc == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
  inflateEnd(&z);
  return good;
}

namespace {

// The inflated bytes of a compressed section, in a stash buffer; empty when
// the stream does not inflate to exactly size bytes.
Bytes inflate_into(Stash& stash, Bytes in, u64 size) {
  // Checked before allocating, so a bogus size in a header cannot trigger a huge reservation.
  if (size > (u64(1) << 30) || size / 1000 > in.size()) return {};
  u8* out = stash.allocate(usize(size));
  if (out == nullptr) return {};
  if (!inflate_exact(in, out, usize(size))) {
    // Drops the buffer just allocated, which is the last one because nothing else was pushed in
    // between.
    stash.release_last();
    return {};
  }
  return {out, usize(size)};
}

// Fields are read in Elf64_Shdr order, so the unused address must still be consumed; reading stops
// after sh_link.
SectionHeader read_shdr(Reader r) noexcept {
  SectionHeader s;
  s.name = r.u32_();
  s.type = r.u32_();
  s.flags = r.u64_();
  r.u64_();  // sh_addr
  s.offset = r.u64_();
  s.size = r.u64_();
  s.link = r.u32_();
  return s;
}

}  // namespace

bool Object::parse(Bytes file) {
  file_ = file;
  if (file.size() < 64) return false;
  const u8* h = file.data();
  if (h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return false;
  // 64-bit, little-endian, version 1.
  if (h[EI_CLASS] != ELFCLASS64 || h[EI_DATA] != ELFDATA2LSB || h[EI_VERSION] != EV_CURRENT) return false;
  Reader hr(file.subspan(EHDR_SHOFF));
  u64 shoff = hr.u64_();
  hr.skip(4 + 2 + 2 + 2);  // flags, ehsize, phentsize, phnum
  u16 shentsize = hr.u16_();
  u64 shnum = hr.u16_();
  u32 shstrndx = hr.u16_();
  if (shoff == 0) return true;  // no sections: an object without symbols
  if (shentsize < 64) return false;
  bool ok = true;
  // Section 0 holds the real count and name-table index when they overflow.
  Bytes first = sub_bytes(file, shoff, 64, ok);
  if (!ok) return false;
  Reader f0(first);
  // sh_size lies 32 bytes into a section header, with sh_link right after it.
  f0.skip(32);
  u64 size0 = f0.u64_();
  u32 link0 = f0.u32_();
  if (shnum == 0) shnum = size0;
  if (shstrndx == SHN_XINDEX) shstrndx = link0;
  // Bounds the count before the multiplication and the reserve below: a 6,400-byte file with
  // 64-byte headers can hold at most 100.
  if (shnum > file.size() / shentsize) return false;
  Bytes table = sub_bytes(file, shoff, shnum * shentsize, ok);
  if (!ok) return false;
  sections_.reserve(usize(shnum));
  for (u64 i = 0; i < shnum; i++) sections_.push(read_shdr(Reader(table.subspan(usize(i * shentsize), 64))));
  // A bad name-table index does not fail the parse, because the symbol tables are found by type
  // and not by name.
  if (shstrndx < sections_.len()) {
    bool sok = true;
    shstrtab_ = raw_data(sections_[shstrndx], sok);
  }
  // The dynamic symbols only when there is no static table, it lies outside
  // the file, or it holds no symbol besides the null entry at index 0.
  usize entries = 0;
  if (!load_symbols(SHT_SYMTAB, entries) || entries <= 1) {
    // load_symbols appends, so leftovers are cleared first; it also replaces strtab_, which keeps
    // names and symbols from the same table. Its result is ignored, as an object without symbols
    // is still valid.
    syms_.clear();
    load_symbols(SHT_DYNSYM, entries);
  }
  return true;
}

// Uses the first section of the given type. entries counts the whole table, including symbols
// filtered out below, and is set only once the data and its string table have been read.
bool Object::load_symbols(u32 type, usize& entries) {
  const SectionHeader* sec = nullptr;
  for (usize i = 0; i < sections_.len(); i++) {
    if (sections_[i].type == type) {
      sec = &sections_[i];
      break;
    }
  }
  if (sec == nullptr) return false;
  bool ok = true;
  Bytes data = raw_data(*sec, ok);
  if (!ok) return false;
  usize link = sec->link;
  if (link >= sections_.len()) return false;
  strtab_ = raw_data(sections_[link], ok);
  if (!ok) return false;
  // An Elf64_Sym takes 24 bytes; a partial entry at the end is ignored.
  usize n = data.size() / 24;
  entries = n;
  syms_.reserve(n);
  for (usize i = 0; i < n; i++) {
    Reader r(data.subspan(i * 24, 24));
    u32 name = r.u32_();
    u8 info = r.u8_();
    r.u8_();
    u16 shndx = r.u16_();
    u64 value = r.u64_();
    u64 size = r.u64_();
    u8 kind = info & 0xf;
    // Keeps data objects (1) and functions (2) that are defined, section index 0 meaning
    // undefined. The low four bits of info hold the type: 0x12 is a global function.
    if ((kind == 1 || kind == 2) && shndx != 0) syms_.push(ParsedSym{value, size, name});
  }
  ::std::sort(syms_.begin(), syms_.end(), [](const ParsedSym& a, const ParsedSym& b) { return a.address < b.address; });
  return true;
}

Bytes Object::section_name(const SectionHeader& s) const noexcept {
  bool ok = true;
  return cstr_at(shstrtab_, s.name, ok);
}

const SectionHeader* Object::section_header(Bytes name) const noexcept {
  for (const SectionHeader& s : sections_) {
    bool ok = true;
    Bytes n = cstr_at(shstrtab_, s.name, ok);
    if (ok && bytes_eq(n, name)) return &s;
  }
  return nullptr;
}

Bytes Object::raw_data(const SectionHeader& s, bool& ok) const noexcept {
  // Such a section occupies no file bytes, so its offset and size must not be used for slicing. ok
  // keeps the caller's value.
  if (s.type == SHT_NOBITS) return {};
  return sub_bytes(file_, s.offset, s.size, ok);
}

// Looks for the plain name first and tries the older .zdebug_ spelling only when no such section
// exists; a damaged plain section yields empty without that fallback.
Bytes Object::section(Stash& stash, const char* name) const {
  Bytes want = c_bytes(name);
  if (const SectionHeader* s = section_header(want)) {
    bool ok = true;
    Bytes data = raw_data(*s, ok);
    if (!ok) return {};
    if ((s->flags & SHF_COMPRESSED) == 0) return data;
    // Elf64_Chdr: type, reserved, size, alignment.
    Reader r(data);
    u32 type = r.u32_();
    r.u32_();
    u64 size = r.u64_();
    r.u64_();
    // Type 1 is zlib, the only compression accepted here.
    if (!r.ok() || type != 1 || size > usize(-1)) return {};
    return inflate_into(stash, data.subspan(24), size);
  }
  constexpr usize plen = 7;  // ".debug_"
  if (want.size() > plen && bytes_eq(want.first(plen), c_bytes(".debug_"))) {
    u8 zname[64];
    usize rest = want.size() - plen;
    // Leaves room for the 8-byte prefix: ".debug_info" has a rest of 4 and becomes the 12-byte
    // ".zdebug_info".
    if (rest + 8 > sizeof zname) return {};
    const char* zp = ".zdebug_";
    for (usize i = 0; i < 8; i++) zname[i] = u8(zp[i]);
    for (usize i = 0; i < rest; i++) zname[8 + i] = want[plen + i];
    const SectionHeader* s = section_header({zname, 8 + rest});
    if (s == nullptr) return {};
    bool ok = true;
    Bytes data = raw_data(*s, ok);
    if (!ok || data.size() < 12) return {};
    // The size after "ZLIB" is 8 bytes, big-endian. Matching four zeros here requires its upper
    // half to be zero, so the lower four bytes give the full value.
    static const u8 magic[8] = {'Z', 'L', 'I', 'B', 0, 0, 0, 0};
    if (!bytes_eq(data.first(8), {magic, 8})) return {};
    u64 size = (u64(data[8]) << 24) | (u64(data[9]) << 16) | (u64(data[10]) << 8) | u64(data[11]);
    return inflate_into(stash, data.subspan(12), size);
  }
  return {};
}

dwarf::Sections dwarf_sections(const Object& o, Stash& st) {
  dwarf::Sections s;
  s.info = o.section(st, ".debug_info");
  s.abbrev = o.section(st, ".debug_abbrev");
  s.line = o.section(st, ".debug_line");
  s.str = o.section(st, ".debug_str");
  s.line_str = o.section(st, ".debug_line_str");
  s.ranges = o.section(st, ".debug_ranges");
  s.rnglists = o.section(st, ".debug_rnglists");
  s.addr = o.section(st, ".debug_addr");
  s.str_offsets = o.section(st, ".debug_str_offsets");
  return s;
}

Bytes Object::build_id() const noexcept {
  for (const SectionHeader& s : sections_) {
    if (s.type != SHT_NOTE) continue;
    bool ok = true;
    Bytes data = raw_data(s, ok);
    if (!ok) continue;
    Reader r(data);
    while (r.remaining() >= 12) {
      u32 namesz = r.u32_();
      u32 descsz = r.u32_();
      u32 type = r.u32_();
      Bytes name = r.bytes(namesz);
      // Pads to a multiple of 4: a length of 5 skips 3 bytes, while the outer remainder turns 4
      // into 0 for a length of 4.
      r.skip((4 - namesz % 4) % 4);
      Bytes desc = r.bytes(descsz);
      r.skip((4 - descsz % 4) % 4);
      // One check covers all the reads above; a truncated note ends this section, and the next
      // note section is still tried.
      if (!r.ok()) break;
      static const u8 gnu[4] = {'G', 'N', 'U', 0};
      if (type == 3 && bytes_eq(name, {gnu, 4})) return desc;
    }
  }
  return {};
}

Bytes Object::debuglink() const noexcept {
  const SectionHeader* s = section_header(c_bytes(".gnu_debuglink"));
  if (s == nullptr || s->type == SHT_NOBITS) return {};
  bool ok = true;
  Bytes data = raw_data(*s, ok);
  if (!ok) return {};
  usize nul = 0;
  while (nul < data.size() && data[nul] != 0) nul++;
  if (nul == data.size()) return {};
  // The CRC sits at the next multiple of 4 after the NUL; it is not checked.
  usize crc = (nul + 1 + 3) & ~usize(3);
  // For a 9-character name the NUL is at 9 and the CRC at 12, so at least 16 bytes are needed.
  if (crc + 4 > data.size()) return {};
  return data.first(nul);
}

bool Object::debugaltlink(Bytes& name, Bytes& id) const noexcept {
  const SectionHeader* s = section_header(c_bytes(".gnu_debugaltlink"));
  if (s == nullptr) return false;
  bool ok = true;
  Bytes data = raw_data(*s, ok);
  if (!ok) return false;
  usize nul = 0;
  while (nul < data.size() && data[nul] != 0) nul++;
  if (nul == data.size()) return false;
  name = data.first(nul);
  // Everything after the NUL is the build ID, with no length field; both outputs are set only on
  // success.
  id = data.subspan(nul + 1);
  return true;
}

Bytes Object::search_symtab(u64 addr) const noexcept {
  const ParsedSym* b = syms_.begin();
  const ParsedSym* e = syms_.end();
  // First entry with address > addr; the candidate is the one before it,
  // unless an entry starts exactly at addr.
  const ParsedSym* lo = ::std::lower_bound(b, e, addr, [](const ParsedSym& s, u64 a) { return s.address < a; });
  const ParsedSym* hit;
  if (lo != e && lo->address == addr) {
    hit = lo;
  } else {
    if (lo == b) return {};
    hit = lo - 1;
  }
  // A symbol of size 0 matches only its own address. When address plus size wraps around, the
  // upper bound is not applied.
  if (addr > hit->address + hit->size && hit->address + hit->size >= hit->address) return {};
  bool ok = true;
  Bytes n = cstr_at(strtab_, hit->name, ok);
  if (!ok) return {};
  return n;
}

}  // namespace vesk::backtrace::symbolize
