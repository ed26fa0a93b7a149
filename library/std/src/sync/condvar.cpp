/*
 * Reads the monotonic clock as a single nanosecond count: 2 s and 5 ns give 2,000,000,005.
 */
#include "vesk/std/sync/condvar.hpp"

#include "vesk/std/sys/unix/time.hpp"

namespace vesk::std::sync::detail {
u64 monotonic_nanos() noexcept {
  namespace t = sys::unix::time;
  t::Timespec ts = t::Timespec::now(t::CLOCK_MONOTONIC_ID);
  return u64(ts.tv_sec) * 1'000'000'000u + u64(ts.tv_nsec);
}
}  // namespace vesk::std::sync::detail
