// The C++ demangler's stack, its output and a cache of the texts it made:
// one mapping, made on first use and kept, used under its own lock by one
// thread at a time. The lock is held
// only while the demangler runs and its text is copied out, never while the
// caller's formatter writes (which may be any writer of the program), so it
// cannot deadlock with the backtrace lock or with a writer that itself
// prints a backtrace.
#include "cxx_name.hpp"

#include "vesk/alloc/vec.hpp"
#include "vesk/core/str/lossy.hpp"
#include "vesk/demangle/cxx.hpp"
#include "vesk/std/sys/unix/locks/futex_mutex.hpp"
#include "vesk/std/sys/unix/object_files.hpp"

// memcheck is told about the stack; helgrind, which cannot see the futex
// lock inside the shared object, about the order the lock gives.
#if __has_include("/usr/include/valgrind/helgrind.h")
#include "/usr/include/valgrind/helgrind.h"
#define VESK_STACK_REGISTER(lo, hi) ((void)VALGRIND_STACK_REGISTER(lo, hi))
#define VESK_HG_HAPPENS_BEFORE(a) ANNOTATE_HAPPENS_BEFORE(a)
#define VESK_HG_HAPPENS_AFTER(a) ANNOTATE_HAPPENS_AFTER(a)
#else
#define VESK_STACK_REGISTER(lo, hi) ((void)0)
#define VESK_HG_HAPPENS_BEFORE(a) ((void)0)
#define VESK_HG_HAPPENS_AFTER(a) ((void)0)
#endif

namespace vesk::backtrace::cxx_name {

namespace dcx = ::vesk::demangle::cxx;

namespace {

// The longest demangled text shown; the longest in libLLVM and libstdc++ is
// under 4 KiB.
constexpr usize OUTPUT_LIMIT = usize(64) << 10;

// Texts already made, so that the frames of a later backtrace cost a lookup:
// a direct-mapped table keyed by the name's bytes and the form, each entry
// pointing at a copy of the name and its text in an arena that is emptied
// whole when it is full. Texts longer than CACHE_ENTRY_LIMIT are not kept.
constexpr usize CACHE_SLOTS = 512;
constexpr usize CACHE_BYTES = usize(256) << 10;
constexpr usize CACHE_ENTRY_LIMIT = usize(4) << 10;

struct Slot {
  u64 hash;
  u32 at;        // the name's copy in the arena, its text right after it
  u32 name_len;  // 0: an empty slot
  u32 text_len;
  u8 form;
  bool demangled;
  bool truncated;
  bool ascii;  // the text needs no UTF-8 check
};

struct Area {
  ::std::span<u8> stack;
  ::std::span<u8> out;
  ::std::span<u8> arena;
  Slot* slots = nullptr;
  usize used = 0;      // bytes of the arena taken
  bool tried = false;  // mapped, or the kernel refused for good
};

constinit ::vesk::std::sys::unix::locks::futex_mutex::Mutex LOCK;
constinit Area AREA;

// Set while this thread holds the lock: a panic raised under it (an
// allocation failure while the text is copied out) prints its own backtrace
// with the names as they are instead of waiting for the lock forever.
constinit thread_local bool HOLDING = false;

struct Guard {
  Guard() noexcept {
    LOCK.lock();
    VESK_HG_HAPPENS_AFTER(&LOCK);
    HOLDING = true;
  }
  ~Guard() {
    HOLDING = false;
    VESK_HG_HAPPENS_BEFORE(&LOCK);
    LOCK.unlock();
  }
};

// The area, mapped on first use (the kernel's zeroed pages are an empty
// table); false when there is none.
bool area() noexcept {
  if (!AREA.tried) {
    AREA.tried = true;
    constexpr usize table = CACHE_SLOTS * sizeof(Slot);
    auto m = ::vesk::std::sys::unix::object_files::map_stack(dcx::STACK_SIZE + OUTPUT_LIMIT + CACHE_BYTES + table);
    if (m.is_some()) {
      ::std::span<u8> all = m.unwrap_unchecked();
      // The stack at the bottom, above the guard page; then the rest.
      AREA.stack = all.subspan(0, dcx::STACK_SIZE);
      AREA.out = all.subspan(dcx::STACK_SIZE, OUTPUT_LIMIT);
      AREA.arena = all.subspan(dcx::STACK_SIZE + OUTPUT_LIMIT, CACHE_BYTES);
      AREA.slots = reinterpret_cast<Slot*>(all.data() + dcx::STACK_SIZE + OUTPUT_LIMIT + CACHE_BYTES);
      VESK_STACK_REGISTER(AREA.stack.data(), AREA.stack.data() + AREA.stack.size());
    }
  }
  return !AREA.stack.empty();
}

// Eight bytes a step: names are tens of bytes long and hashed on every lookup.
u64 hash_of(::std::span<const u8> name, u8 form) noexcept {
  u64 h = 0x9E3779B97F4A7C15u ^ (u64(name.size()) << 8) ^ form;
  usize i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    u64 w;
    __builtin_memcpy(&w, name.data() + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 32;
  }
  u64 w = 0;
  __builtin_memcpy(&w, name.data() + i, name.size() - i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53u;
  return h ^ (h >> 29);
}

Slot& slot_for(u64 hash) noexcept { return AREA.slots[hash % CACHE_SLOTS]; }

bool matches(const Slot& s, u64 hash, ::std::span<const u8> name, u8 form) noexcept {
  return s.name_len == name.size() && s.hash == hash && s.form == form &&
         __builtin_memcmp(AREA.arena.data() + s.at, name.data(), name.size()) == 0;
}

void remember(u64 hash, ::std::span<const u8> name, u8 form, const dcx::Outcome& o) noexcept {
  usize need = name.size() + o.len;
  if (need > CACHE_ENTRY_LIMIT) return;
  if (AREA.used + need > AREA.arena.size()) {
    __builtin_memset(AREA.slots, 0, CACHE_SLOTS * sizeof(Slot));
    AREA.used = 0;
  }
  u8* at = AREA.arena.data() + AREA.used;
  __builtin_memcpy(at, name.data(), name.size());
  __builtin_memcpy(at + name.size(), AREA.out.data(), o.len);
  bool ascii = true;
  for (usize i = 0; i < o.len; ++i) ascii &= AREA.out[i] < 0x80;
  slot_for(hash) = Slot{hash, u32(AREA.used), u32(name.size()), u32(o.len), form, o.demangled, o.truncated, ascii};
  AREA.used += need;
}

core::fmt::Result write_lossy(core::fmt::Formatter& f, ::std::span<const u8> text) {
  for (core::text::Utf8Chunk c : core::text::utf8_chunks(text)) {
    if (f.write_str(c.valid()).is_err()) return core::fmt::error();
    if (!c.invalid().empty() && f.write_str("\xEF\xBF\xBD").is_err()) return core::fmt::error();
  }
  return core::Ok(unit);
}

}  // namespace

core::Option<core::fmt::Result> write(core::fmt::Formatter& f, ::std::span<const u8> name, bool short_form) {
  // Every C++ symbol starts so; anything else is not worth the lock.
  if (name.size() < 3 || name[0] != '_' || (name[1] != 'Z' && name[1] != 'G') || HOLDING) return core::None;
  // The text leaves the area before the lock is released: in a buffer here
  // when it is short (most names), else on the heap.
  u8 small[256];
  ::vesk::alloc::Vec<u8> large;
  ::std::span<const u8> text;
  bool truncated;
  bool ascii = false;
  {
    Guard g;
    if (!area()) return core::None;
    u8 form = short_form ? 0 : 1;
    u64 hash = hash_of(name, form);
    const u8* from;
    const Slot& s = slot_for(hash);
    if (matches(s, hash, name, form)) {
      if (!s.demangled) return core::None;
      from = AREA.arena.data() + s.at + s.name_len;
      text = ::std::span<const u8>(from, s.text_len);
      truncated = s.truncated;
      ascii = s.ascii;
    } else {
      dcx::Outcome o = dcx::demangle(name, short_form ? dcx::Form::Short : dcx::Form::Full, AREA.out, AREA.stack);
      remember(hash, name, form, o);
      if (!o.demangled) return core::None;
      text = ::std::span<const u8>(AREA.out.data(), o.len);
      truncated = o.truncated;
    }
    if (text.size() <= sizeof small) {
      __builtin_memcpy(small, text.data(), text.size());
      text = ::std::span<const u8>(small, text.size());
    } else {
      large.extend_from_slice(text);
      text = large.as_slice();
    }
  }
  core::fmt::Result r =
      ascii ? f.write_str(core::str::from_utf8_unchecked(reinterpret_cast<const char*>(text.data()), text.size()))
            : write_lossy(f, text);
  if (r.is_err()) return core::Some(core::fmt::error());
  if (truncated && f.write_str("{size limit reached}").is_err()) return core::Some(core::fmt::error());
  return core::Some(core::fmt::Result(core::Ok(unit)));
}

}  // namespace vesk::backtrace::cxx_name
