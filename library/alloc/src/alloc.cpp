/*
 * Routes allocation failures to their reporting: a refused block goes to an external handler as
 * size and alignment, while capacity overflow panics at the location passed in.
 */
#include "vesk/alloc/alloc.hpp"

#include "vesk/core/panicking.hpp"

namespace vesk::alloc {

void handle_alloc_error(Layout layout) { __vesk_alloc_error_handler(layout.size(), layout.align()); }

core::fmt::Result Global::fmt_debug(core::fmt::Formatter& f) const { return f.write_str("Global"); }

}  // namespace vesk::alloc

namespace vesk::alloc::raw_vec {
void capacity_overflow(const core::Location& loc) { core::panicking::panic("capacity overflow", loc); }
}  // namespace vesk::alloc::raw_vec

// The alignment is ignored; size 64 yields "memory allocation of 64 bytes failed".
extern "C" void __vdl_oom(vesk::usize size, vesk::usize) {
  using namespace vesk::core;
  static constexpr Location here = VESK_CALLER;
  const str pieces[] = {"memory allocation of ", " bytes failed"};
  const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Display>(size)};
  panicking::panic_fmt(fmt::Arguments::new_v1(pieces, args), here);
}
