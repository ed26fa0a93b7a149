// Run-time CPU checks that the base layer's vector paths choose on.
//
// Internal to the library (the functions are not exported); the full feature
// detection for programs is the CPU-features layer's. The base layer cannot
// see that layer, so it keeps the one question it needs here.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::core::cpu {

namespace detail {
// 0 not yet asked, 1 without AVX2, 2 with.
extern int g_avx2;
bool detect_avx2() noexcept;
}  // namespace detail

// Whether the CPU has AVX2 and the OS saves the YMM state. The first call
// asks cpuid and xgetbv; later calls read the cached answer.
VESK_INLINE bool have_avx2() noexcept {
  int v = __atomic_load_n(&detail::g_avx2, __ATOMIC_RELAXED);
  if (VESK_UNLIKELY(v == 0)) {
    v = detail::detect_avx2() ? 2 : 1;
    __atomic_store_n(&detail::g_avx2, v, __ATOMIC_RELAXED);
  }
  return v == 2;
}

}  // namespace vesk::core::cpu
