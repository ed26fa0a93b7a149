// The DWARF reader and address-to-line context: units, abbreviations,
// entries and their address ranges, functions and inlined calls. The line
// tables are read in line_program.cpp.
#include "symbolize/dwarf.hpp"

#include <algorithm>

#include "symbolize/dwarf_constants.hpp"
#include "symbolize/dwarf_die.hpp"

namespace vesk::backtrace::symbolize::dwarf {

// Reads one attribute value of the given form; false on malformed input.
bool read_value(Reader& r, u64 form, i64 implicit, const Unit& u, Value& v, unsigned indirect) {
  // Offsets into other sections are 4 bytes wide in 32-bit DWARF and 8 in 64-bit DWARF, whatever
  // the size of a target address.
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
    // DWARF 2 gave this form the size of an address; from version 3 on it has the size of a
    // section offset. Reading the wrong width would shift every attribute after it.
    case DW_FORM_ref_addr: v = {K_REF_ADDR, r.uint(u.version <= 2 ? u.addr_size : off), {}}; break;
    // The ref1 to ref_udata forms count from the start of their own unit, unlike ref_addr, which
    // counts from the start of the section, hence a kind of their own.
    case DW_FORM_ref1: v = {K_REF_UNIT, r.u8_(), {}}; break;
    case DW_FORM_ref2: v = {K_REF_UNIT, r.u16_(), {}}; break;
    case DW_FORM_ref4: v = {K_REF_UNIT, r.u32_(), {}}; break;
    case DW_FORM_ref8: v = {K_REF_UNIT, r.u64_(), {}}; break;
    case DW_FORM_ref_udata: v = {K_REF_UNIT, r.uleb(), {}}; break;
    case DW_FORM_indirect: {
      u64 f = r.uleb();
      // An indirect form names its real form in the data itself. Refusing another indirect and
      // bounding the count keeps malformed input from driving the recursion deep.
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
    // The value was stored with the abbreviation, so nothing is read from the entry here;
    // consuming a byte would misalign the next attribute.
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
    // The size of an unknown form cannot be known, so neither the next attribute nor the next
    // entry could be found.
    default: return false;
  }
  return r.ok();
}

// Reads the DIE at r's position. code 0 is a null entry (end of siblings).
bool read_die(Reader& r, const Unit& u, const AbbrevTable& t, DieInfo& d) {
  // Callers reuse one DieInfo for a whole walk, so it is cleared first; otherwise an attribute
  // missing here would keep the value of an earlier entry.
  d = DieInfo{};
  d.code = r.uleb();
  if (!r.ok()) return false;
  // A null entry is a success with code 0: callers count it as the end of a list of children,
  // while false makes them stop reading.
  if (d.code == 0) return true;
  const Abbrev* a = t.find(d.code);
  if (a == nullptr) return false;
  d.tag = a->tag;
  d.children = a->children;
  for (u32 i = 0; i < a->num_attrs; i++) {
    const AttrSpec& s = t.attrs[a->first_attr + i];
    Value v;
    // Each value is read even when the switch below ignores its name, because entries carry no
    // length and only reading moves r to the next attribute.
    if (!read_value(r, s.form, s.implicit, u, v)) return false;
    switch (s.name) {
      case DW_AT_name: d.name = v; break;
      case DW_AT_linkage_name: case DW_AT_MIPS_linkage_name: d.linkage = v; break;
      case DW_AT_low_pc: d.low_pc = v; break;
      case DW_AT_high_pc: d.high_pc = v; break;
      case DW_AT_ranges: d.ranges = v; break;
      case DW_AT_abstract_origin: d.origin = v; break;
      case DW_AT_declaration_ref: d.spec = v; break;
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
    // Section offsets count as numbers because the same attribute, such as stmt_list, may come as
    // data4 or as sec_offset depending on the version. On false, out is left as it was, and
    // callers rely on this to keep their defaults.
    case K_UDATA: case K_SDATA: case K_SECOFF: case K_FLAG: out = v.u; return true;
    default: return false;
  }
}



const Abbrev* AbbrevTable::find(u64 code) const noexcept {
  // Codes usually run 1, 2, 3 and so on, so code n is tried at index n - 1 first. With codes 1, 2,
  // 5, code 2 is found at index 1, while 5 is past the length of 3 and goes to the binary search,
  // which needs the order parse_abbrevs gives.
  if (code >= 1 && code <= abbrevs.len() && abbrevs[usize(code - 1)].code == code) return &abbrevs[usize(code - 1)];
  const Abbrev* e = abbrevs.end();
  const Abbrev* p = ::std::lower_bound(abbrevs.begin(), e, code, [](const Abbrev& a, u64 c) { return a.code < c; });
  return p != e && p->code == code ? p : nullptr;
}

const alloc::Vec<u8>* LineTable::file(u64 reg) const noexcept {
  // The check comes before the subtraction, which would wrap for an unsigned reg below the base.
  // With file_base 1, register 1 is files[0] and register 0 is no file.
  if (reg < file_base) return nullptr;
  u64 i = reg - file_base;
  return i < files.len() ? &files[usize(i)] : nullptr;
}


namespace {

// Parses one abbreviation table at offset.
bool parse_abbrevs(Bytes sec, u64 offset, AbbrevTable& t) {
  // An offset equal to the size passes, but the first read from the empty rest then fails, so the
  // result is still false.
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
    // All abbreviations share one attribute array, and each keeps its first index and a count.
    // Sorting the abbreviations later therefore leaves their attributes in place.
    a.first_attr = u32(t.attrs.len());
    for (;;) {
      u64 name = r.uleb(), form = r.uleb();
      if (!r.ok()) return false;
      if (name == 0 && form == 0) break;
      // This form alone is followed by a value in the abbreviation table; read_value hands it back
      // for every entry that uses the abbreviation.
      i64 implicit = form == DW_FORM_implicit_const ? r.sleb() : 0;
      t.attrs.push(AttrSpec{name, form, implicit});
      // Keeps the 32-bit first_attr and num_attrs from overflowing.
      if (t.attrs.len() > 0xFFFF'FFF0u) return false;
    }
    a.num_attrs = u32(t.attrs.len() - a.first_attr);
    t.abbrevs.push(a);
  }
  // Tables are normally in ascending order already, so the sort is run only when a code is not
  // greater than the one before it.
  bool sorted = true;
  for (usize i = 1; i < t.abbrevs.len(); i++)
    if (t.abbrevs[i - 1].code >= t.abbrevs[i].code) sorted = false;
  if (!sorted)
    ::std::stable_sort(t.abbrevs.begin(), t.abbrevs.end(), [](const Abbrev& a, const Abbrev& b) { return a.code < b.code; });
  return true;
}

// out[i] becomes the largest end among v[0] to v[i]. For [10,100), [20,30), [40,50) it is 100,
// 100, 100, which tells stab that an earlier range may still hold 60 although the last two end
// before it. It must be rebuilt whenever v changes.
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
  // Needs v sorted by begin. The search gives the first range that begins after pc, so the walk
  // back starts at the last one that begins at or before it.
  const AddrRange* p = ::std::upper_bound(v.begin(), v.end(), pc, [](u64 a, const AddrRange& r) { return a < r.begin; });
  for (usize i = usize(p - v.begin()); i-- > 0;) {
    // No range at or before i ends past pc, so nothing further back can match. With [10,15),
    // [20,30), [40,50) and pc 60 the maximum is 50 and the walk ends at once.
    if (max_end[i] <= pc) break;
    // A visitor that returns false ends the walk; ranges that miss pc are stepped over, since an
    // earlier and longer one may still hold it.
    if (v[i].begin <= pc && pc < v[i].end && !f(v[i])) break;
  }
}

}  // namespace

// Returns the index of the parsed table for an offset, parsing it on first use, so units that name
// the same offset share one table. An index, unlike a pointer, stays good while tables_ grows. A
// failed parse gives u32(-1) and is not remembered.
u32 Context::table_for(bool sup, u64 offset) {
  auto less = [](const TableKey& k, const TableKey& w) { return k.sup != w.sup ? k.sup < w.sup : k.offset < w.offset; };
  TableKey key{offset, 0, sup};
  TableKey* p = ::std::lower_bound(table_keys_.begin(), table_keys_.end(), key, less);
  if (p != table_keys_.end() && p->sup == sup && p->offset == offset) return p->index;
  AbbrevTable t;
  if (!parse_abbrevs(sup ? sup_.abbrev : main_.abbrev, offset, t)) return u32(-1);
  u32 idx = u32(tables_.len());
  tables_.push(::std::move(t));
  // Inserting at the position the search found keeps the keys ordered by file and then offset, as
  // the next lower_bound requires.
  table_keys_.insert(usize(p - table_keys_.begin()), TableKey{offset, idx, sup});
  return idx;
}

// Reads the unit headers of one file in section order, which leaves the units sorted by offset for
// unit_at. A broken length ends the walk but keeps the units read so far; a unit that cannot be
// used is passed over.
bool Context::parse_units(bool sup) {
  Bytes info = sup ? sup_.info : main_.info;
  alloc::Vec<Unit>& out = sup ? sup_units_ : units_;
  Reader r(info);
  while (!r.empty()) {
    Unit u;
    u.sup = sup;
    u.offset = u64(r.pos() - info.data());
    u64 len = r.u32_();
    // This value announces 64-bit DWARF, with the real length in the next 8 bytes. The other
    // values from 0xFFFFFFF0 up are reserved and give no length, so the next unit could not be
    // found.
    if (len == 0xFFFF'FFFFu) {
      u.is64 = true;
      len = r.u64_();
    } else if (len >= 0xFFFF'FFF0u) {
      break;
    }
    if (!r.ok() || len > r.remaining()) break;
    // The header gets a reader confined to this unit, and r moves on to the next unit before
    // anything is checked. Every continue below thus resumes at the right place.
    Reader ur(Bytes(r.pos(), usize(len)));
    r.skip(len);
    u.end = u64(r.pos() - info.data());
    u.version = ur.u16_();
    if (u.version < 2 || u.version > 5) continue;
    u64 abbrev_off;
    // Version 5 puts the unit type and address size before the abbreviation offset; older versions
    // put the offset first and have no type.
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
    // Without the attribute, the version 5 default points just past the header of the first table
    // in the section: 4 + 2 + 2 = 8 bytes in 32-bit DWARF, 12 + 2 + 2 = 16 in 64-bit.
    if (as_udata(d.str_offsets_base, v)) u.str_offsets_base = v;
    else if (u.version >= 5) u.str_offsets_base = u.is64 ? 16 : 8;
    if (as_udata(d.addr_base, v)) u.addr_base = v;
    else if (u.version >= 5) u.addr_base = 8;
    if (as_udata(d.rnglists_base, v)) u.rnglists_base = v;
    else if (u.version >= 5) u.rnglists_base = u.is64 ? 20 : 12;
    Die die{*this, u};
    // The address may be an index that needs addr_base, so this follows the bases. It precedes the
    // range walk below because DWARF makes the unit's low_pc the default base of its range lists.
    if (d.low_pc.present()) die.addr(d.low_pc, u.low_pc);
    if (as_udata(d.stmt_list, v)) {
      u.has_stmt = true;
      u.stmt_list = v;
    }
    u.comp_dir = die.str(d.comp_dir);
    if (!sup && (d.tag == DW_TAG_compile_unit || d.tag == DW_TAG_skeleton_unit || d.tag == DW_TAG_partial_unit)) {
      // The unit is pushed only after its ranges, so the current length is the index it will have.
      // Units of the supplementary file get no ranges: they are reached only through references.
      u64 index = out.len();
      die.for_each_range(d, [&](u64 a, u64 b) { unit_ranges_.push(AddrRange{a, b, index}); });
    }
    out.push(::std::move(u));
  }
  return true;
}

// Both section sets are stored before any unit is parsed, since parse_units reads from them. The
// ranges of all main units are then sorted by begin, as stab needs, with ties in unit order.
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
  // Finds the first unit that starts after the offset and steps back one. With units at 0 and 100,
  // offset 40 lands on the unit at 0, and is then refused if it falls in that unit's header or
  // past its end.
  const Unit* p = ::std::upper_bound(v.begin(), v.end(), offset, [](u64 o, const Unit& u) { return o < u.offset; });
  if (p == v.begin()) return nullptr;
  --p;
  return offset >= p->die_start && offset < p->end ? p : nullptr;
}


void Context::load_funcs(Unit& u) {
  // Set before the work, so a unit with bad bounds or a broken entry is not parsed again on every
  // lookup.
  u.funcs_loaded = true;
  const Sections& s = sections_of(u);
  if (u.die_start > u.end || u.end > s.info.size()) return;
  Reader r(s.info.subspan(usize(u.die_start), usize(u.end - u.die_start)));
  const AbbrevTable& t = tables_[u.table];
  Die die{*this, u};
  u32 depth = 0;
  DieInfo d;
  while (!r.empty()) {
    // The entry's offset in the section, taken before read_die moves r. It identifies the function
    // from here on: frames_in_unit compares it, and function_at uses it as its key and its
    // starting point.
    u64 off = u64(r.pos() - s.info.data());
    if (!read_die(r, u, t, d)) break;
    if (d.code == 0) {
      if (depth == 0) break;
      // depth counts the lists of children still open. Coming back to 0 closes the unit entry's
      // own list, and whatever follows is padding.
      depth--;
      if (depth == 0) break;
      continue;
    }
    if (d.tag == DW_TAG_subprogram) {
      // One function may add several ranges with the same target, for example when the compiler
      // split off its cold part.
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
  // A concrete function often has no name itself but refers to an abstract one, which may refer on
  // to a declaration. The bound on hops ends a chain that loops.
  for (u32 hop = 0; hop < MAX_REF_CHAIN; hop++) {
    // Looked up anew at each hop, because a reference may lead into another unit, with its own
    // abbreviations and bases, or into the supplementary file.
    const Unit* u = unit_at(sup, offset);
    if (u == nullptr) break;
    const Sections& s = sections_of(*u);
    Reader r(s.info.subspan(usize(offset), usize(u->end - offset)));
    DieInfo d;
    if (!read_die(r, *u, tables_[u->table], d) || d.code == 0) break;
    Die die{*this, *u};
    if (d.linkage.present()) {
      Bytes l = die.str(d.linkage);
      // A linkage name wins wherever in the chain it turns up; the first plain name met is kept
      // only as the fallback.
      if (!l.empty()) return l;
    }
    if (name.empty() && d.name.present()) name = die.str(d.name);
    const Value& next = d.origin.present() ? d.origin : d.spec;
    if (!next.present() || !die.ref(next, sup, offset)) break;
  }
  return name;
}

// Appends the frames for pc, innermost first. Line table and functions are loaded on the unit's
// first lookup. False means that nothing was appended, so find_frames can go on to the next unit.
bool Context::frames_in_unit(Unit& u, u64 pc, alloc::Vec<Frame>& out) {
  if (!u.lines_loaded) load_lines(u);
  if (!u.funcs_loaded) load_funcs(u);

  // The innermost subprogram holding pc: the one that starts last.
  u64 sub_off = 0;
  bool have_sub = false;
  stab(u.funcs, u.funcs_max_end, pc, [&](const AddrRange& r) {
    // Targets are entry offsets, and a nested entry lies after its parent, so the highest offset
    // is the nested function in whatever order the ranges are visited.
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
      // The same backward walk as in stab, written out because it must go on when a sequence holds
      // pc but has no row for it.
      if (lt.seq_max_end[i] <= pc) break;
      const Sequence& q = lt.seqs[i];
      if (!(q.start <= pc && pc < q.end)) continue;
      const LineRow* rb = lt.rows.begin() + q.first_row;
      const LineRow* re = rb + q.num_rows;
      // A row covers the addresses up to the next row. With rows at 0x10, 0x14 and 0x20, pc 0x16
      // finds 0x20 and steps back to 0x14.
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

  // Line information without a function still gives one frame, with a location and no name.
  if (!have_sub) {
    if (!inner.has_location) return false;
    out.push(inner);
    return true;
  }

  // The reference points into u.functions, which a further function_at call on this unit may shift
  // or reallocate, so it must not be kept across one.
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
    // Cleared so that a call site whose file is unknown does not show the file of the frame just
    // pushed.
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
  // u.functions is kept sorted by offset and serves as the cache; the position found here is also
  // where a new function is inserted.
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
      // A null entry closes one level and everything opened there. An inlined call at level 1 with
      // children is pushed with level 1 and raises level to 2; its null entry brings level back to
      // 1, which pops it. A nested subprogram's skip_level ends in the same way.
      if (d.code == 0) {
        level--;
        if (level == 0) break;
        if (skip_level != 0 && level <= skip_level) skip_level = 0;
        while (!open.is_empty() && open.last()->level >= level) open.pop();
        continue;
      }
      if (skip_level == 0) {
        if (d.tag == DW_TAG_subprogram) {
          // Only one with children needs skipping. Its entries are still read, to find its end,
          // but add nothing to fn.
          if (d.children) skip_level = level;
        } else if (d.tag == DW_TAG_inlined_subroutine && open.len() < MAX_INLINE_CHAIN) {
          Inlined n;
          // Only inlined calls count towards depth; a lexical block raises level but opens
          // nothing. The parent is pushed before its children, so its index is always smaller and
          // the walk up the parents in frames_in_unit must end.
          n.depth = u32(open.len());
          n.parent = open.is_empty() ? u32(-1) : open.last()->index;
          as_udata(d.call_file, n.call_file);
          as_udata(d.call_line, n.call_line);
          as_udata(d.call_column, n.call_column);
          n.name = name_of(u.sup, off);
          u32 index = u32(fn.inlined.len());
          fn.inlined.push(n);
          // The ranges carry the index into fn.inlined, so one call with several ranges stays one
          // entry.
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
    // Bounds the work when very many units claim one address; the walk ends once 16 ranges are
    // collected.
    return candidates.len() < 16;
  });
  // Several units may hold one address: every unit that instantiated an
  // inline function or template describes the one copy the linker kept,
  // each with its own directory for the header. The first unit in file order
  // answers, as other symbolizers do.
  ::std::sort(candidates.begin(), candidates.end());
  for (u64 idx : candidates) {
    if (frames_in_unit(units_[usize(idx)], pc, out)) return;
  }
}

}  // namespace vesk::backtrace::symbolize::dwarf
