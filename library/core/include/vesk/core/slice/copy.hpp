// Short block copies made inline. The C library's memcpy starts every copy
// with a string instruction and its memmove copies an overlapping block that
// moves to higher addresses backwards with one; both are slow to start, and
// dominate copies of a few dozen bytes (a line of text, the pairs of a
// B-tree node). These do such blocks with a handful of loads and stores:
//
//   copy::move_bytes(dst, src, n);   // n <= SHORT_MOVE; ranges may overlap
//   copy::copy_bytes(dst, src, n);   // any n; ranges must not overlap
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::core::slice::copy {

inline constexpr usize SHORT_MOVE = 128;

// Moves n <= SHORT_MOVE bytes with a few overlapping 8- or 16-byte loads,
// all made before the first store, so overlapping ranges are safe as with
// memmove.
VESK_INLINE void move_bytes(void* dst, const void* src, usize n) noexcept {
  struct W16 {
    unsigned char b[16];
  };
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  auto load = [](const unsigned char* p) {
    W16 w;
    __builtin_memcpy(&w, p, 16);
    return w;
  };
  auto store = [](unsigned char* p, const W16& w) { __builtin_memcpy(p, &w, 16); };
  if (n <= 16) {
    if (n >= 8) {
      u64 a, b;
      __builtin_memcpy(&a, s, 8);
      __builtin_memcpy(&b, s + n - 8, 8);
      __builtin_memcpy(d, &a, 8);
      __builtin_memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
      u32 a, b;
      __builtin_memcpy(&a, s, 4);
      __builtin_memcpy(&b, s + n - 4, 4);
      __builtin_memcpy(d, &a, 4);
      __builtin_memcpy(d + n - 4, &b, 4);
    } else if (n >= 2) {
      u16 a, b;
      __builtin_memcpy(&a, s, 2);
      __builtin_memcpy(&b, s + n - 2, 2);
      __builtin_memcpy(d, &a, 2);
      __builtin_memcpy(d + n - 2, &b, 2);
    } else if (n == 1) {
      d[0] = s[0];
    }
  } else if (n <= 32) {
    W16 a = load(s), b = load(s + n - 16);
    store(d, a);
    store(d + n - 16, b);
  } else if (n <= 64) {
    W16 a = load(s), b = load(s + 16), c = load(s + n - 32), e = load(s + n - 16);
    store(d, a);
    store(d + 16, b);
    store(d + n - 32, c);
    store(d + n - 16, e);
  } else if (n <= SHORT_MOVE) {
    W16 a = load(s), b = load(s + 16), c = load(s + 32), e = load(s + 48);
    W16 f = load(s + n - 64), g = load(s + n - 48), h = load(s + n - 32), i = load(s + n - 16);
    store(d, a);
    store(d + 16, b);
    store(d + 32, c);
    store(d + 48, e);
    store(d + n - 64, f);
    store(d + n - 48, g);
    store(d + n - 32, h);
    store(d + n - 16, i);
  } else {
    __builtin_unreachable();
  }
}

// A copy between ranges that do not overlap: short ones inline, longer ones
// by memcpy.
VESK_INLINE void copy_bytes(void* dst, const void* src, usize n) noexcept {
  if (n <= SHORT_MOVE)
    move_bytes(dst, src, n);
  else
    __builtin_memcpy(dst, src, n);
}

}  // namespace vesk::core::slice::copy
