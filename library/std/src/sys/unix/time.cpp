// The cold paths of reading the kernel's clocks.
#include "vesk/core/panicking.hpp"
#include "vesk/std/io/error.hpp"
#include "vesk/std/time.hpp"

namespace vesk::std::sys::unix::time {

void detail::time_panic(core::str msg, const core::Location& loc) { core::panicking::panic(msg, loc); }

void detail::clock_failed(const core::Location& loc) {
  core::result::unwrap_failed("called `Result::unwrap()` on an `Err` value", io::Error::last_os_error(), loc);
}

}  // namespace vesk::std::sys::unix::time
