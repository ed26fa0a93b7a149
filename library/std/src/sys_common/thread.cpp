#include "sys_common/thread.hpp"

#include <atomic>

#include "sys/unix/env.hpp"
#include "vesk/core/num/mod.hpp"
#include "vesk/core/str/mod.hpp"

namespace vesk::std::sys_common::thread {

namespace {
// 0 while not yet computed, else the size plus one. Two threads may compute
// it at once; they store the same value.
constinit ::std::atomic<usize> MIN{0};
constexpr usize DEFAULT = 2 * 1024 * 1024;
}  // namespace

usize min_stack() {
  usize cached = MIN.load(::std::memory_order_relaxed);
  if (cached != 0) return cached - 1;
  usize size = DEFAULT;
  core::Option<ffi::OsString> v = sys::unix::env::getenv(ffi::OsStr("VESK_MIN_STACK"));
  if (v.is_some()) {
    auto bytes = v.unwrap_unchecked().as_os_str().as_bytes();
    auto text = core::str::converts::from_utf8(bytes);
    if (text.is_ok()) {
      auto n = core::num::from_str_radix<usize>(text.unwrap_unchecked(), 10);
      if (n.is_ok()) size = n.unwrap_unchecked();
    }
  }
  // A size of the largest word would store 0 ("not computed"); it is
  // recomputed each time then, with the same result.
  MIN.store(size + 1, ::std::memory_order_relaxed);
  return size;
}

}  // namespace vesk::std::sys_common::thread
