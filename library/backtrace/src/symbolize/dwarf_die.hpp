// What the two halves of the DWARF reader share (dwarf.cpp reads units and
// their entries; line_program.cpp reads line tables): attribute values as
// read from their forms, the attributes of one entry that the context uses,
// and Context::Die, which turns values into data within one unit's context.
// Internal to the symbolizer.
#pragma once

#include "symbolize/dwarf.hpp"
#include "symbolize/reader.hpp"

namespace vesk::backtrace::symbolize::dwarf {

enum Kind : u8 {
  K_NONE,
  K_UDATA,
  K_SDATA,
  K_ADDR,
  K_ADDRX,
  K_STR,
  K_STRP,
  K_LINE_STRP,
  K_STRX,
  K_ALT_STRP,
  K_REF_UNIT,
  K_REF_ADDR,
  K_REF_ALT,
  K_SECOFF,
  K_RNGLISTX,
  K_FLAG,
  K_OTHER,
};

struct Value {
  Kind kind = K_NONE;
  u64 u = 0;
  Bytes b;
  bool present() const noexcept { return kind != K_NONE; }
};

constexpr unsigned MAX_INDIRECT = 4;
constexpr u32 MAX_DEPTH = 256;      // DIE nesting
constexpr u32 MAX_REF_CHAIN = 16;   // abstract-origin / declaration-reference hops
constexpr u32 MAX_INLINE_CHAIN = 128;

// The attributes of one DIE that the context uses.
struct DieInfo {
  u64 code = 0;
  u64 tag = 0;
  bool children = false;
  Value name, linkage, low_pc, high_pc, ranges, origin, spec, call_file, call_line, call_column, stmt_list,
      comp_dir, str_offsets_base, addr_base, rnglists_base, declaration;
};

// Reads one attribute value of the given form; false on malformed input.
bool read_value(Reader& r, u64 form, i64 implicit, const Unit& u, Value& v, unsigned indirect = 0);
// Reads the DIE at r's position. code 0 is a null entry (end of siblings).
bool read_die(Reader& r, const Unit& u, const AbbrevTable& t, DieInfo& d);
// A constant as an unsigned number (flags and section offsets included).
bool as_udata(const Value& v, u64& out) noexcept;
inline u64 offset_size(const Unit& u) noexcept { return u.is64 ? 8 : 4; }

// Everything that needs a unit's context to turn a value into data.
struct Context::Die {
  const Context& c;
  const Unit& u;

  Bytes str(const Value& v) const {
    const Sections& s = c.sections_of(u);
    bool ok = true;
    Bytes out;
    switch (v.kind) {
      case K_STR: return v.b;
      case K_STRP: out = cstr_at(s.str, v.u, ok); break;
      case K_LINE_STRP: out = cstr_at(s.line_str, v.u, ok); break;
      case K_ALT_STRP:
        if (u.sup || !c.has_sup()) return {};
        out = cstr_at(c.sup_.str, v.u, ok);
        break;
      case K_STRX: {
        u64 os = offset_size(u);
        u64 base = u.str_offsets_base;
        if (v.u > (u64(-1) - base) / os) return {};
        Bytes e = sub_bytes(s.str_offsets, base + v.u * os, os, ok);
        if (!ok) return {};
        Reader r(e);
        out = cstr_at(s.str, r.uint(unsigned(os)), ok);
        break;
      }
      default: return {};
    }
    return ok ? out : Bytes{};
  }

  bool addr(const Value& v, u64& out) const {
    if (v.kind == K_ADDR) {
      out = v.u;
      return true;
    }
    if (v.kind != K_ADDRX) return false;
    const Sections& s = c.sections_of(u);
    bool ok = true;
    if (v.u > (u64(-1) - u.addr_base) / u.addr_size) return false;
    Bytes e = sub_bytes(s.addr, u.addr_base + v.u * u.addr_size, u.addr_size, ok);
    if (!ok) return false;
    Reader r(e);
    out = r.uint(u.addr_size);
    return true;
  }

  // Calls f(begin, end) for every address range of a DIE.
  template <class F>
  void for_each_range(const DieInfo& d, F&& f) const {
    u64 lo;
    if (d.low_pc.present() && addr(d.low_pc, lo) && d.high_pc.present()) {
      u64 hi;
      if (d.high_pc.kind == K_ADDR || d.high_pc.kind == K_ADDRX) {
        if (!addr(d.high_pc, hi)) return;
      } else if (as_udata(d.high_pc, hi)) {
        hi += lo;
      } else {
        return;
      }
      if (lo < hi) f(lo, hi);
      return;
    }
    if (!d.ranges.present()) return;
    const Sections& s = c.sections_of(u);
    u64 base = u.low_pc;
    u64 amax = u.addr_size == 8 ? u64(-1) : u64(0xFFFF'FFFF);
    if (u.version < 5) {
      u64 off;
      if (!as_udata(d.ranges, off) || off > s.ranges.size()) return;
      Reader r(s.ranges.subspan(usize(off)));
      for (;;) {
        u64 a = r.uint(u.addr_size), b = r.uint(u.addr_size);
        if (!r.ok() || (a == 0 && b == 0)) return;
        if (a == amax) {
          base = b;
          continue;
        }
        if (a < b) f(base + a, base + b);
      }
    }
    u64 off;
    if (d.ranges.kind == K_RNGLISTX) {
      u64 os = offset_size(u);
      bool ok = true;
      if (d.ranges.u > (u64(-1) - u.rnglists_base) / os) return;
      Bytes e = sub_bytes(s.rnglists, u.rnglists_base + d.ranges.u * os, os, ok);
      if (!ok) return;
      Reader er(e);
      off = u.rnglists_base + er.uint(unsigned(os));
    } else if (!as_udata(d.ranges, off)) {
      return;
    }
    if (off > s.rnglists.size()) return;
    Reader r(s.rnglists.subspan(usize(off)));
    for (;;) {
      u8 kind = r.u8_();
      if (!r.ok()) return;
      u64 a, b;
      switch (kind) {
        case DW_RLE_end_of_list: return;
        case DW_RLE_base_addressx:
          if (!addr(Value{K_ADDRX, r.uleb(), {}}, base)) return;
          continue;
        case DW_RLE_startx_endx:
          if (!addr(Value{K_ADDRX, r.uleb(), {}}, a) || !addr(Value{K_ADDRX, r.uleb(), {}}, b)) return;
          break;
        case DW_RLE_startx_length:
          if (!addr(Value{K_ADDRX, r.uleb(), {}}, a)) return;
          b = a + r.uleb();
          break;
        case DW_RLE_offset_pair:
          a = base + r.uleb();
          b = base + r.uleb();
          break;
        case DW_RLE_base_address: base = r.uint(u.addr_size); continue;
        case DW_RLE_start_end:
          a = r.uint(u.addr_size);
          b = r.uint(u.addr_size);
          break;
        case DW_RLE_start_length:
          a = r.uint(u.addr_size);
          b = a + r.uleb();
          break;
        default: return;
      }
      if (!r.ok()) return;
      if (a < b) f(a, b);
    }
  }

  bool contains(const DieInfo& d, u64 pc) const {
    bool in = false;
    for_each_range(d, [&](u64 a, u64 b) {
      if (a <= pc && pc < b) in = true;
    });
    return in;
  }

  // The referenced DIE as (file, offset in .debug_info).
  bool ref(const Value& v, bool& sup, u64& off) const {
    switch (v.kind) {
      case K_REF_UNIT:
        sup = u.sup;
        off = u.offset + v.u;
        return off >= u.offset;
      case K_REF_ADDR: sup = u.sup; off = v.u; return true;
      case K_REF_ALT:
        if (u.sup || !c.has_sup()) return false;
        sup = true;
        off = v.u;
        return true;
      default: return false;
    }
  }
};

}  // namespace vesk::backtrace::symbolize::dwarf
