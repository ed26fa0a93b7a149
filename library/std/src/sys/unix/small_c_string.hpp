// Handing byte strings (paths, environment keys, host names) to the C library
// as NUL-terminated strings: on the stack below 384 bytes, on the heap above.
#pragma once

#include <span>

#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::sys::unix::small_c_string {

using core::ffi::CStr;

inline constexpr usize MAX_STACK_ALLOCATION = 384;

// The error of a byte string with a zero byte in it.
inline io::Error nul_error() noexcept { return io::Error::from_static_message(&io::error::messages::NUL_IN_FILE_NAME); }

template <class F>
using CstrResult = ::std::invoke_result_t<F&, const CStr&>;

template <class F>
[[gnu::noinline]] CstrResult<F> run_with_cstr_allocating(::std::span<const u8> bytes, F& f) {
  core::Result<alloc::CString, alloc::NulError> c = alloc::CString::new_(bytes);
  if (c.is_err()) return core::Err(nul_error());  // the error and its copy are freed here
  return f(c.unwrap_unchecked().as_c_str());
}

// Runs f with a NUL-terminated copy of bytes and returns what f returns
// (an io::Result). A zero byte inside the bytes fails without running f.
template <class F>
VESK_INLINE CstrResult<F> run_with_cstr(::std::span<const u8> bytes, F&& f) {
  if (bytes.size() >= MAX_STACK_ALLOCATION) return run_with_cstr_allocating(bytes, f);
  // The zero-byte check runs over the source rather than the fresh copy (the
  // same bytes; reading the copy back right away would stall on the stores).
  if (VESK_UNLIKELY(core::ffi::find_nul(bytes.data(), bytes.size()) != bytes.size())) return core::Err(nul_error());
  alignas(16) u8 buf[MAX_STACK_ALLOCATION];
  __builtin_memcpy(buf, bytes.data(), bytes.size());
  buf[bytes.size()] = 0;
  return f(CStr::from_bytes_with_nul_unchecked(::std::span<const u8>(buf, bytes.size() + 1)));
}
template <class F>
CstrResult<F> run_with_cstr(core::str s, F&& f) {
  return run_with_cstr(::std::span<const u8>(s.as_ptr(), s.len()), ::std::forward<F>(f));
}
// Paths are byte strings too.
template <class F>
CstrResult<F> run_path_with_cstr(::std::span<const u8> path, F&& f) {
  return run_with_cstr(path, ::std::forward<F>(f));
}

}  // namespace vesk::std::sys::unix::small_c_string
