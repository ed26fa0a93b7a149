#include "sys/unix/futex.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include "sys/unix/errno.hpp"
#include "vesk/std/time.hpp"

namespace vesk::std::sys::unix::futex {

namespace {
// The C library has no futex header: the operation codes of the kernel.
constexpr int PRIVATE = 128;              // FUTEX_PRIVATE_FLAG
constexpr int WAIT_BITSET = 9 | PRIVATE;  // FUTEX_WAIT_BITSET
constexpr int WAKE = 1 | PRIVATE;        // FUTEX_WAKE
constexpr u32 ALL_BITS = 0xFFFF'FFFFu;
}  // namespace

bool futex_wait_until(const ::std::atomic<u32>* word, u32 expected, const ::timespec* deadline) noexcept {
  for (;;) {
    // No system call when the word has already moved on.
    if (word->load(::std::memory_order_relaxed) != expected) return true;
    long r = ::syscall(SYS_futex, word, WAIT_BITSET, expected, deadline, nullptr, ALL_BITS);
    if (r >= 0) return true;
    int e = libc::errno_value();
    if (e == ETIMEDOUT) return false;
    if (e == EINTR) continue;  // the deadline is absolute: nothing to recompute
    return true;
  }
}

bool futex_wait_for(const ::std::atomic<u32>* word, u32 expected, core::time::Duration timeout) noexcept {
  core::Option<time::Timespec> deadline = time::Timespec::now(time::CLOCK_MONOTONIC_ID).checked_add_duration(timeout);
  if (deadline.is_none()) return futex_wait_until(word, expected, nullptr);
  const time::Timespec& d = deadline.unwrap_unchecked();
  ::timespec ts;
  ts.tv_sec = d.tv_sec;
  ts.tv_nsec = long(d.tv_nsec);
  return futex_wait_until(word, expected, &ts);
}

bool futex_wake(const ::std::atomic<u32>* word) noexcept { return ::syscall(SYS_futex, word, WAKE, 1) > 0; }

void futex_wake_all(const ::std::atomic<u32>* word) noexcept { (void)::syscall(SYS_futex, word, WAKE, 0x7FFF'FFFF); }

}  // namespace vesk::std::sys::unix::futex
