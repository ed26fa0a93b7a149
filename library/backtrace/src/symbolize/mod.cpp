// The resolver: the list of loaded objects, the cache of opened objects, the
// search for separate debug files, and the symbols reported for an address.
#include "vesk/backtrace/symbolize.hpp"

#include <new>

#include "symbolize/dwarf.hpp"
#include "symbolize/elf.hpp"
#include "symbolize/symbolize.hpp"
#include "vesk/core/str/lossy.hpp"
#include "vesk/std/sys/unix/object_files.hpp"

namespace vesk::backtrace {

namespace of = ::vesk::std::sys::unix::object_files;
using symbolize::Bytes;
using symbolize::bytes_eq;
using symbolize::c_bytes;

// ---- names ------------------------------------------------------------------

SymbolName::SymbolName(::std::span<const u8> bytes) noexcept : bytes_(bytes) {
  utf8_ = core::str::from_utf8(bytes).is_ok();
  // Demangling is tried only on valid UTF-8; none of the schemes is known yet.
  demangled_ = false;
}

core::Option<core::str> SymbolName::as_str() const noexcept {
  if (!utf8_) return core::None;
  return core::Some(core::str::from_utf8_unchecked(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

core::fmt::Result SymbolName::fmt_display(core::fmt::Formatter& f) const {
  for (core::text::Utf8Chunk c : core::text::utf8_chunks(bytes_)) {
    if (f.write_str(c.valid()).is_err()) return core::fmt::Result(core::Err(core::fmt::Error{}));
    if (!c.invalid().empty() && f.write_str("\xEF\xBF\xBD").is_err())
      return core::fmt::Result(core::Err(core::fmt::Error{}));
  }
  return core::Ok();
}

core::fmt::Result SymbolName::fmt_debug(core::fmt::Formatter& f) const {
  return core::fmt::Debug<core::text::Utf8ChunksDebug>::fmt(core::text::Utf8ChunksDebug(bytes_), f);
}

core::fmt::Result Symbol::fmt_debug(core::fmt::Formatter& f) const {
  auto d = f.debug_struct("Symbol");
  core::Option<SymbolName> n = name();
  if (n.is_some()) d.field("name", n.unwrap_unchecked());
  core::Option<void*> a = addr();
  if (a.is_some()) d.field("addr", a.unwrap_unchecked());
  core::Option<u32> l = lineno();
  if (l.is_some()) d.field("lineno", l.unwrap_unchecked());
  return d.finish();
}

namespace symbolize {

// ---- paths --------------------------------------------------------------------

namespace {

// A path as bytes with a NUL kept after them, for the C library.
struct CPath {
  alloc::Vec<u8> v;
  CPath() { v.push(0); }
  explicit CPath(Bytes b) {
    v.extend_from_slice(b);
    v.push(0);
  }
  Bytes bytes() const noexcept { return {v.as_ptr(), v.len() - 1}; }
  const char* c() const noexcept { return reinterpret_cast<const char*>(v.as_ptr()); }
  CPath& add(Bytes b) {
    v.pop();
    v.extend_from_slice(b);
    v.push(0);
    return *this;
  }
  CPath& add(const char* s) { return add(c_bytes(s)); }
  bool has_nul_inside() const noexcept {
    for (usize i = 0; i + 1 < v.len(); i++)
      if (v[i] == 0) return true;
    return false;
  }
};

const char DEBUG_DIR[] = "/usr/lib/debug";

// Whether the debug directory exists: tested once (0 not yet, 1 yes, 2 no).
u8 DEBUG_DIR_STATE = 0;
bool debug_dir_exists() {
  if (DEBUG_DIR_STATE == 0) DEBUG_DIR_STATE = of::is_dir(DEBUG_DIR) ? 1 : 2;
  return DEBUG_DIR_STATE == 1;
}

void hex(CPath& p, Bytes b) {
  static const char digits[] = "0123456789abcdef";
  for (u8 x : b) {
    u8 pair[2] = {u8(digits[x >> 4]), u8(digits[x & 15])};
    p.add({pair, 2});
  }
}

bool build_id_path(Bytes id, CPath& out) {
  if (id.size() < 2 || !debug_dir_exists()) return false;
  out = CPath(c_bytes(DEBUG_DIR));
  out.add("/.build-id/");
  hex(out, id.first(1));
  out.add("/");
  hex(out, id.subspan(1));
  out.add(".debug");
  return true;
}

// The directory part of a path ("/a/b" for "/a/b/c"; "/" for "/c").
Bytes parent_of(Bytes p) {
  usize i = p.size();
  while (i > 0 && p[i - 1] != '/') i--;
  if (i == 0) return {};
  if (i == 1) return p.first(1);
  return p.first(i - 1);
}

}  // namespace

// ---- mappings -------------------------------------------------------------------

struct Mapping {
  of::Mmap map;
  Object object;
  of::Mmap debug_map;
  Object debug_object;
  bool has_debug = false;
  of::Mmap sup_map;
  Object sup_object;
  Stash stash;
  dwarf::Context cx;

  const Object& symtab_object() const noexcept {
    return has_debug && !debug_object.symbols().is_empty() ? debug_object : object;
  }
};

namespace {

dwarf::Sections load_sections(const Object& o, Stash& st) {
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

bool map_and_parse(const char* path, of::Mmap& map, Object& obj) {
  auto m = of::Mmap::map_file(path);
  if (m.is_err()) return false;
  map = ::std::move(m.unwrap_unchecked());
  return obj.parse(map.bytes());
}

// Makes m use the separate debug file at path (with its supplementary file,
// when it names one whose build id matches).
bool use_debug_file(Mapping& m, const CPath& path) {
  of::Mmap dm;
  Object dobj;
  if (!map_and_parse(path.c(), dm, dobj)) return false;
  Bytes alt_name, alt_id;
  bool have_sup = false;
  if (dobj.debugaltlink(alt_name, alt_id)) {
    CPath sup;
    bool found = false;
    if (!alt_name.empty() && alt_name[0] == '/') {
      sup = CPath(alt_name);
      found = of::is_regular_file(sup.c());
    } else if (!alt_name.empty()) {
      auto canon = of::canonicalize(path.c());
      if (canon.is_ok()) {
        sup = CPath(parent_of(canon.unwrap_unchecked()));
        sup.add("/").add(alt_name);
        found = of::is_regular_file(sup.c());
      }
    }
    if (!found) found = build_id_path(alt_id, sup);
    if (found && !sup.has_nul_inside() && map_and_parse(sup.c(), m.sup_map, m.sup_object) &&
        bytes_eq(m.sup_object.build_id(), alt_id) && !alt_id.empty()) {
      have_sup = true;
    } else {
      m.sup_map = of::Mmap();
    }
  }
  m.debug_map = ::std::move(dm);
  m.debug_object = ::std::move(dobj);
  m.has_debug = true;
  dwarf::Sections main = load_sections(m.debug_object, m.stash);
  dwarf::Sections sup;
  if (have_sup) sup = load_sections(m.sup_object, m.stash);
  return m.cx.build(main, have_sup ? &sup : nullptr);
}

Mapping* new_mapping(const CPath& path) {
  Mapping* m = new Mapping();
  if (!map_and_parse(path.c(), m->map, m->object)) {
    delete m;
    return nullptr;
  }
  CPath dpath;
  if (build_id_path(m->object.build_id(), dpath) && of::is_regular_file(dpath.c()) && use_debug_file(*m, dpath))
    return m;
  Bytes link = m->object.debuglink();
  if (!link.empty()) {
    auto canon = of::canonicalize(path.c());
    if (canon.is_ok()) {
      Bytes self = canon.unwrap_unchecked();
      Bytes parent = parent_of(self);
      CPath cands[3];
      usize n = 0;
      CPath c1(parent);
      c1.add("/").add(link);
      if (!bytes_eq(c1.bytes(), self)) cands[n++] = ::std::move(c1);
      CPath c2(parent);
      c2.add("/.debug/").add(link);
      cands[n++] = ::std::move(c2);
      if (debug_dir_exists()) {
        CPath c3(c_bytes(DEBUG_DIR));
        c3.add(parent).add("/").add(link);
        cands[n++] = ::std::move(c3);
      }
      for (usize i = 0; i < n; i++) {
        if (!of::is_regular_file(cands[i].c())) continue;
        // A candidate that cannot be used gives way to the next one.
        Mapping* d = new Mapping();
        if (map_and_parse(path.c(), d->map, d->object) && use_debug_file(*d, cands[i])) {
          delete m;
          return d;
        }
        delete d;
      }
    }
  }
  dwarf::Sections s = load_sections(m->object, m->stash);
  if (!m->cx.build(s, nullptr)) {
    delete m;
    return nullptr;
  }
  return m;
}

// ---- the cache ------------------------------------------------------------------

struct Segment {
  u64 stated;
  u64 len;
};
struct Library {
  CPath name;
  alloc::Vec<Segment> segments;
  u64 bias;
};
struct Slot {
  usize library;
  Mapping* mapping;
};

struct Cache {
  alloc::Vec<Library> libraries;
  alloc::Vec<Slot> mappings;  // most recently used first
};

Cache* CACHE = nullptr;

void add_library(void* ctx, const of::LoadedObject& o) {
  Cache* c = static_cast<Cache*>(ctx);
  Library lib;
  lib.bias = o.addr;
  if (o.name != nullptr && o.name[0] != 0) {
    lib.name = CPath(c_bytes(o.name));
  } else if (c->libraries.is_empty()) {
    auto exe = of::read_link("/proc/self/exe");
    if (exe.is_ok()) lib.name = CPath(exe.unwrap_unchecked());
  }
  for (usize i = 0; i < o.phnum; i++) {
    of::ProgramSegment s = of::program_segment(o, i);
    lib.segments.push(Segment{s.vaddr, s.memsz});
  }
  c->libraries.push(::std::move(lib));
}

Cache& cache() {
  if (CACHE == nullptr) {
    CACHE = new Cache();
    of::for_each_loaded_object(add_library, CACHE);
  }
  return *CACHE;
}

}  // namespace

Mapping* mapping_for(usize lib) {
  Cache& c = cache();
  for (usize i = 0; i < c.mappings.len(); i++) {
    if (c.mappings[i].library != lib) continue;
    Slot s = c.mappings[i];
    if (i > 0) {
      c.mappings.remove(i);
      c.mappings.insert(0, s);
    }
    return s.mapping;
  }
  const Library& l = c.libraries[lib];
  if (l.name.bytes().empty() || l.name.has_nul_inside()) return nullptr;
  Mapping* m = new_mapping(l.name);
  if (m == nullptr) return nullptr;
  if (c.mappings.len() == MAPPINGS_CACHE_SIZE) {
    Slot last = c.mappings.pop().unwrap_unchecked();
    delete last.mapping;
  }
  c.mappings.insert(0, Slot{lib, m});
  return m;
}

bool find_library(u64 addr, usize& lib, u64& stated) {
  Cache& c = cache();
  for (usize i = 0; i < c.libraries.len(); i++) {
    const Library& l = c.libraries[i];
    for (const Segment& s : l.segments) {
      u64 start = s.stated + l.bias;
      u64 end = start + s.len;
      if (start <= addr && addr < end) {
        lib = i;
        stated = addr - l.bias;
        return true;
      }
    }
  }
  return false;
}

usize cached_libraries(usize* out, usize n) {
  Cache& c = cache();
  usize k = 0;
  for (; k < c.mappings.len() && k < n; k++) out[k] = c.mappings[k].library;
  return k;
}

}  // namespace symbolize

void resolve_raw(void* addr, ResolveCallback cb, void* ctx) {
  u64 a = u64(usize(addr));
  if (a != 0) a -= 1;
  usize lib;
  u64 stated;
  if (!symbolize::find_library(a, lib, stated)) return;
  symbolize::Mapping* m = symbolize::mapping_for(lib);
  if (m == nullptr) return;
  alloc::Vec<symbolize::dwarf::Frame> frames;
  m->cx.find_frames(stated, frames);
  Bytes table_name;
  bool looked = false;
  for (const symbolize::dwarf::Frame& f : frames) {
    Bytes name = f.name;
    if (name.empty()) {
      if (!looked) {
        table_name = m->symtab_object().search_symtab(stated);
        looked = true;
      }
      name = table_name;
    }
    cb(ctx, Symbol::debug_info(name, stated, f.file, f.has_location, f.line, f.column));
  }
  if (frames.is_empty()) {
    Bytes name = m->symtab_object().search_symtab(stated);
    if (!name.empty()) cb(ctx, Symbol::symbol_table(name));
  }
}

}  // namespace vesk::backtrace
