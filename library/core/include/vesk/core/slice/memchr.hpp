// Byte search: the first or last occurrence of one byte in a span.
//
// Spans shorter than 16 bytes are searched byte by byte inline; longer ones
// go to the vector search (SSE2 always, AVX2 when the CPU has it). The
// word-at-a-time scan stays as the portable path and as the reference that
// the tests compare the vector search against.
#pragma once

#include <span>

#include "vesk/core/option.hpp"

namespace vesk::core::slice::memchr {

// Index of the first / last x in [p, p + n), or None; n >= 16.
VESK_API Option<usize> memchr_long(u8 x, const u8* p, usize n) noexcept;
VESK_API Option<usize> memrchr_long(u8 x, const u8* p, usize n) noexcept;

// The word-at-a-time scans (two 8-byte words per step), any n.
VESK_API Option<usize> memchr_portable(u8 x, const u8* p, usize n) noexcept;
VESK_API Option<usize> memrchr_portable(u8 x, const u8* p, usize n) noexcept;

// Each vector path on its own, for the tests: SSE2 for n >= 16, AVX2 for
// n >= 32 on a CPU that has it.
namespace detail {
VESK_API Option<usize> memchr_sse2(u8 x, const u8* p, usize n) noexcept;
VESK_API Option<usize> memrchr_sse2(u8 x, const u8* p, usize n) noexcept;
VESK_API Option<usize> memchr_avx2(u8 x, const u8* p, usize n) noexcept;
VESK_API Option<usize> memrchr_avx2(u8 x, const u8* p, usize n) noexcept;
}  // namespace detail

inline Option<usize> memchr(u8 x, const u8* p, usize n) noexcept {
  if (n < 16) {
    for (usize i = 0; i < n; ++i)
      if (p[i] == x) return Some(i);
    return None;
  }
  return memchr_long(x, p, n);
}
inline Option<usize> memrchr(u8 x, const u8* p, usize n) noexcept {
  if (n < 16) {
    for (usize i = n; i > 0; --i)
      if (p[i - 1] == x) return Some(i - 1);
    return None;
  }
  return memrchr_long(x, p, n);
}
inline Option<usize> memchr(u8 x, ::std::span<const u8> s) noexcept { return memchr(x, s.data(), s.size()); }
inline Option<usize> memrchr(u8 x, ::std::span<const u8> s) noexcept { return memrchr(x, s.data(), s.size()); }

}  // namespace vesk::core::slice::memchr
