// The resolver: the list of loaded objects, the cache of opened objects, the
// search for separate debug files, and the symbols reported for an address.
#include "vesk/backtrace/symbolize.hpp"

#include <new>

#include "symbolize/mapping.hpp"
#include "symbolize/symbolize.hpp"
#include "vesk/core/str/lossy.hpp"

namespace vesk::backtrace {

namespace of = ::vesk::std::sys::unix::object_files;
using symbolize::Bytes;
using symbolize::bytes_eq;
using symbolize::c_bytes;

// ---- names ------------------------------------------------------------------

SymbolName::SymbolName(::std::span<const u8> bytes) noexcept : bytes_(bytes) {
  // Checked once here because as_str() relies on the flag before it builds a str without checking.
  utf8_ = core::str::from_utf8(bytes).is_ok();
  // Only valid UTF-8 is offered to the demangler.
  if (utf8_) {
    auto d = demangle::try_demangle(
        core::str::from_utf8_unchecked(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
    // When demangling fails, demangled_ stays None and the readers below fall back to the raw
    // bytes.
    if (d.is_ok()) demangled_ = core::Some(d.unwrap_unchecked());
  }
}

// Prefers the demangled text, then the raw bytes if they are UTF-8. Bytes that are not UTF-8 give
// None, though fmt_display can still show them.
core::Option<core::str> SymbolName::as_str() const noexcept {
  if (demangled_.is_some()) return core::Some(demangled_.unwrap_unchecked().as_str());
  if (!utf8_) return core::None;
  return core::Some(core::str::from_utf8_unchecked(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

core::fmt::Result SymbolName::fmt_display(core::fmt::Formatter& f) const {
  if (demangled_.is_some()) return demangled_.unwrap_unchecked().fmt_display(f);
  for (core::text::Utf8Chunk c : core::text::utf8_chunks(bytes_)) {
    if (f.write_str(c.valid()).is_err()) return core::fmt::Result(core::Err(core::fmt::Error{}));
    // Each invalid run is replaced by one U+FFFD, whose UTF-8 form is EF BF BD, so a name with
    // broken bytes still prints.
    if (!c.invalid().empty() && f.write_str("\xEF\xBF\xBD").is_err())
      return core::fmt::Result(core::Err(core::fmt::Error{}));
  }
  return core::Ok();
}

core::fmt::Result SymbolName::fmt_debug(core::fmt::Formatter& f) const {
  if (demangled_.is_some()) return demangled_.unwrap_unchecked().fmt_debug(f);
  return core::fmt::Debug<core::text::Utf8ChunksDebug>::fmt(core::text::Utf8ChunksDebug(bytes_), f);
}

// A part that is unknown is left out of the output instead of being shown as None.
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

namespace {

// ---- the cache ------------------------------------------------------------------

struct Segment {
  // The address as written in the object, before the bias is added.
  u64 stated;
  u64 len;
};
struct Library {
  alloc::Vec<u8> name;  // the path with a NUL after it; empty when unknown
  alloc::Vec<Segment> segments;
  // Run-time address minus stated address; find_library() uses it in both directions.
  u64 bias;
};
struct Slot {
  // An index into Cache::libraries. It stays valid because that list is filled once and not
  // reordered or shortened afterwards.
  usize library;
  // Owned by the cache: mapping_for() deletes it on eviction.
  Mapping* mapping;
};

struct Cache {
  alloc::Vec<Library> libraries;
  alloc::Vec<Slot> mappings;  // most recently used first
};

// Built on first use by cache(). No lock is taken here, so callers must keep their calls from
// overlapping.
Cache* CACHE = nullptr;

void add_library(void* ctx, const of::LoadedObject& o) {
  Cache* c = static_cast<Cache*>(ctx);
  Library lib;
  lib.bias = o.addr;
  // The program itself comes first. The loader names it by the path it was
  // started with, which may be relative and stop naming it once the working
  // directory changes: /proc/self/exe names it for good.
  if (c->libraries.is_empty()) {
    auto exe = of::read_link(of::Path::from_bytes(c_bytes("/proc/self/exe")));
    if (exe.is_ok()) lib.name = ::std::move(exe.unwrap_unchecked());
  }
  if (lib.name.is_empty() && o.name != nullptr && o.name[0] != 0) lib.name.extend_from_slice(c_bytes(o.name));
  // A name with a NUL inside cannot be opened: it stays unknown.
  for (u8 b : lib.name.as_slice())
    if (b == 0) lib.name.clear();
  // open_mapping() needs the NUL. An unknown name gets none, so is_empty() keeps meaning
  // "unknown".
  if (!lib.name.is_empty()) lib.name.push(0);
  for (usize i = 0; i < o.phnum; i++) {
    of::ProgramSegment s = of::program_segment(o, i);
    lib.segments.push(Segment{s.vaddr, s.memsz});
  }
  c->libraries.push(::std::move(lib));
}

Cache& cache() {
  if (CACHE == nullptr) {
    CACHE = new Cache();
    // The walk runs once, so an object loaded after the first lookup is not in the list.
    of::for_each_loaded_object(add_library, CACHE);
  }
  return *CACHE;
}

}  // namespace

// A hit moves to the front and a miss opens the object, so the last slot is the least recently
// used one. The returned pointer stays owned by the cache and dies when a later miss evicts it.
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
  if (l.name.is_empty()) return nullptr;
  Mapping* m = open_mapping(reinterpret_cast<const char*>(l.name.as_ptr()));
  // A failure is not remembered, so the next request tries to open the object again.
  if (m == nullptr) return nullptr;
  // Eviction waits until the open has succeeded, so a failed open costs no cached entry. With
  // slots 3, 2, 1, 0 and a request for 5, slot 0 is deleted and the order becomes 5, 3, 2, 1.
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
      // The end is exclusive. With bias 0x1000, a segment at 0x200 of length 0x100 covers 0x1200
      // to 0x12FF, and address 0x1250 gives stated 0x250.
      if (start <= addr && addr < end) {
        lib = i;
        stated = addr - l.bias;
        return true;
      }
    }
  }
  return false;
}

// Writes at most n indices and returns how many were written; it does not change the order of use.
usize cached_libraries(usize* out, usize n) {
  Cache& c = cache();
  usize k = 0;
  for (; k < c.mappings.len() && k < n; k++) out[k] = c.mappings[k].library;
  return k;
}

}  // namespace symbolize

void resolve_raw(void* addr, ResolveCallback cb, void* ctx) {
  u64 a = u64(usize(addr));
  // A return address points just past its call, which may already belong to the next line or
  // function; one byte back lies inside the call. Zero is left alone so that it does not wrap to
  // the highest address.
  if (a != 0) a -= 1;
  usize lib;
  u64 stated;
  if (!symbolize::find_library(a, lib, stated)) return;
  symbolize::Mapping* m = symbolize::mapping_for(lib);
  if (m == nullptr) return;
  // The lambda below must capture nothing to convert to a plain function pointer, so its state
  // travels through this struct. It can live on the stack because it is used only during
  // frames_at().
  struct Ctx {
    ResolveCallback cb;
    void* ctx;
    u64 stated;
  } c{cb, ctx, stated};
  symbolize::frames_at(
      *m, stated,
      [](void* p, const symbolize::FoundFrame& f) {
        Ctx& c = *static_cast<Ctx*>(p);
        if (f.debug_info)
          c.cb(c.ctx, Symbol::debug_info(f.name, c.stated, f.file, f.has_line, f.line, f.column));
        else
          c.cb(c.ctx, Symbol::symbol_table(f.name));
      },
      &c);
}

}  // namespace vesk::backtrace
