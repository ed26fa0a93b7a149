#include <time.h>

#include "vesk/std/sync/condvar.hpp"

namespace vesk::std::sync::detail {
u64 monotonic_nanos() noexcept {
  ::timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return u64(ts.tv_sec) * 1'000'000'000u + u64(ts.tv_nsec);
}
}  // namespace vesk::std::sync::detail
