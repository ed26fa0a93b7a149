#include "vesk/std/sys_common/backtrace.hpp"

#include "vesk/std/sys/unix/locks/futex_mutex.hpp"

// Real frames of their own: never inlined, and (for GCC) never cloned or
// specialised for their callers, so the symbol the printer looks for is the
// frame's own.
#if defined(__clang__)
#define VESK_MARKER_FRAME __attribute__((noinline))
#else
#define VESK_MARKER_FRAME __attribute__((noinline, noipa))
#endif

extern "C" {

VESK_MARKER_FRAME void __vesk_begin_short_backtrace(void (*fn)(void*), void* data) {
  fn(data);
  // Something after the call, so that it is never turned into a jump.
  __asm__ volatile("" ::: "memory");
}

VESK_MARKER_FRAME void __vesk_end_short_backtrace(void (*fn)(void*), void* data) {
  fn(data);
  __asm__ volatile("" ::: "memory");
}

}  // extern "C"

namespace vesk::std::sys_common::backtrace {

namespace {
constinit sys::unix::locks::futex_mutex::Mutex LOCK;

}  // namespace

void lock() noexcept { LOCK.lock(); }
void unlock() noexcept { LOCK.unlock(); }

core::fmt::Result print(core::fmt::DynWrite w, PrintFmt style) {
  LockGuard guard;
  DisplayBacktrace bt{style};
  const core::str pieces[] = {""};
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(bt)};
  return w.write_fmt(core::fmt::Arguments::new_v1(pieces, args));
}

}  // namespace vesk::std::sys_common::backtrace
