// Handing byte strings (paths, environment keys, host names) to the C library
// as NUL-terminated strings: on the stack below 384 bytes, on the heap above.
#pragma once

#include <emmintrin.h>

#include <span>

#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::sys::unix::small_c_string {

using core::ffi::CStr;

inline constexpr usize MAX_STACK_ALLOCATION = 384;

// The error of a byte string with a zero byte in it.
inline io::Error nul_error() noexcept { return io::Error::from_static_message(&io::error::messages::NUL_IN_FILE_NAME); }

// Copies n bytes from src to dst in one pass and tells whether they hold a
// zero byte (the check a C string of the copy would fail). Blocks of 16, 8
// or 4 bytes, the last one overlapping the one before it.
VESK_INLINE bool copy_has_nul(u8* dst, const u8* src, usize n) noexcept {
  if (n >= 16) {
    const __m128i zero = _mm_setzero_si128();
    unsigned found = 0;
    usize i = 0;
    for (; i + 16 <= n; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
      found |= unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    }
    if (i < n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), v);
      found |= unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    }
    return found != 0;
  }
  auto zero_in = [](u64 w, u64 lo) { return ((w - lo) & ~w & (lo << 7)) != 0; };
  if (n >= 8) {
    u64 a, b;
    __builtin_memcpy(&a, src, 8);
    __builtin_memcpy(&b, src + n - 8, 8);
    __builtin_memcpy(dst, &a, 8);
    __builtin_memcpy(dst + n - 8, &b, 8);
    return zero_in(a, 0x0101010101010101ull) || zero_in(b, 0x0101010101010101ull);
  }
  if (n >= 4) {
    u32 a, b;
    __builtin_memcpy(&a, src, 4);
    __builtin_memcpy(&b, src + n - 4, 4);
    __builtin_memcpy(dst, &a, 4);
    __builtin_memcpy(dst + n - 4, &b, 4);
    return zero_in(a, 0x01010101u) || zero_in(b, 0x01010101u);
  }
  bool found = false;
  for (usize i = 0; i < n; ++i) {
    dst[i] = src[i];
    found |= src[i] == 0;
  }
  return found;
}

template <class F>
using CstrResult = ::std::invoke_result_t<F&, const CStr&>;

template <class F>
[[gnu::noinline]] CstrResult<F> run_with_cstr_allocating(::std::span<const u8> bytes, F& f) {
  core::Result<::vesk::alloc::CString, ::vesk::alloc::NulError> c = ::vesk::alloc::CString::new_(bytes);
  if (c.is_err()) return core::Err(nul_error());  // the error and its copy are freed here
  return f(c.unwrap_unchecked().as_c_str());
}

// Runs f with a NUL-terminated copy of bytes and returns what f returns
// (an io::Result). A zero byte inside the bytes fails without running f.
template <class F>
VESK_INLINE CstrResult<F> run_with_cstr(::std::span<const u8> bytes, F&& f) {
  if (bytes.size() >= MAX_STACK_ALLOCATION) return run_with_cstr_allocating(bytes, f);
  alignas(16) u8 buf[MAX_STACK_ALLOCATION];
  if (VESK_UNLIKELY(copy_has_nul(buf, bytes.data(), bytes.size()))) return core::Err(nul_error());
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
