/*
 * Turns CPUID and XGETBV answers, taken only through the callbacks in the source, into one set of
 * feature flags. Each optional leaf is read only after the reported maximum leaf shows that it
 * exists, and a word that was not read stays zero, so its features come out absent. The flags that
 * need no look at the OS state go in first, then those gated by XCR0, and last the vendor's own
 * additions and removals. That last step reads the AVX flag back from the set, so it has to stay
 * behind the XCR0 step.
 */
#include "detect/x86.hpp"

namespace vesk::std_detect::detect::os {
namespace {

using F = Feature;

// The shift binds tighter than the mask, so this is (word >> n) & 1; n must stay below 32.
constexpr bool bit(u32 word, u32 n) noexcept { return word >> n & 1; }

}  // namespace

Initializer detect_features(const CpuSource& src) noexcept {
  Initializer set;
  auto cpuid = [&](u32 leaf, u32 sub) { return src.cpuid(src.ctx, leaf, sub); };

  const CpuidResult leaf0 = cpuid(0, 0);
  const u32 max_basic = leaf0.eax;
  if (max_basic == 0) return set;
  // The vendor: EBX, EDX, ECX.
  char vendor[12];
  // The twelve bytes carry no terminator, which is why vendor_is compares exactly 12 of them.
  __builtin_memcpy(vendor, &leaf0.ebx, 4);
  __builtin_memcpy(vendor + 4, &leaf0.edx, 4);
  __builtin_memcpy(vendor + 8, &leaf0.ecx, 4);
  auto vendor_is = [&](const char* v) { return __builtin_memcmp(vendor, v, 12) == 0; };

  const CpuidResult leaf1 = cpuid(1, 0);
  const u32 ecx1 = leaf1.ecx, edx1 = leaf1.edx;
  CpuidResult leaf7{0, 0, 0, 0};
  u32 eax7_1 = 0;
  if (max_basic >= 7) {
    leaf7 = cpuid(7, 0);
    // Subleaf 0 returns the highest subleaf of leaf 7 in EAX, so subleaf 1 is asked for only when
    // that is at least 1.
    if (leaf7.eax >= 1) eax7_1 = cpuid(7, 1).eax;
  }
  const u32 ebx7 = leaf7.ebx, ecx7 = leaf7.ecx, edx7 = leaf7.edx;
  // Leaf 0x8000_0001 only when the largest extended leaf reaches it (a
  // processor answering 0x8000_0000 alone has nothing there to read).
  const u32 max_extended = cpuid(0x80000000, 0).eax;
  const u32 ecx_ext = max_extended >= 0x80000001 ? cpuid(0x80000001, 0).ecx : 0;

  auto put = [&](F f, bool present) {
    if (present) set.set(f);
  };
  put(F::aes, bit(ecx1, 25));
  put(F::pclmulqdq, bit(ecx1, 1));
  put(F::rdrand, bit(ecx1, 30));
  put(F::rdseed, bit(ebx7, 18));
  put(F::tsc, bit(edx1, 4));
  put(F::mmx, bit(edx1, 23));
  put(F::sse, bit(edx1, 25));
  put(F::sse2, bit(edx1, 26));
  put(F::sse3, bit(ecx1, 0));
  put(F::ssse3, bit(ecx1, 9));
  put(F::sse4_1, bit(ecx1, 19));
  put(F::sse4_2, bit(ecx1, 20));
  put(F::sha, bit(ebx7, 29));
  put(F::f16c, bit(ecx1, 29));
  put(F::bmi1, bit(ebx7, 3));
  put(F::bmi2, bit(ebx7, 8));
  put(F::lzcnt, bit(ecx_ext, 5));
  put(F::popcnt, bit(ecx1, 23));
  put(F::fxsr, bit(edx1, 24));
  put(F::cmpxchg16b, bit(ecx1, 13));
  put(F::adx, bit(ebx7, 19));
  put(F::rtm, bit(ebx7, 11));

  // The vector features count only when the OS saves their registers: XCR0
  // says which state it saves, and XGETBV may run only with XSAVE and OSXSAVE.
  if (bit(ecx1, 26) && bit(ecx1, 27)) {
    const u64 xcr0 = src.xgetbv(src.ctx, 0);
    // Bits 1 and 2 are the XMM and the upper YMM state, and AVX needs both. The xsave flags sit
    // under the same test, so they too stay unset without it.
    if ((xcr0 & 0x6) == 0x6) {
      put(F::avx, bit(ecx1, 28));
      put(F::avx2, bit(ebx7, 5));
      put(F::fma, bit(ecx1, 12));
      put(F::xsave, bit(ecx1, 26));
      if (max_basic >= 0xD) {
        const u32 eax_d1 = cpuid(0xD, 1).eax;
        put(F::xsaveopt, bit(eax_d1, 0));
        put(F::xsaves, bit(eax_d1, 3));
        put(F::xsavec, bit(eax_d1, 1));
      }
      // Bits 5 to 7 are the mask registers, the upper halves of ZMM0 to ZMM15, and ZMM16 to ZMM31.
      if ((xcr0 & 0xE0) == 0xE0) {
        put(F::avx512f, bit(ebx7, 16));
        put(F::avx512cd, bit(ebx7, 28));
        put(F::avx512er, bit(ebx7, 27));
        put(F::avx512pf, bit(ebx7, 26));
        put(F::avx512bw, bit(ebx7, 30));
        put(F::avx512dq, bit(ebx7, 17));
        put(F::avx512vl, bit(ebx7, 31));
        put(F::avx512ifma, bit(ebx7, 21));
        put(F::avx512vbmi, bit(ecx7, 1));
        put(F::avx512vpopcntdq, bit(ecx7, 14));
        put(F::avx512vbmi2, bit(ecx7, 6));
        put(F::avx512gfni, bit(ecx7, 8));
        put(F::avx512vaes, bit(ecx7, 9));
        put(F::avx512vpclmulqdq, bit(ecx7, 10));
        put(F::avx512vnni, bit(ecx7, 11));
        put(F::avx512bitalg, bit(ecx7, 12));
        put(F::avx512bf16, bit(eax7_1, 5));
        put(F::avx512vp2intersect, bit(edx7, 8));
      }
    }
  }

  if (vendor_is("AuthenticAMD") || vendor_is("HygonGenuine")) {
    put(F::sse4a, bit(ecx_ext, 6));
    put(F::tbm, bit(ecx_ext, 21));
  }
  // Some Intel processors without AVX report BMI1 and BMI2 that they lack.
  if (vendor_is("GenuineIntel") && !set.test(F::avx)) {
    set.unset(F::bmi1);
    set.unset(F::bmi2);
  }
  return set;
}

}  // namespace vesk::std_detect::detect::os
