// cpuid and xgetbv behind the base layer's vector paths.
#include "vesk/core/cpu.hpp"

#include <cpuid.h>

namespace vesk::core::cpu::detail {

int g_avx2;
int g_avx512vbmi;

bool detect_avx2() noexcept {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // AVX needs the OS to save the YMM registers: OSXSAVE, then XCR0's SSE and AVX bits.
  const bool osxsave = c & (1u << 27), avx = c & (1u << 28);
  if (!osxsave || !avx) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return b & (1u << 5);
}

bool detect_avx512vbmi() noexcept {
  if (!detect_avx2()) return false;
  // XCR0: SSE, AVX, the opmask registers and both halves of the ZMM state.
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0xE6) != 0xE6) return false;
  unsigned a, b, c, d;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 16)) && (b & (1u << 30)) && (c & (1u << 1));
}

}  // namespace vesk::core::cpu::detail
