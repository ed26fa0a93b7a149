/*
 * Serves heap requests from the C library and handles the case where memory runs out. The extern
 * "C" entry points rebuild a Layout from size and alignment without checking it and forward to
 * System, which picks malloc, calloc or realloc for ordinary alignments and posix_memalign for the
 * rest. A failed request comes back as null. Out-of-memory reports go through vesk_oom, which
 * calls the hook held in the atomic HOOK, or the default when it is null, and aborts if that hook
 * returns.
 */
#include "vesk/std/alloc.hpp"

#include <stdlib.h>
#include <string.h>

#include "sys/unix/abort.hpp"
#include "vesk/core/panicking.hpp"

namespace vesk::std::alloc {

// What malloc guarantees on x86-64, and the least alignment posix_memalign takes.
static constexpr usize MIN_ALIGN = 16;
static constexpr usize PTR_SIZE = sizeof(void*);

// The size counts too: 8 bytes at alignment 16 fail the test and go to posix_memalign, while 32
// bytes at 16 pass. A zero size never passes, since alignments are at least 1.
static bool small_aligned(usize align, usize size) noexcept { return align <= MIN_ALIGN && align <= size; }

static u8* aligned_malloc(usize size, usize align) noexcept {
  void* out = nullptr;
  // posix_memalign rejects alignments below the pointer size, so an alignment of 1 is raised to 8.
  // It reports failure by its return value, so out is read only on success.
  if (::posix_memalign(&out, align > PTR_SIZE ? align : PTR_SIZE, size) != 0) return nullptr;
  return static_cast<u8*>(out);
}

u8* System::alloc(Layout l) noexcept {
  if (small_aligned(l.align(), l.size())) return static_cast<u8*>(::malloc(l.size()));
  return aligned_malloc(l.size(), l.align());
}

u8* System::alloc_zeroed(Layout l) noexcept {
  if (small_aligned(l.align(), l.size())) return static_cast<u8*>(::calloc(l.size(), 1));
  u8* p = aligned_malloc(l.size(), l.align());
  if (p != nullptr) ::memset(p, 0, l.size());
  return p;
}

void System::dealloc(u8* p, Layout) noexcept { ::free(p); }

// Tests the new size, not the old one, so a block may move between the two allocation paths; free
// and realloc accept blocks from either. On failure the old block is untouched and still the
// caller's.
u8* System::realloc(u8* p, Layout l, usize new_size) noexcept {
  if (small_aligned(l.align(), new_size)) return static_cast<u8*>(::realloc(p, new_size));
  u8* q = aligned_malloc(new_size, l.align());
  if (q == nullptr) return nullptr;
  ::memcpy(q, p, l.size() < new_size ? l.size() : new_size);
  ::free(p);
  return q;
}

core::fmt::Result System::fmt_debug(core::fmt::Formatter& f) const { return f.write_str("System"); }

static AllocErrorHook HOOK = nullptr;

void set_alloc_error_hook(AllocErrorHook hook) noexcept { __atomic_store_n(&HOOK, hook, __ATOMIC_SEQ_CST); }

// Leaves HOOK null, which selects the default again, and returns a callable hook even when none
// was set.
AllocErrorHook take_alloc_error_hook() noexcept {
  AllocErrorHook h = __atomic_exchange_n(&HOOK, nullptr, __ATOMIC_SEQ_CST);
  return h != nullptr ? h : &default_alloc_error_hook;
}

namespace {

// The report's line, formatted on the stack. Its longest form (a 20-digit
// size) is 55 bytes, so nothing is ever cut.
struct ReportLine {
  char buf[64];
  usize len = 0;
  core::fmt::Result write_str(core::str s) noexcept {
    for (u8 c : s)
      if (len < sizeof buf) buf[len++] = char(c);
    return core::fmt::ok();
  }
};

}  // namespace

void default_alloc_error_hook(Layout layout) {
  usize size = layout.size();
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(size)};
  const core::str pieces[] = {"memory allocation of ", " bytes failed\n"};
  // When the flag is non-zero the same text becomes a panic, so control never reaches the write
  // below or the abort in vesk_oom.
  if (__atomic_load_n(&__vesk_alloc_error_handler_should_panic, __ATOMIC_RELAXED) != 0) {
    static constexpr core::Location here = VESK_CALLER;
    core::panicking::panic_fmt(core::fmt::Arguments::new_v1(pieces, args), here);
  }
  // One write of the whole line from the stack: no allocation (memory is
  // exhausted), no lock (another thread may hold the standard-error lock),
  // and no other thread's output can land inside the line.
  ReportLine line;
  (void)core::fmt::write(core::fmt::dyn_write(line), core::fmt::Arguments::new_v1(pieces, args));
  sys::unix::panic_output(core::str::from_utf8_unchecked(line.buf, line.len));
}

void vesk_oom(Layout layout) {
  AllocErrorHook h = __atomic_load_n(&HOOK, __ATOMIC_SEQ_CST);
  (h != nullptr ? h : &default_alloc_error_hook)(layout);
  sys::unix::abort_internal();
}

}  // namespace vesk::std::alloc

using vesk::usize;
using vesk::std::alloc::Layout;
using vesk::std::alloc::System;

extern "C" {

vesk::u8 __vesk_alloc_error_handler_should_panic = 0;

VESK_API void* __vesk_alloc(usize size, usize align) {
  return System::alloc(Layout::from_size_align_unchecked(size, align));
}
VESK_API void __vesk_dealloc(void* ptr, usize size, usize align) {
  System::dealloc(static_cast<vesk::u8*>(ptr), Layout::from_size_align_unchecked(size, align));
}
VESK_API void* __vesk_realloc(void* ptr, usize old_size, usize align, usize new_size) {
  return System::realloc(static_cast<vesk::u8*>(ptr), Layout::from_size_align_unchecked(old_size, align), new_size);
}
VESK_API void* __vesk_alloc_zeroed(usize size, usize align) {
  return System::alloc_zeroed(Layout::from_size_align_unchecked(size, align));
}
VESK_API void __vesk_alloc_error_handler(usize size, usize align) {
  vesk::std::alloc::vesk_oom(Layout::from_size_align_unchecked(size, align));
}

}  // extern "C"
