// The convention by which C-library calls become values or I/O errors.
#pragma once

#include "sys/unix/libc.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::sys::unix {

// Signed integers that the C library uses with -1 as the failure mark.
template <class T>
concept IsMinusOne =
    ::std::is_same_v<T, i8> || ::std::is_same_v<T, i16> || ::std::is_same_v<T, i32> || ::std::is_same_v<T, i64> ||
    ::std::is_same_v<T, isize> || ::std::is_same_v<T, long> || ::std::is_same_v<T, long long>;
template <IsMinusOne T>
constexpr bool is_minus_one(T v) noexcept {
  return v == T(-1);
}

// -1 becomes the OS error of the current errno; anything else is the value.
template <IsMinusOne T>
VESK_INLINE io::Result<T> cvt(T v) {
  if (VESK_UNLIKELY(is_minus_one(v))) return core::Err(io::Error::last_os_error());
  return core::Ok(v);
}

// Makes the call until it does not fail with EINTR; no bound, no delay.
template <class F>
auto cvt_r(F&& f) -> io::Result<decltype(f())> {
  for (;;) {
    auto v = f();
    if (VESK_LIKELY(!is_minus_one(v))) return core::Ok(v);
    int e = libc::errno_value();
    if (e != EINTR) return core::Err(io::Error::from_raw_os_error(e));
  }
}

// For calls that return an error number (the pthread and spawn families).
inline io::Result<Unit> cvt_nz(int error) {
  if (VESK_LIKELY(error == 0)) return core::Ok();
  return core::Err(io::Error::from_raw_os_error(error));
}

}  // namespace vesk::std::sys::unix
