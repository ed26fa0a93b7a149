#include "sys/unix/thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include "vesk/core/panicking.hpp"

namespace vesk::std::sys::unix::thread {

usize page_size() noexcept { return usize(::sysconf(_SC_PAGESIZE)); }

namespace guard {

namespace {
void assert_zero(int r, const core::Location& loc = VESK_CALLER) {
  if (r != 0) core::panicking::assert_failed(core::panicking::AssertKind::Eq, r, 0, nullptr, loc);
}
}  // namespace

core::Option<GuardRange> current() {
  ::pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return core::None;
  usize guard_size = 0;
  assert_zero(::pthread_attr_getguardsize(&attr, &guard_size));
  if (guard_size == 0) guard_size = page_size();
  void* stack_addr = nullptr;
  usize stack_size = 0;
  assert_zero(::pthread_attr_getstack(&attr, &stack_addr, &stack_size));
  assert_zero(::pthread_attr_destroy(&attr));
  usize low = reinterpret_cast<usize>(stack_addr);
  return core::Some(GuardRange{low - guard_size, low});
}

}  // namespace guard
}  // namespace vesk::std::sys::unix::thread
