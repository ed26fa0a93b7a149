// The object reader and the DWARF context over hostile bytes. The first byte
// picks the mode: even, the rest is a whole ELF file (section headers,
// symbol tables, notes, debug links, compressed sections, DWARF in it); odd,
// the rest is a list of raw DWARF sections, each a 4-byte little-endian
// length and its bytes (info, abbrev, line, str, line_str, ranges, rnglists,
// addr, str_offsets, and the same again for a supplementary file), followed
// by addresses to look up. Nothing may crash, leak, hang or read outside the
// input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "symbolize/dwarf.hpp"
#include "symbolize/elf.hpp"

namespace sym = vesk::backtrace::symbolize;
using sym::Bytes;

namespace {

unsigned long touch(const vesk::alloc::Vec<sym::dwarf::Frame>& frames) {
  unsigned long n = 0;
  for (const sym::dwarf::Frame& f : frames) {
    for (uint8_t b : f.name) n += b;
    for (uint8_t b : f.file) n += b;
    n += f.line + f.column;
  }
  return n;
}

Bytes take(Bytes& in) {
  if (in.size() < 4) {
    Bytes all = in;
    in = {};
    return all;
  }
  size_t n = size_t(in[0]) | size_t(in[1]) << 8 | size_t(in[2]) << 16 | size_t(in[3]) << 24;
  in = in.subspan(4);
  if (n > in.size()) n = in.size();
  Bytes s = in.first(n);
  in = in.subspan(n);
  return s;
}

void sections(Bytes& in, sym::dwarf::Sections& s) {
  Bytes* all[] = {&s.info, &s.abbrev, &s.line, &s.str, &s.line_str, &s.ranges, &s.rnglists, &s.addr, &s.str_offsets};
  for (Bytes* b : all) *b = take(in);
}

volatile unsigned long sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Bytes in(data + 1, size - 1);
  vesk::alloc::Vec<sym::dwarf::Frame> frames;
  if ((data[0] & 1) == 0) {
    sym::Object o;
    if (!o.parse(in)) return 0;
    sym::Stash stash;
    sym::dwarf::Context cx;
    cx.build(sym::dwarf_sections(o, stash), nullptr);
    Bytes name, id;
    (void)o.debugaltlink(name, id);
    sink = o.build_id().size() + o.debuglink().size() + name.size() + id.size();
    for (const sym::ParsedSym& p : o.symbols()) {
      for (uint64_t a : {p.address, p.address + p.size, p.address + p.size / 2}) {
        frames.clear();
        cx.find_frames(a, frames);
        sink = touch(frames) + o.search_symtab(a).size();
      }
    }
    return 0;
  }
  sym::dwarf::Sections main{}, sup{};
  sections(in, main);
  sections(in, sup);
  sym::dwarf::Context cx;
  cx.build(main, sup.info.empty() ? nullptr : &sup);
  while (in.size() >= 8) {
    uint64_t a = 0;
    memcpy(&a, in.data(), 8);
    in = in.subspan(8);
    frames.clear();
    cx.find_frames(a, frames);
    sink = touch(frames);
  }
  return 0;
}
