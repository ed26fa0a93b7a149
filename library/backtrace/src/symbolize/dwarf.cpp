// The DWARF reader and address-to-line context.
#include "symbolize/dwarf.hpp"

#include <algorithm>

#include "symbolize/dwarf_constants.hpp"

namespace vesk::backtrace::symbolize::dwarf {

namespace {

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

// Reads one attribute value of the given form; false on malformed input.
bool read_value(Reader& r, u64 form, i64 implicit, const Unit& u, Value& v, unsigned indirect = 0) {
  unsigned off = u.is64 ? 8 : 4;
  switch (form) {
    case DW_FORM_addr: v = {K_ADDR, r.uint(u.addr_size), {}}; break;
    case DW_FORM_block2: v = {K_OTHER, 0, r.bytes(r.u16_())}; break;
    case DW_FORM_block4: v = {K_OTHER, 0, r.bytes(r.u32_())}; break;
    case DW_FORM_data2: v = {K_UDATA, r.u16_(), {}}; break;
    case DW_FORM_data4: v = {K_UDATA, r.u32_(), {}}; break;
    case DW_FORM_data8: v = {K_UDATA, r.u64_(), {}}; break;
    case DW_FORM_string: v = {K_STR, 0, r.cstr()}; break;
    case DW_FORM_block: case DW_FORM_exprloc: v = {K_OTHER, 0, r.bytes(r.uleb())}; break;
    case DW_FORM_block1: v = {K_OTHER, 0, r.bytes(r.u8_())}; break;
    case DW_FORM_data1: v = {K_UDATA, r.u8_(), {}}; break;
    case DW_FORM_flag: v = {K_FLAG, r.u8_(), {}}; break;
    case DW_FORM_sdata: v = {K_SDATA, u64(r.sleb()), {}}; break;
    case DW_FORM_strp: v = {K_STRP, r.uint(off), {}}; break;
    case DW_FORM_udata: v = {K_UDATA, r.uleb(), {}}; break;
    case DW_FORM_ref_addr: v = {K_REF_ADDR, r.uint(u.version <= 2 ? u.addr_size : off), {}}; break;
    case DW_FORM_ref1: v = {K_REF_UNIT, r.u8_(), {}}; break;
    case DW_FORM_ref2: v = {K_REF_UNIT, r.u16_(), {}}; break;
    case DW_FORM_ref4: v = {K_REF_UNIT, r.u32_(), {}}; break;
    case DW_FORM_ref8: v = {K_REF_UNIT, r.u64_(), {}}; break;
    case DW_FORM_ref_udata: v = {K_REF_UNIT, r.uleb(), {}}; break;
    case DW_FORM_indirect: {
      u64 f = r.uleb();
      if (!r.ok() || indirect >= MAX_INDIRECT || f == DW_FORM_indirect) return false;
      return read_value(r, f, 0, u, v, indirect + 1);
    }
    case DW_FORM_sec_offset: v = {K_SECOFF, r.uint(off), {}}; break;
    case DW_FORM_flag_present: v = {K_FLAG, 1, {}}; break;
    case DW_FORM_strx: v = {K_STRX, r.uleb(), {}}; break;
    case DW_FORM_addrx: v = {K_ADDRX, r.uleb(), {}}; break;
    case DW_FORM_ref_sup4: v = {K_OTHER, r.u32_(), {}}; break;
    case DW_FORM_strp_sup: v = {K_OTHER, r.uint(off), {}}; break;
    case DW_FORM_data16: v = {K_OTHER, 0, r.bytes(16)}; break;
    case DW_FORM_line_strp: v = {K_LINE_STRP, r.uint(off), {}}; break;
    case DW_FORM_ref_sig8: v = {K_OTHER, r.u64_(), {}}; break;
    case DW_FORM_implicit_const: v = {K_SDATA, u64(implicit), {}}; break;
    case DW_FORM_loclistx: v = {K_OTHER, r.uleb(), {}}; break;
    case DW_FORM_rnglistx: v = {K_RNGLISTX, r.uleb(), {}}; break;
    case DW_FORM_ref_sup8: v = {K_OTHER, r.u64_(), {}}; break;
    case DW_FORM_strx1: v = {K_STRX, r.uint(1), {}}; break;
    case DW_FORM_strx2: v = {K_STRX, r.uint(2), {}}; break;
    case DW_FORM_strx3: v = {K_STRX, r.uint(3), {}}; break;
    case DW_FORM_strx4: v = {K_STRX, r.uint(4), {}}; break;
    case DW_FORM_addrx1: v = {K_ADDRX, r.uint(1), {}}; break;
    case DW_FORM_addrx2: v = {K_ADDRX, r.uint(2), {}}; break;
    case DW_FORM_addrx3: v = {K_ADDRX, r.uint(3), {}}; break;
    case DW_FORM_addrx4: v = {K_ADDRX, r.uint(4), {}}; break;
    case DW_FORM_GNU_addr_index: v = {K_ADDRX, r.uleb(), {}}; break;
    case DW_FORM_GNU_str_index: v = {K_STRX, r.uleb(), {}}; break;
    case DW_FORM_GNU_ref_alt: v = {K_REF_ALT, r.uint(off), {}}; break;
    case DW_FORM_GNU_strp_alt: v = {K_ALT_STRP, r.uint(off), {}}; break;
    default: return false;
  }
  return r.ok();
}

// The attributes of one DIE that the context uses.
struct DieInfo {
  u64 code = 0;
  u64 tag = 0;
  bool children = false;
  Value name, linkage, low_pc, high_pc, ranges, origin, spec, call_file, call_line, call_column, stmt_list,
      comp_dir, str_offsets_base, addr_base, rnglists_base, declaration;
};

// Reads the DIE at r's position. code 0 is a null entry (end of siblings).
bool read_die(Reader& r, const Unit& u, const AbbrevTable& t, DieInfo& d) {
  d = DieInfo{};
  d.code = r.uleb();
  if (!r.ok()) return false;
  if (d.code == 0) return true;
  const Abbrev* a = t.find(d.code);
  if (a == nullptr) return false;
  d.tag = a->tag;
  d.children = a->children;
  for (u32 i = 0; i < a->num_attrs; i++) {
    const AttrSpec& s = t.attrs[a->first_attr + i];
    Value v;
    if (!read_value(r, s.form, s.implicit, u, v)) return false;
    switch (s.name) {
      case DW_AT_name: d.name = v; break;
      case DW_AT_linkage_name: case DW_AT_MIPS_linkage_name: d.linkage = v; break;
      case DW_AT_low_pc: d.low_pc = v; break;
      case DW_AT_high_pc: d.high_pc = v; break;
      case DW_AT_ranges: d.ranges = v; break;
      case DW_AT_abstract_origin: d.origin = v; break;
      case DW_AT_specification: d.spec = v; break;
      case DW_AT_call_file: d.call_file = v; break;
      case DW_AT_call_line: d.call_line = v; break;
      case DW_AT_call_column: d.call_column = v; break;
      case DW_AT_stmt_list: d.stmt_list = v; break;
      case DW_AT_comp_dir: d.comp_dir = v; break;
      case DW_AT_str_offsets_base: d.str_offsets_base = v; break;
      case DW_AT_addr_base: case DW_AT_GNU_addr_base: d.addr_base = v; break;
      case DW_AT_rnglists_base: d.rnglists_base = v; break;
      case DW_AT_declaration: d.declaration = v; break;
      default: break;
    }
  }
  return true;
}

// A constant as an unsigned number (flags and section offsets included).
bool as_udata(const Value& v, u64& out) noexcept {
  switch (v.kind) {
    case K_UDATA: case K_SDATA: case K_SECOFF: case K_FLAG: out = v.u; return true;
    default: return false;
  }
}

u64 offset_size(const Unit& u) noexcept { return u.is64 ? 8 : 4; }

}  // namespace

const Abbrev* AbbrevTable::find(u64 code) const noexcept {
  if (code >= 1 && code <= abbrevs.len() && abbrevs[usize(code - 1)].code == code) return &abbrevs[usize(code - 1)];
  const Abbrev* e = abbrevs.end();
  const Abbrev* p = ::std::lower_bound(abbrevs.begin(), e, code, [](const Abbrev& a, u64 c) { return a.code < c; });
  return p != e && p->code == code ? p : nullptr;
}

const alloc::Vec<u8>* LineTable::file(u64 reg) const noexcept {
  if (reg < file_base) return nullptr;
  u64 i = reg - file_base;
  return i < files.len() ? &files[usize(i)] : nullptr;
}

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

namespace {

// Parses one abbreviation table at offset.
bool parse_abbrevs(Bytes sec, u64 offset, AbbrevTable& t) {
  if (offset > sec.size()) return false;
  Reader r(sec.subspan(usize(offset)));
  for (;;) {
    u64 code = r.uleb();
    if (!r.ok()) return false;
    if (code == 0) break;
    Abbrev a;
    a.code = code;
    a.tag = r.uleb();
    a.children = r.u8_() != 0;
    a.first_attr = u32(t.attrs.len());
    for (;;) {
      u64 name = r.uleb(), form = r.uleb();
      if (!r.ok()) return false;
      if (name == 0 && form == 0) break;
      i64 implicit = form == DW_FORM_implicit_const ? r.sleb() : 0;
      t.attrs.push(AttrSpec{name, form, implicit});
      if (t.attrs.len() > 0xFFFF'FFF0u) return false;
    }
    a.num_attrs = u32(t.attrs.len() - a.first_attr);
    t.abbrevs.push(a);
  }
  bool sorted = true;
  for (usize i = 1; i < t.abbrevs.len(); i++)
    if (t.abbrevs[i - 1].code >= t.abbrevs[i].code) sorted = false;
  if (!sorted)
    ::std::stable_sort(t.abbrevs.begin(), t.abbrevs.end(), [](const Abbrev& a, const Abbrev& b) { return a.code < b.code; });
  return true;
}

void running_max(const alloc::Vec<AddrRange>& v, alloc::Vec<u64>& out) {
  out.clear();
  out.reserve(v.len());
  u64 m = 0;
  for (const AddrRange& r : v) {
    if (r.end > m) m = r.end;
    out.push(m);
  }
}

// Visits the ranges holding pc, latest begin first: the entries with begin <=
// pc, walking back while the running maximum of ends still reaches past pc.
template <class F>
void stab(const alloc::Vec<AddrRange>& v, const alloc::Vec<u64>& max_end, u64 pc, F&& f) {
  const AddrRange* p = ::std::upper_bound(v.begin(), v.end(), pc, [](u64 a, const AddrRange& r) { return a < r.begin; });
  for (usize i = usize(p - v.begin()); i-- > 0;) {
    if (max_end[i] <= pc) break;
    if (v[i].begin <= pc && pc < v[i].end && !f(v[i])) break;
  }
}

}  // namespace

u32 Context::table_for(bool sup, u64 offset) {
  auto less = [](const TableKey& k, const TableKey& w) { return k.sup != w.sup ? k.sup < w.sup : k.offset < w.offset; };
  TableKey key{offset, 0, sup};
  TableKey* p = ::std::lower_bound(table_keys_.begin(), table_keys_.end(), key, less);
  if (p != table_keys_.end() && p->sup == sup && p->offset == offset) return p->index;
  AbbrevTable t;
  if (!parse_abbrevs(sup ? sup_.abbrev : main_.abbrev, offset, t)) return u32(-1);
  u32 idx = u32(tables_.len());
  tables_.push(::std::move(t));
  table_keys_.insert(usize(p - table_keys_.begin()), TableKey{offset, idx, sup});
  return idx;
}

bool Context::parse_units(bool sup) {
  Bytes info = sup ? sup_.info : main_.info;
  alloc::Vec<Unit>& out = sup ? sup_units_ : units_;
  Reader r(info);
  while (!r.empty()) {
    Unit u;
    u.sup = sup;
    u.offset = u64(r.pos() - info.data());
    u64 len = r.u32_();
    if (len == 0xFFFF'FFFFu) {
      u.is64 = true;
      len = r.u64_();
    } else if (len >= 0xFFFF'FFF0u) {
      break;
    }
    if (!r.ok() || len > r.remaining()) break;
    Reader ur(Bytes(r.pos(), usize(len)));
    r.skip(len);
    u.end = u64(r.pos() - info.data());
    u.version = ur.u16_();
    if (u.version < 2 || u.version > 5) continue;
    u64 abbrev_off;
    if (u.version >= 5) {
      u.unit_type = ur.u8_();
      u.addr_size = ur.u8_();
      abbrev_off = ur.uint(u.is64 ? 8 : 4);
      // Compile and partial units; skeletons carry a DWO id.
      if (u.unit_type == DW_UT_skeleton || u.unit_type == DW_UT_split_compile) ur.u64_();
      else if (u.unit_type == DW_UT_type || u.unit_type == DW_UT_split_type) continue;
      else if (u.unit_type != DW_UT_compile && u.unit_type != DW_UT_partial) continue;
    } else {
      abbrev_off = ur.uint(u.is64 ? 8 : 4);
      u.addr_size = ur.u8_();
    }
    if (!ur.ok() || (u.addr_size != 4 && u.addr_size != 8)) continue;
    u.die_start = u64(ur.pos() - info.data());
    u32 t = table_for(sup, abbrev_off);
    if (t == u32(-1)) continue;
    u.table = t;
    // The unit DIE gives the bases that other attributes depend on.
    DieInfo d;
    Reader dr(Bytes(ur.pos(), ur.remaining()));
    if (!read_die(dr, u, tables_[t], d) || d.code == 0) continue;
    u64 v;
    if (as_udata(d.str_offsets_base, v)) u.str_offsets_base = v;
    else if (u.version >= 5) u.str_offsets_base = u.is64 ? 16 : 8;
    if (as_udata(d.addr_base, v)) u.addr_base = v;
    else if (u.version >= 5) u.addr_base = 8;
    if (as_udata(d.rnglists_base, v)) u.rnglists_base = v;
    else if (u.version >= 5) u.rnglists_base = u.is64 ? 20 : 12;
    Die die{*this, u};
    if (d.low_pc.present()) die.addr(d.low_pc, u.low_pc);
    if (as_udata(d.stmt_list, v)) {
      u.has_stmt = true;
      u.stmt_list = v;
    }
    u.comp_dir = die.str(d.comp_dir);
    if (!sup && (d.tag == DW_TAG_compile_unit || d.tag == DW_TAG_skeleton_unit || d.tag == DW_TAG_partial_unit)) {
      u64 index = out.len();
      die.for_each_range(d, [&](u64 a, u64 b) { unit_ranges_.push(AddrRange{a, b, index}); });
    }
    out.push(::std::move(u));
  }
  return true;
}

bool Context::build(const Sections& main, const Sections* sup) {
  main_ = main;
  if (sup != nullptr) {
    sup_ = *sup;
    has_sup_ = true;
    parse_units(true);
  }
  parse_units(false);
  ::std::sort(unit_ranges_.begin(), unit_ranges_.end(), [](const AddrRange& a, const AddrRange& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.target < b.target;
  });
  running_max(unit_ranges_, unit_max_end_);
  return true;
}

const Unit* Context::unit_at(bool sup, u64 offset) const noexcept {
  const alloc::Vec<Unit>& v = sup ? sup_units_ : units_;
  const Unit* p = ::std::upper_bound(v.begin(), v.end(), offset, [](u64 o, const Unit& u) { return o < u.offset; });
  if (p == v.begin()) return nullptr;
  --p;
  return offset >= p->die_start && offset < p->end ? p : nullptr;
}

namespace {

bool is_abs(Bytes p) noexcept { return !p.empty() && p[0] == '/'; }

void join_path(alloc::Vec<u8>& out, Bytes comp_dir, Bytes dir, Bytes name) {
  if (!is_abs(name)) {
    if (!is_abs(dir) && !comp_dir.empty()) {
      out.extend_from_slice(comp_dir);
      if (!dir.empty() && comp_dir.back() != '/') out.push('/');
    }
    if (!dir.empty()) {
      out.extend_from_slice(dir);
      if (dir.back() != '/' && !name.empty()) out.push('/');
    } else if (!comp_dir.empty() && !is_abs(dir) && comp_dir.back() != '/' && !name.empty()) {
      out.push('/');
    }
  }
  out.extend_from_slice(name);
}

struct FileEntry {
  Bytes name;
  u64 dir;
};

// One value of a v5 directory or file entry.
bool entry_value(Reader& r, u64 form, const Context& c, const Unit& u, Value& v) {
  switch (form) {
    case DW_FORM_string: case DW_FORM_line_strp: case DW_FORM_strp: case DW_FORM_strx: case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3: case DW_FORM_strx4: case DW_FORM_udata:
    case DW_FORM_data1: case DW_FORM_data2: case DW_FORM_data4: case DW_FORM_data8: case DW_FORM_data16: case DW_FORM_block: case DW_FORM_sdata:
      return read_value(r, form, 0, u, v);
    default: return false;
  }
}

}  // namespace

void Context::load_lines(Unit& u) {
  u.lines_loaded = true;
  if (!u.has_stmt) return;
  const Sections& s = sections_of(u);
  if (u.stmt_list >= s.line.size()) return;
  Reader r(s.line.subspan(usize(u.stmt_list)));
  bool is64 = false;
  u64 len = r.u32_();
  if (len == 0xFFFF'FFFFu) {
    is64 = true;
    len = r.u64_();
  }
  if (!r.ok() || len > r.remaining()) return;
  Reader pr(r.bytes(len));
  u16 version = pr.u16_();
  if (version < 2 || version > 5) return;
  u8 addr_size = u.addr_size;
  if (version >= 5) {
    addr_size = pr.u8_();
    pr.u8_();  // segment selector size
    if (addr_size != 4 && addr_size != 8) return;
  }
  u64 header_len = pr.uint(is64 ? 8 : 4);
  if (!pr.ok() || header_len > pr.remaining()) return;
  Reader prog(Bytes(pr.pos() + header_len, pr.remaining() - usize(header_len)));
  Reader hr(pr.bytes(header_len));
  u8 min_inst = hr.u8_();
  if (version >= 4) hr.u8_();  // maximum operations per instruction
  bool default_stmt = hr.u8_() != 0;
  (void)default_stmt;
  i8 line_base = i8(hr.u8_());
  u8 line_range = hr.u8_();
  u8 opcode_base = hr.u8_();
  if (!hr.ok() || line_range == 0 || opcode_base == 0) return;
  u8 std_lens[256] = {};
  for (unsigned i = 1; i < opcode_base; i++) std_lens[i] = hr.u8_();

  // A unit view with the line program's own 64-bit flag for its forms.
  Unit fu;
  fu.is64 = is64;
  fu.version = version;
  fu.addr_size = addr_size;
  fu.sup = u.sup;
  fu.str_offsets_base = u.str_offsets_base;
  Die fdie{*this, fu};

  alloc::Vec<Bytes> dirs;
  alloc::Vec<FileEntry> files;
  if (version >= 5) {
    for (int pass = 0; pass < 2; pass++) {
      u8 nformats = hr.u8_();
      u64 formats[2 * 255];
      for (unsigned i = 0; i < nformats; i++) {
        formats[2 * i] = hr.uleb();
        formats[2 * i + 1] = hr.uleb();
      }
      u64 count = hr.uleb();
      if (!hr.ok() || count > hr.remaining()) return;
      for (u64 n = 0; n < count; n++) {
        FileEntry e{{}, 0};
        for (unsigned i = 0; i < nformats; i++) {
          Value v;
          if (!entry_value(hr, formats[2 * i + 1], *this, fu, v)) return;
          if (formats[2 * i] == DW_LNCT_path) e.name = fdie.str(v);
          else if (formats[2 * i] == DW_LNCT_directory_index) as_udata(v, e.dir);
        }
        if (pass == 0) dirs.push(e.name);
        else files.push(e);
      }
    }
    u.lines.file_base = 0;
  } else {
    dirs.push(u.comp_dir);
    for (;;) {
      Bytes d = hr.cstr();
      if (!hr.ok() || d.empty()) break;
      dirs.push(d);
    }
    for (;;) {
      Bytes n = hr.cstr();
      if (!hr.ok() || n.empty()) break;
      u64 dir = hr.uleb();
      hr.uleb();
      hr.uleb();
      files.push(FileEntry{n, dir});
    }
    u.lines.file_base = 1;
  }
  if (!hr.ok()) return;

  auto add_file = [&](const FileEntry& e) {
    alloc::Vec<u8> path;
    Bytes dir = e.dir < dirs.len() ? dirs[usize(e.dir)] : Bytes{};
    join_path(path, u.comp_dir, dir, e.name);
    u.lines.files.push(::std::move(path));
  };
  for (const FileEntry& e : files) add_file(e);

  // The line-number state machine.
  LineTable& lt = u.lines;
  u64 addr = 0;
  u64 file = 1, line = 1, column = 0;
  u32 seq_first = u32(lt.rows.len());
  u64 seq_start = 0;
  bool in_seq = false;
  auto reset = [&] {
    addr = 0;
    file = 1;
    line = 1;
    column = 0;
  };
  auto emit = [&] {
    if (!in_seq) {
      in_seq = true;
      seq_start = addr;
      seq_first = u32(lt.rows.len());
    }
    lt.rows.push(LineRow{addr, u32(file > 0xFFFF'FFFFu ? 0xFFFF'FFFFu : file), u32(line), u32(column)});
  };
  while (!prog.empty()) {
    u8 op = prog.u8_();
    if (op >= opcode_base) {
      u8 adj = u8(op - opcode_base);
      addr += u64(adj / line_range) * min_inst;
      line += i64(line_base) + adj % line_range;
      emit();
      continue;
    }
    switch (op) {
      case DW_LNS_extended_op: {
        u64 n = prog.uleb();
        if (!prog.ok() || n == 0 || n > prog.remaining()) {
          prog.fail();
          break;
        }
        Reader er(prog.bytes(n));
        u8 sub = er.u8_();
        if (sub == DW_LNE_end_sequence) {
          if (in_seq && addr > seq_start) {
            lt.seqs.push(Sequence{seq_start, addr, seq_first, u32(lt.rows.len() - seq_first)});
          } else if (in_seq) {
            lt.rows.truncate(seq_first);
          }
          in_seq = false;
          reset();
        } else if (sub == DW_LNE_set_address) {
          addr = er.uint(unsigned(n - 1 > 8 ? 8 : n - 1));
        } else if (sub == DW_LNE_define_file && version < 5) {
          Bytes name = er.cstr();
          u64 dir = er.uleb();
          if (er.ok()) add_file(FileEntry{name, dir});
        }
        break;
      }
      case DW_LNS_copy: emit(); break;
      case DW_LNS_advance_pc: addr += prog.uleb() * min_inst; break;
      case DW_LNS_advance_line: line += u64(prog.sleb()); break;
      case DW_LNS_set_file: file = prog.uleb(); break;
      case DW_LNS_set_column: column = prog.uleb(); break;
      case DW_LNS_negate_stmt:
      case DW_LNS_set_basic_block:
      case DW_LNS_set_prologue_end:
      case DW_LNS_set_epilogue_begin: break;
      case DW_LNS_const_add_pc: addr += u64((255 - opcode_base) / line_range) * min_inst; break;
      case DW_LNS_fixed_advance_pc: addr += prog.u16_(); break;
      default:
        for (unsigned i = 0; i < std_lens[op]; i++) prog.uleb();
        break;
    }
  }
  if (in_seq) lt.rows.truncate(seq_first);  // a sequence without its end is dropped
  ::std::stable_sort(lt.seqs.begin(), lt.seqs.end(), [](const Sequence& a, const Sequence& b) { return a.start < b.start; });
  lt.seq_max_end.reserve(lt.seqs.len());
  u64 m = 0;
  for (const Sequence& q : lt.seqs) {
    if (q.end > m) m = q.end;
    lt.seq_max_end.push(m);
  }
}

void Context::load_funcs(Unit& u) {
  u.funcs_loaded = true;
  const Sections& s = sections_of(u);
  if (u.die_start > u.end || u.end > s.info.size()) return;
  Reader r(s.info.subspan(usize(u.die_start), usize(u.end - u.die_start)));
  const AbbrevTable& t = tables_[u.table];
  Die die{*this, u};
  u32 depth = 0;
  DieInfo d;
  while (!r.empty()) {
    u64 off = u64(r.pos() - s.info.data());
    if (!read_die(r, u, t, d)) break;
    if (d.code == 0) {
      if (depth == 0) break;
      depth--;
      if (depth == 0) break;
      continue;
    }
    if (d.tag == DW_TAG_subprogram) {
      die.for_each_range(d, [&](u64 a, u64 b) { u.funcs.push(AddrRange{a, b, off}); });
    }
    if (d.children) {
      if (++depth > MAX_DEPTH) break;
    } else if (depth == 0) {
      break;
    }
  }
  ::std::stable_sort(u.funcs.begin(), u.funcs.end(), [](const AddrRange& a, const AddrRange& b) { return a.begin < b.begin; });
  running_max(u.funcs, u.funcs_max_end);
}

Bytes Context::name_of(bool sup, u64 offset) const {
  Bytes name;
  for (u32 hop = 0; hop < MAX_REF_CHAIN; hop++) {
    const Unit* u = unit_at(sup, offset);
    if (u == nullptr) break;
    const Sections& s = sections_of(*u);
    Reader r(s.info.subspan(usize(offset), usize(u->end - offset)));
    DieInfo d;
    if (!read_die(r, *u, tables_[u->table], d) || d.code == 0) break;
    Die die{*this, *u};
    if (d.linkage.present()) {
      Bytes l = die.str(d.linkage);
      if (!l.empty()) return l;
    }
    if (name.empty() && d.name.present()) name = die.str(d.name);
    const Value& next = d.origin.present() ? d.origin : d.spec;
    if (!next.present() || !die.ref(next, sup, offset)) break;
  }
  return name;
}

bool Context::frames_in_unit(Unit& u, u64 pc, alloc::Vec<Frame>& out) {
  if (!u.lines_loaded) load_lines(u);
  if (!u.funcs_loaded) load_funcs(u);

  // The innermost subprogram holding pc: the one that starts last.
  u64 sub_off = 0;
  bool have_sub = false;
  stab(u.funcs, u.funcs_max_end, pc, [&](const AddrRange& r) {
    if (!have_sub || r.target > sub_off) {
      sub_off = r.target;
      have_sub = true;
    }
    return true;
  });

  // The line-table location of pc.
  Frame inner;

  {
    const LineTable& lt = u.lines;
    const Sequence* sb = lt.seqs.begin();
    const Sequence* p =
        ::std::upper_bound(sb, lt.seqs.end(), pc, [](u64 a, const Sequence& q) { return a < q.start; });
    for (usize i = usize(p - sb); i-- > 0;) {
      if (lt.seq_max_end[i] <= pc) break;
      const Sequence& q = lt.seqs[i];
      if (!(q.start <= pc && pc < q.end)) continue;
      const LineRow* rb = lt.rows.begin() + q.first_row;
      const LineRow* re = rb + q.num_rows;
      const LineRow* row = ::std::upper_bound(rb, re, pc, [](u64 a, const LineRow& w) { return a < w.addr; });
      if (row == rb) continue;
      --row;
      inner.has_location = true;
      const alloc::Vec<u8>* f = lt.file(row->file);
      if (f != nullptr) inner.file = *f;
      inner.line = row->line;
      inner.column = row->column;
      break;
    }
  }

  if (!have_sub) {
    if (!inner.has_location) return false;
    out.push(inner);
    return true;
  }

  const Function& fn = function_at(u, sub_off);

  // The deepest inlined subroutine holding pc (the first in the tree's order
  // among equally deep ones) and the subroutines it is nested in.
  u32 best = u32(-1);
  stab(fn.ranges, fn.ranges_max_end, pc, [&](const AddrRange& r) {
    u32 i = u32(r.target);
    const Inlined& n = fn.inlined[i];
    if (best == u32(-1) || n.depth > fn.inlined[best].depth ||
        (n.depth == fn.inlined[best].depth && i < best))
      best = i;
    return true;
  });

  // Innermost first: each frame's location is where the next inner one was
  // called from; the innermost has the line-table location.
  Frame f = inner;
  for (u32 i = best; i != u32(-1); i = fn.inlined[i].parent) {
    const Inlined& n = fn.inlined[i];
    f.name = n.name;
    out.push(f);
    f = Frame{};
    f.has_location = true;
    const alloc::Vec<u8>* file = u.lines.file(n.call_file);
    if (file != nullptr) f.file = *file;
    f.line = u32(n.call_line);
    f.column = u32(n.call_column);
  }
  f.name = fn.name;
  out.push(f);
  return true;
}

// Parses a subprogram's tree once: every inlined subroutine in it (nested
// subprograms are other functions and are passed over) with its ranges, its
// call site, its name and the inlined subroutine it is nested in. An
// enclosing subroutine counts even when its own ranges miss an address that
// a nested one holds: compilers emit range lists that end at a leading empty
// entry while the nested entries still give the truth.
const Function& Context::function_at(Unit& u, u64 sub_off) {
  const Function* b = u.functions.begin();
  const Function* e = u.functions.end();
  const Function* p = ::std::lower_bound(b, e, sub_off, [](const Function& f, u64 o) { return f.offset < o; });
  if (p != e && p->offset == sub_off) return *p;
  usize at = usize(p - b);
  Function fn;
  fn.offset = sub_off;
  fn.name = name_of(u.sup, sub_off);
  const Sections& s = sections_of(u);
  const AbbrevTable& t = tables_[u.table];
  Die die{*this, u};
  Reader r(s.info.subspan(usize(sub_off), usize(u.end - sub_off)));
  DieInfo d;
  if (read_die(r, u, t, d) && d.code != 0 && d.children) {
    struct Open {
      u32 index;
      u32 level;
    };
    alloc::Vec<Open> open;  // the inlined subroutines the walk is inside
    u32 level = 1;          // level of the next DIE read
    u32 skip_level = 0;     // nonzero: inside a nested subprogram
    while (!r.empty()) {
      u64 off = u64(r.pos() - s.info.data());
      if (!read_die(r, u, t, d)) break;
      if (d.code == 0) {
        level--;
        if (level == 0) break;
        if (skip_level != 0 && level <= skip_level) skip_level = 0;
        while (!open.is_empty() && open.last()->level >= level) open.pop();
        continue;
      }
      if (skip_level == 0) {
        if (d.tag == DW_TAG_subprogram) {
          if (d.children) skip_level = level;
        } else if (d.tag == DW_TAG_inlined_subroutine && open.len() < MAX_INLINE_CHAIN) {
          Inlined n;
          n.depth = u32(open.len());
          n.parent = open.is_empty() ? u32(-1) : open.last()->index;
          as_udata(d.call_file, n.call_file);
          as_udata(d.call_line, n.call_line);
          as_udata(d.call_column, n.call_column);
          n.name = name_of(u.sup, off);
          u32 index = u32(fn.inlined.len());
          fn.inlined.push(n);
          die.for_each_range(d, [&](u64 lo, u64 hi) { fn.ranges.push(AddrRange{lo, hi, index}); });
          if (d.children) open.push(Open{index, level});
        }
      }
      if (d.children && ++level > MAX_DEPTH) break;
    }
  }
  ::std::stable_sort(fn.ranges.begin(), fn.ranges.end(),
                     [](const AddrRange& x, const AddrRange& y) { return x.begin < y.begin; });
  running_max(fn.ranges, fn.ranges_max_end);
  u.functions.insert(at, ::std::move(fn));
  return u.functions[at];
}

void Context::find_frames(u64 pc, alloc::Vec<Frame>& out) {
  alloc::Vec<u64> candidates;
  stab(unit_ranges_, unit_max_end_, pc, [&](const AddrRange& r) {
    candidates.push(r.target);
    return candidates.len() < 16;
  });
  for (u64 idx : candidates) {
    if (frames_in_unit(units_[usize(idx)], pc, out)) return;
  }
}

}  // namespace vesk::backtrace::symbolize::dwarf
