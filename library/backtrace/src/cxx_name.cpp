// The C++ demangler's stack and output: one mapping, made on first use and
// kept, used under its own lock by one thread at a time. The lock is held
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

struct Area {
  ::std::span<u8> stack;
  ::std::span<u8> out;
  bool tried = false;  // mapped, or the kernel refused for good
};

constinit ::vesk::std::sys::unix::locks::futex_mutex::Mutex LOCK;
constinit Area AREA;

struct Guard {
  Guard() noexcept {
    LOCK.lock();
    VESK_HG_HAPPENS_AFTER(&LOCK);
  }
  ~Guard() {
    VESK_HG_HAPPENS_BEFORE(&LOCK);
    LOCK.unlock();
  }
};

// The area, mapped on first use; false when there is none.
bool area() noexcept {
  if (!AREA.tried) {
    AREA.tried = true;
    auto m = ::vesk::std::sys::unix::object_files::map_stack(dcx::STACK_SIZE + OUTPUT_LIMIT);
    if (m.is_some()) {
      ::std::span<u8> all = m.unwrap_unchecked();
      AREA.out = all.subspan(0, OUTPUT_LIMIT);
      AREA.stack = all.subspan(OUTPUT_LIMIT);
      VESK_STACK_REGISTER(AREA.stack.data(), AREA.stack.data() + AREA.stack.size());
    }
  }
  return !AREA.stack.empty();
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
  if (name.size() < 3 || name[0] != '_' || (name[1] != 'Z' && name[1] != 'G')) return core::None;
  ::vesk::alloc::Vec<u8> text;
  bool truncated;
  {
    Guard g;
    if (!area()) return core::None;
    dcx::Outcome o = dcx::demangle(name, short_form ? dcx::Form::Short : dcx::Form::Full, AREA.out, AREA.stack);
    if (!o.demangled) return core::None;
    text.extend_from_slice(::std::span<const u8>(AREA.out.data(), o.len));
    truncated = o.truncated;
  }
  if (write_lossy(f, text.as_slice()).is_err()) return core::Some(core::fmt::error());
  if (truncated && f.write_str("{size limit reached}").is_err()) return core::Some(core::fmt::error());
  return core::Some(core::fmt::Result(core::Ok(unit)));
}

}  // namespace vesk::backtrace::cxx_name
