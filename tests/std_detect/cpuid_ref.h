/* An independent reading of the feature table in plain C over the compiler's
 * <cpuid.h>, for comparing with the library on the machine at hand: fills
 * names[] with the names of the present features, in table order, and
 * returns their count. */
#include <cpuid.h>
#include <string.h>

/* XGETBV with ECX 0 returns XCR0 split over EDX:EAX, hence the shift and OR. The instruction
   faults unless the operating system has turned on OSXSAVE, so the caller tests that bit first. */
static unsigned long long ref_xcr0(void) {
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return ((unsigned long long)hi << 32) | lo;
}

static int ref_features(const char* names[64]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  unsigned max = __get_cpuid_max(0, 0), ext_max = __get_cpuid_max(0x80000000, 0);
  unsigned c1 = 0, d1 = 0, b7 = 0, c7 = 0, d7 = 0, a71 = 0, cext = 0, ad1 = 0;
  char vendor[13] = {0};
  int os_avx = 0, os_avx512 = 0, amd, intel, n = 0;
  /* With no basic leaf to read, the count is 0 and names[] stays untouched. */
  if (max == 0) return 0;
  __cpuid(0, a, b, c, d);
  /* CPUID spells the vendor in the order EBX, EDX, ECX. The thirteenth byte stays zero and ends
     the string for strcmp. */
  memcpy(vendor, &b, 4), memcpy(vendor + 4, &d, 4), memcpy(vendor + 8, &c, 4);
  amd = strcmp(vendor, "AuthenticAMD") == 0 || strcmp(vendor, "HygonGenuine") == 0;
  intel = strcmp(vendor, "GenuineIntel") == 0;
  __cpuid(1, a, b, c1, d1);
  if (max >= 7) {
    __cpuid_count(7, 0, a, b7, c7, d7);
    /* EAX of 7/0 is the highest sub-leaf. If it is 0, a71 keeps its zero and avx512bf16 reads as
       absent. */
    if (a >= 1) __cpuid_count(7, 1, a71, b, c, d);
  }
  if (ext_max >= 0x80000001) __cpuid(0x80000001, a, b, cext, d);
  if ((c1 >> 26 & 1) && (c1 >> 27 & 1)) {
    unsigned long long x = ref_xcr0();
    /* Bits 1 and 2 are SSE and AVX state, bits 5 to 7 the three AVX-512 parts. 0x67 lacks bit 7,
       so it gives os_avx without os_avx512. */
    os_avx = (x & 6) == 6;
    os_avx512 = os_avx && (x & 0xe0) == 0xe0;
  }
  if (os_avx && max >= 0xd) __cpuid_count(0xd, 1, ad1, b, c, d);
/* The words of leaves that were not read are still 0, so their features drop out here without a
   check of their own. */
#define HAS(name, word, bit, ok) \
  if (((word) >> (bit) & 1) && (ok)) names[n++] = name
  /* The comparing test walks both lists in step, so a row out of the library's order shows up as a
     difference. */
  HAS("aes", c1, 25, 1);
  HAS("pclmulqdq", c1, 1, 1);
  HAS("rdrand", c1, 30, 1);
  HAS("rdseed", b7, 18, 1);
  HAS("tsc", d1, 4, 1);
  HAS("mmx", d1, 23, 1);
  HAS("sse", d1, 25, 1);
  HAS("sse2", d1, 26, 1);
  HAS("sse3", c1, 0, 1);
  HAS("ssse3", c1, 9, 1);
  HAS("sse4.1", c1, 19, 1);
  HAS("sse4.2", c1, 20, 1);
  HAS("sse4a", cext, 6, amd);
  HAS("sha", b7, 29, 1);
  HAS("avx", c1, 28, os_avx);
  HAS("avx2", b7, 5, os_avx);
  HAS("avx512f", b7, 16, os_avx512);
  HAS("avx512cd", b7, 28, os_avx512);
  HAS("avx512er", b7, 27, os_avx512);
  HAS("avx512pf", b7, 26, os_avx512);
  HAS("avx512bw", b7, 30, os_avx512);
  HAS("avx512dq", b7, 17, os_avx512);
  HAS("avx512vl", b7, 31, os_avx512);
  HAS("avx512ifma", b7, 21, os_avx512);
  HAS("avx512vbmi", c7, 1, os_avx512);
  HAS("avx512vpopcntdq", c7, 14, os_avx512);
  HAS("avx512vbmi2", c7, 6, os_avx512);
  HAS("avx512gfni", c7, 8, os_avx512);
  HAS("avx512vaes", c7, 9, os_avx512);
  HAS("avx512vpclmulqdq", c7, 10, os_avx512);
  HAS("avx512vnni", c7, 11, os_avx512);
  HAS("avx512bitalg", c7, 12, os_avx512);
  HAS("avx512bf16", a71, 5, os_avx512);
  HAS("avx512vp2intersect", d7, 8, os_avx512);
  HAS("f16c", c1, 29, 1);
  HAS("fma", c1, 12, os_avx);
  /* On Intel the BMI bits count only with the AVX bit and its saved state; other vendors need just
     the bit. */
  HAS("bmi1", b7, 3, !intel || (os_avx && (c1 >> 28 & 1)));
  HAS("bmi2", b7, 8, !intel || (os_avx && (c1 >> 28 & 1)));
  HAS("lzcnt", cext, 5, 1);
  HAS("tbm", cext, 21, amd);
  HAS("popcnt", c1, 23, 1);
  HAS("fxsr", d1, 24, 1);
  HAS("xsave", c1, 26, os_avx);
  HAS("xsaveopt", ad1, 0, os_avx);
  HAS("xsaves", ad1, 3, os_avx);
  HAS("xsavec", ad1, 1, os_avx);
  HAS("cmpxchg16b", c1, 13, 1);
  HAS("adx", b7, 19, 1);
  HAS("rtm", b7, 11, 1);
#undef HAS
  return n;
}
