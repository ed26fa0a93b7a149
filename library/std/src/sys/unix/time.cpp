// Reading the kernel's clocks.
#include <time.h>

#include "vesk/core/panicking.hpp"
#include "vesk/std/io/error.hpp"
#include "vesk/std/time.hpp"

namespace vesk::std::sys::unix::time {

void detail::time_panic(core::str msg, const core::Location& loc) { core::panicking::panic(msg, loc); }

namespace {
[[noreturn]] VESK_COLD void clock_failed(const core::Location& loc) {
  core::result::unwrap_failed("called `Result::unwrap()` on an `Err` value", io::Error::last_os_error(), loc);
}
constexpr core::Location kHere = VESK_CALLER;
}  // namespace

Timespec Timespec::now(int clock) {
  struct timespec ts;
  if (VESK_UNLIKELY(::clock_gettime(clockid_t(clock), &ts) == -1)) clock_failed(kHere);
  return Timespec::new_(ts.tv_sec, ts.tv_nsec, kHere);
}

}  // namespace vesk::std::sys::unix::time
