// Opening an object: the search for separate debug files (by build id, then
// by debug link, each with its supplementary file) and the DWARF sections.
#include "symbolize/mapping.hpp"

#include <new>

namespace vesk::backtrace::symbolize {

// Opens an object by path, picks the file that supplies its DWARF and answers address queries from
// the result. The search tries the build id path first, then the debug link candidates, then the
// object's own sections. Each Mapping keeps the mapped files, parsed objects and stash together,
// because the DWARF context built last holds views into them. Opening returns a heap-allocated
// Mapping, or null on failure.
const char* debug_dir = "/usr/lib/debug";

namespace {

// A path being put together, as bytes.
struct PathBytes {
  alloc::Vec<u8> v;
  PathBytes() = default;
  explicit PathBytes(Bytes b) { v.extend_from_slice(b); }
  // The view points into v, so a later add may invalidate it.
  Bytes bytes() const noexcept { return v.as_slice(); }
  of::Path path() const noexcept { return of::Path::from_bytes(bytes()); }
  PathBytes& add(Bytes b) {
    v.extend_from_slice(b);
    return *this;
  }
  PathBytes& add(const char* s) { return add(c_bytes(s)); }
};

// Whether the debug directory exists: tested once (0 not yet, 1 yes, 2 no).
u8 DEBUG_DIR_STATE = 0;
bool debug_dir_exists() {
  // The answer is kept, so changing debug_dir after the first call does not repeat the test.
  if (DEBUG_DIR_STATE == 0) DEBUG_DIR_STATE = of::is_dir(of::Path::from_bytes(c_bytes(debug_dir))) ? 1 : 2;
  return DEBUG_DIR_STATE == 1;
}

void hex(PathBytes& p, Bytes b) {
  static const char digits[] = "0123456789abcdef";
  for (u8 x : b) {
    u8 pair[2] = {u8(digits[x >> 4]), u8(digits[x & 15])};
    p.add({pair, 2});
  }
}

bool build_id_path(Bytes id, PathBytes& out) {
  // The first id byte names a directory and the rest the file, so two bytes are the minimum. Id ab
  // cd ef gives "/usr/lib/debug/.build-id/ab/cdef.debug".
  if (id.size() < 2 || !debug_dir_exists()) return false;
  out = PathBytes(c_bytes(debug_dir));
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
  // i now stands just past the last slash; 0 means there was none. For "/a/b/c" it is 5, and the
  // slash is cut off too.
  if (i == 0) return {};
  if (i == 1) return p.first(1);
  return p.first(i - 1);
}

bool map_and_parse(of::Path path, of::Mmap& map, Object& obj) {
  auto m = of::Mmap::map_file(path);
  if (m.is_err()) return false;
  // The map is handed to the caller before parsing, since obj keeps views into its bytes; the two
  // must stay together.
  map = ::std::move(m.unwrap_unchecked());
  return obj.parse(map.bytes());
}

// Makes m use the separate debug file at path (with its supplementary file,
// when it names one whose build id matches).
bool use_debug_file(Mapping& m, const PathBytes& path) {
  // Local until the parse succeeds, so an unreadable debug file leaves m as it was.
  of::Mmap dm;
  Object dobj;
  if (!map_and_parse(path.path(), dm, dobj)) return false;
  Bytes alt_name, alt_id;
  bool have_sup = false;
  if (dobj.debugaltlink(alt_name, alt_id)) {
    PathBytes sup;
    bool found = false;
    if (!alt_name.empty() && alt_name[0] == '/') {
      sup = PathBytes(alt_name);
      found = of::is_regular_file(sup.path());
    } else if (!alt_name.empty()) {
      // A relative name is taken from the debug file's real directory, with symbolic links
      // resolved.
      auto canon = of::canonicalize(path.path());
      if (canon.is_ok()) {
        sup = PathBytes(parent_of(canon.unwrap_unchecked()));
        sup.add("/").add(alt_name);
        found = of::is_regular_file(sup.path());
      }
    }
    // With no file under the recorded name, the expected id is looked up in the debug directory.
    if (!found) found = build_id_path(alt_id, sup);
    // The debug file refers to the supplementary file by offset, so only the exact build will do.
    // Two empty ids would compare equal, hence the separate test for an empty one.
    if (found && map_and_parse(sup.path(), m.sup_map, m.sup_object) &&
        bytes_eq(m.sup_object.build_id(), alt_id) && !alt_id.empty()) {
      have_sup = true;
    } else {
      m.sup_map = of::Mmap();
    }
  }
  // dobj holds views into dm's pages, so both move into m before the sections are taken from them.
  m.debug_map = ::std::move(dm);
  m.debug_object = ::std::move(dobj);
  m.has_debug = true;
  dwarf::Sections main = dwarf_sections(m.debug_object, m.stash);
  dwarf::Sections sup;
  if (have_sup) sup = dwarf_sections(m.sup_object, m.stash);
  return m.cx.build(main, have_sup ? &sup : nullptr);
}

Mapping* new_mapping(const PathBytes& path) {
  Mapping* m = new Mapping();
  if (!map_and_parse(path.path(), m->map, m->object)) {
    delete m;
    return nullptr;
  }
  PathBytes dpath;
  if (build_id_path(m->object.build_id(), dpath) && of::is_regular_file(dpath.path()) && use_debug_file(*m, dpath))
    return m;
  Bytes link = m->object.debuglink();
  if (!link.empty()) {
    auto canon = of::canonicalize(path.path());
    if (canon.is_ok()) {
      Bytes self = canon.unwrap_unchecked();
      Bytes parent = parent_of(self);
      PathBytes cands[3];
      usize n = 0;
      PathBytes c1(parent);
      c1.add("/").add(link);
      // A link can name the object itself, which is then left out as a candidate.
      if (!bytes_eq(c1.bytes(), self)) cands[n++] = ::std::move(c1);
      PathBytes c2(parent);
      c2.add("/.debug/").add(link);
      cands[n++] = ::std::move(c2);
      if (debug_dir_exists()) {
        // The parent already starts with a slash. For "/usr/bin/app" and link "app.debug" this
        // gives "/usr/lib/debug/usr/bin/app.debug".
        PathBytes c3(c_bytes(debug_dir));
        c3.add(parent).add("/").add(link);
        cands[n++] = ::std::move(c3);
      }
      // m has to live through the loop, because link is a view into its file.
      for (usize i = 0; i < n; i++) {
        if (!of::is_regular_file(cands[i].path())) continue;
        // A candidate that cannot be used gives way to the next one.
        Mapping* d = new Mapping();
        // Each candidate gets a new Mapping, since use_debug_file may have changed the one it was
        // given before it fails.
        if (map_and_parse(path.path(), d->map, d->object) && use_debug_file(*d, cands[i])) {
          delete m;
          return d;
        }
        delete d;
      }
    }
  }
  dwarf::Sections s = dwarf_sections(m->object, m->stash);
  // Without usable DWARF the mapping is dropped, even if the object has symbols.
  if (!m->cx.build(s, nullptr)) {
    delete m;
    return nullptr;
  }
  return m;
}

}  // namespace

// Uses only the DWARF inside the given bytes, with no search for separate files. The bytes are not
// copied, so they must outlive the mapping.
Mapping* mapping_over(Bytes file) {
  Mapping* m = new Mapping();
  if (!m->object.parse(file)) {
    delete m;
    return nullptr;
  }
  dwarf::Sections s = dwarf_sections(m->object, m->stash);
  if (!m->cx.build(s, nullptr)) {
    delete m;
    return nullptr;
  }
  return m;
}

Mapping* open_mapping(const char* path) {
  PathBytes p(c_bytes(path));
  return new_mapping(p);
}

void frames_at(Mapping& m, u64 stated, void (*cb)(void* ctx, const FoundFrame& f), void* ctx) {
  alloc::Vec<dwarf::Frame> frames;
  m.cx.find_frames(stated, frames);
  Bytes table_name;
  bool looked = false;
  for (const dwarf::Frame& f : frames) {
    Bytes name = f.name;
    if (name.empty()) {
      // The symbol table is searched at most once, and only if a frame lacks a name; the unnamed
      // frames then share the result.
      if (!looked) {
        table_name = m.symtab_object().search_symtab(stated);
        looked = true;
      }
      name = table_name;
    }
    // The true marks a frame that came from DWARF; the symbol-only fallback below passes false.
    cb(ctx, FoundFrame{name, true, f.has_location, f.file, f.line, f.column});
  }
  if (frames.is_empty()) {
    // With no DWARF frame the symbol name alone is reported, and if that is empty too, cb is not
    // called.
    Bytes name = m.symtab_object().search_symtab(stated);
    if (!name.empty()) cb(ctx, FoundFrame{name, false, false, {}, 0, 0});
  }
}

}  // namespace vesk::backtrace::symbolize
