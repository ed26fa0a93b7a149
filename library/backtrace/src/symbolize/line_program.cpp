// Line tables: the header of a unit's line program (its fixed fields and
// its directory and file tables, in the version 2-4 and the version 5
// layouts) and the line-number state machine that turns the program's opcodes
// into rows and sequences.
#include <algorithm>

#include "symbolize/dwarf.hpp"
#include "symbolize/dwarf_constants.hpp"
#include "symbolize/dwarf_die.hpp"

namespace vesk::backtrace::symbolize::dwarf {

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
bool entry_value(Reader& r, u64 form, const Unit& u, Value& v) {
  switch (form) {
    case DW_FORM_string: case DW_FORM_line_strp: case DW_FORM_strp: case DW_FORM_strx: case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3: case DW_FORM_strx4: case DW_FORM_udata:
    case DW_FORM_data1: case DW_FORM_data2: case DW_FORM_data4: case DW_FORM_data8: case DW_FORM_data16: case DW_FORM_block: case DW_FORM_sdata:
      return read_value(r, form, 0, u, v);
    default: return false;
  }
}

// The fixed fields of a line program's header and its directory and file
// tables (directory and file indices as the program uses them).
struct LineHeader {
  u16 version = 0;
  u8 min_inst = 0;
  i8 line_base = 0;
  u8 line_range = 0;
  u8 opcode_base = 0;
  u8 std_lens[256] = {};  // operand counts of the standard opcodes
  alloc::Vec<Bytes> dirs;
  alloc::Vec<FileEntry> files;
};

// Reads the header of the unit's line program into h and points prog at its
// opcodes; false when there is none or it does not parse.
bool read_line_header(const Context& c, Unit& u, LineHeader& h, Reader& prog) {
  if (!u.has_stmt) return false;
  const Sections& s = c.sections_of(u);
  if (u.stmt_list >= s.line.size()) return false;
  Reader r(s.line.subspan(usize(u.stmt_list)));
  bool is64 = false;
  u64 len = r.u32_();
  if (len == 0xFFFF'FFFFu) {
    is64 = true;
    len = r.u64_();
  }
  if (!r.ok() || len > r.remaining()) return false;
  Reader pr(r.bytes(len));
  h.version = pr.u16_();
  const u16 version = h.version;
  if (version < 2 || version > 5) return false;
  u8 addr_size = u.addr_size;
  if (version >= 5) {
    addr_size = pr.u8_();
    pr.u8_();  // segment selector size
    if (addr_size != 4 && addr_size != 8) return false;
  }
  u64 header_len = pr.uint(is64 ? 8 : 4);
  if (!pr.ok() || header_len > pr.remaining()) return false;
  prog = Reader(Bytes(pr.pos() + header_len, pr.remaining() - usize(header_len)));
  Reader hr(pr.bytes(header_len));
  h.min_inst = hr.u8_();
  if (version >= 4) hr.u8_();  // maximum operations per instruction
  hr.u8_();  // default_is_stmt: rows are kept whatever their flag
  h.line_base = i8(hr.u8_());
  h.line_range = hr.u8_();
  h.opcode_base = hr.u8_();
  if (!hr.ok() || h.line_range == 0 || h.opcode_base == 0) return false;
  for (unsigned i = 1; i < h.opcode_base; i++) h.std_lens[i] = hr.u8_();

  // A unit view with the line program's own 64-bit flag for its forms.
  Unit fu;
  fu.is64 = is64;
  fu.version = version;
  fu.addr_size = addr_size;
  fu.sup = u.sup;
  fu.str_offsets_base = u.str_offsets_base;
  Context::Die fdie{c, fu};

  alloc::Vec<Bytes>& dirs = h.dirs;
  alloc::Vec<FileEntry>& files = h.files;
  if (version >= 5) {
    for (int pass = 0; pass < 2; pass++) {
      u8 nformats = hr.u8_();
      u64 formats[2 * 255];
      for (unsigned i = 0; i < nformats; i++) {
        formats[2 * i] = hr.uleb();
        formats[2 * i + 1] = hr.uleb();
      }
      u64 count = hr.uleb();
      if (!hr.ok() || count > hr.remaining()) return false;
      for (u64 n = 0; n < count; n++) {
        FileEntry e{{}, 0};
        for (unsigned i = 0; i < nformats; i++) {
          Value v;
          if (!entry_value(hr, formats[2 * i + 1], fu, v)) return false;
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
  return hr.ok();
}

// Adds a file entry to the unit's table as a path joined with its directory
// and the unit's compilation directory.
void add_file(Unit& u, const LineHeader& h, const FileEntry& e) {
  alloc::Vec<u8> path;
  Bytes dir = e.dir < h.dirs.len() ? h.dirs[usize(e.dir)] : Bytes{};
  join_path(path, u.comp_dir, dir, e.name);
  u.lines.files.push(::std::move(path));
}

// The line-number state machine over the program's opcodes: rows grouped
// into sequences, each ended by DW_LNE_end_sequence; the sequences sorted by
// start address with their running maximum end for the lookup.
void run_line_program(Reader& prog, const LineHeader& h, Unit& u) {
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
    if (op >= h.opcode_base) {
      u8 adj = u8(op - h.opcode_base);
      addr += u64(adj / h.line_range) * h.min_inst;
      line += i64(h.line_base) + adj % h.line_range;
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
        } else if (sub == DW_LNE_define_file && h.version < 5) {
          Bytes name = er.cstr();
          u64 dir = er.uleb();
          if (er.ok()) add_file(u, h, FileEntry{name, dir});
        }
        break;
      }
      case DW_LNS_copy: emit(); break;
      case DW_LNS_advance_pc: addr += prog.uleb() * h.min_inst; break;
      case DW_LNS_advance_line: line += u64(prog.sleb()); break;
      case DW_LNS_set_file: file = prog.uleb(); break;
      case DW_LNS_set_column: column = prog.uleb(); break;
      case DW_LNS_negate_stmt:
      case DW_LNS_set_basic_block:
      case DW_LNS_set_prologue_end:
      case DW_LNS_set_epilogue_begin: break;
      case DW_LNS_const_add_pc: addr += u64((255 - h.opcode_base) / h.line_range) * h.min_inst; break;
      case DW_LNS_fixed_advance_pc: addr += prog.u16_(); break;
      default:
        for (unsigned i = 0; i < h.std_lens[op]; i++) prog.uleb();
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

}  // namespace

void Context::load_lines(Unit& u) {
  u.lines_loaded = true;
  LineHeader h;
  Reader prog{Bytes{}};
  if (!read_line_header(*this, u, h, prog)) return;
  for (const FileEntry& e : h.files) add_file(u, h, e);
  run_line_program(prog, h, u);
}

}  // namespace vesk::backtrace::symbolize::dwarf
