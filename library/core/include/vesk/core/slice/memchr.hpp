// Byte search a word at a time.
#pragma once

#include <span>

#include "vesk/core/option.hpp"

namespace vesk::core::slice::memchr {

// Index of the first / last x in [p, p + n), or None.
VESK_API Option<usize> memchr_aligned(u8 x, const u8* p, usize n) noexcept;
VESK_API Option<usize> memrchr_raw(u8 x, const u8* p, usize n) noexcept;

inline Option<usize> memchr(u8 x, const u8* p, usize n) noexcept {
  // Short spans byte by byte.
  if (n < 16) {
    for (usize i = 0; i < n; ++i)
      if (p[i] == x) return Some(i);
    return None;
  }
  return memchr_aligned(x, p, n);
}
inline Option<usize> memchr(u8 x, ::std::span<const u8> s) noexcept { return memchr(x, s.data(), s.size()); }
inline Option<usize> memrchr(u8 x, const u8* p, usize n) noexcept { return memrchr_raw(x, p, n); }
inline Option<usize> memrchr(u8 x, ::std::span<const u8> s) noexcept { return memrchr_raw(x, s.data(), s.size()); }

}  // namespace vesk::core::slice::memchr
