// The DWARF reader (versions 2 to 5, 32- and 64-bit) and the address-to-line
// context over it: compilation units and their address ranges, line programs,
// subprograms and the inlined subroutines nested in them, with names found
// through abstract origins and the declarations they complete (attribute
// 0x47, DW_AT_declaration_ref here), also in a supplementary file.
// All input is treated as hostile: every read is bounds-checked, chains and
// nesting are capped, and a unit that does not parse is passed over.
#pragma once

#include "symbolize/reader.hpp"
#include "vesk/alloc/vec.hpp"

namespace vesk::backtrace::symbolize::dwarf {

struct Sections {
  Bytes info, abbrev, line, str, line_str, ranges, rnglists, addr, str_offsets;
};

// One reported frame; views point into the context's data.
struct Frame {
  Bytes name;  // empty: no name known
  bool has_location = false;
  Bytes file;  // empty: unknown
  u32 line = 0;
  u32 column = 0;  // 0: unknown
};

struct AttrSpec {
  u64 name;
  u64 form;
  i64 implicit;
};
struct Abbrev {
  u64 code;
  u64 tag;
  bool children;
  u32 first_attr;
  u32 num_attrs;
};
struct AbbrevTable {
  alloc::Vec<Abbrev> abbrevs;
  alloc::Vec<AttrSpec> attrs;
  const Abbrev* find(u64 code) const noexcept;
};

struct LineRow {
  u64 addr;
  u32 file;
  u32 line;
  u32 column;
};
struct Sequence {
  u64 start;
  u64 end;
  u32 first_row;
  u32 num_rows;
};
struct LineTable {
  alloc::Vec<LineRow> rows;
  alloc::Vec<Sequence> seqs;
  alloc::Vec<u64> seq_max_end;  // running maximum of seqs[0..i].end
  alloc::Vec<alloc::Vec<u8>> files;  // full paths; index = file register - base
  u32 file_base = 1;
  const alloc::Vec<u8>* file(u64 reg) const noexcept;
};

struct AddrRange {
  u64 begin;
  u64 end;
  u64 target;  // unit index or DIE offset
};

// An inlined subroutine of a function: its call site, name, nesting depth
// and the subroutine it is nested in (-1: the function itself).
struct Inlined {
  u32 depth = 0;
  u32 parent = u32(-1);
  u64 call_file = 0, call_line = 0, call_column = 0;
  Bytes name;
};
// A subprogram's parsed tree of inlined subroutines; ranges' targets index
// `inlined`.
struct Function {
  u64 offset = 0;
  Bytes name;
  alloc::Vec<Inlined> inlined;
  alloc::Vec<AddrRange> ranges;  // sorted by begin
  alloc::Vec<u64> ranges_max_end;
};

struct Unit {
  u64 offset = 0;     // header start in .debug_info
  u64 end = 0;        // one past the unit
  u64 die_start = 0;  // first DIE
  u16 version = 0;
  u8 unit_type = 0;
  u8 addr_size = 8;
  bool is64 = false;
  bool sup = false;  // lives in the supplementary file
  u32 table = 0;     // index into the context's abbreviation tables
  u64 low_pc = 0;
  u64 str_offsets_base = 0;
  u64 addr_base = 0;
  u64 rnglists_base = 0;
  bool has_stmt = false;
  u64 stmt_list = 0;
  Bytes comp_dir;
  bool lines_loaded = false;
  LineTable lines;
  bool funcs_loaded = false;
  alloc::Vec<AddrRange> funcs;  // subprogram ranges sorted by begin
  alloc::Vec<u64> funcs_max_end;
  alloc::Vec<Function> functions;  // parsed on first use, by offset
};

class Context {
 public:
  // Builds the unit list from the main file's sections and, when given, the
  // supplementary file's. False when nothing usable was found.
  bool build(const Sections& main, const Sections* sup);
  // The frames at a stated address, innermost first.
  void find_frames(u64 addr, alloc::Vec<Frame>& out);

  // Internal, public for the parser's helpers.
  struct Die;
  const Sections& sections_of(const Unit& u) const noexcept { return u.sup ? sup_ : main_; }
  const Unit* unit_at(bool sup, u64 offset) const noexcept;
  const AbbrevTable& table(const Unit& u) const noexcept { return tables_[u.table]; }
  bool has_sup() const noexcept { return has_sup_; }

 private:
  bool parse_units(bool sup);
  u32 table_for(bool sup, u64 offset);
  void load_lines(Unit& u);
  void load_funcs(Unit& u);
  bool frames_in_unit(Unit& u, u64 addr, alloc::Vec<Frame>& out);
  const Function& function_at(Unit& u, u64 sub_off);
  Bytes name_of(bool sup, u64 offset) const;

  Sections main_{};
  Sections sup_{};
  bool has_sup_ = false;
  alloc::Vec<Unit> units_;      // main file's units, by offset
  alloc::Vec<Unit> sup_units_;  // supplementary file's units, by offset
  alloc::Vec<AbbrevTable> tables_;
  struct TableKey {
    u64 offset;
    u32 index;
    bool sup;
  };
  alloc::Vec<TableKey> table_keys_;  // sorted by (sup, offset)
  alloc::Vec<AddrRange> unit_ranges_;
  alloc::Vec<u64> unit_max_end_;
};

}  // namespace vesk::backtrace::symbolize::dwarf
