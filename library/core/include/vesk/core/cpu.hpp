// Run-time CPU checks that the base layer's vector paths choose on.
//
// The full feature detection for programs is the CPU-features layer's. The
// base layer cannot see that layer, so it keeps the questions it needs here.
// The AVX2 answer is exported because the ordered map's node search, which
// is template code compiled into programs, chooses on it too.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::core::cpu {

namespace detail {
// 0 not yet asked, 1 without the feature, 2 with.
VESK_API extern int g_avx2;
extern int g_avx512vbmi;
VESK_API bool detect_avx2() noexcept;
bool detect_avx512vbmi() noexcept;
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

// Whether the CPU has AVX-512 F, BW and VBMI and the OS saves the opmask
// and ZMM state, asked once like have_avx2.
VESK_INLINE bool have_avx512vbmi() noexcept {
  int v = __atomic_load_n(&detail::g_avx512vbmi, __ATOMIC_RELAXED);
  if (VESK_UNLIKELY(v == 0)) {
    v = detail::detect_avx512vbmi() ? 2 : 1;
    __atomic_store_n(&detail::g_avx512vbmi, v, __ATOMIC_RELAXED);
  }
  return v == 2;
}

}  // namespace vesk::core::cpu
