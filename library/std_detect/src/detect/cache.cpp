// The process-wide feature cache and the processor's own CPUID and XGETBV.
#include "detect/x86.hpp"

namespace vesk::std_detect::detect {
namespace cache {

constinit ::std::atomic<u64> CACHE[2] = {0, 0};

}  // namespace cache
namespace {

os::CpuidResult hardware_cpuid(void*, u32 leaf, u32 subleaf) {
  os::CpuidResult r;
  __asm__ volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
  return r;
}

u64 hardware_xgetbv(void*, u32 xcr) {
  u32 lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(xcr));
  return u64(hi) << 32 | lo;
}

}  // namespace

// Racing first calls each detect and store the same words, so relaxed
// stores are enough.
Initializer cache::detect_and_initialize() noexcept {
  const Initializer set = os::detect_features({hardware_cpuid, hardware_xgetbv, nullptr});
  CACHE[0].store(os::cache_word(set, 0), ::std::memory_order_relaxed);
  CACHE[1].store(os::cache_word(set, 1), ::std::memory_order_relaxed);
  return set;
}

}  // namespace vesk::std_detect::detect

namespace vesk::core::fmt {

Result Debug<std_detect::detect::Feature>::fmt(const std_detect::detect::Feature& v, Formatter& f) {
  // The enumerator names: the feature names with '.' as '_'.
  const str name = std_detect::detect::arch::x86::to_str(v);
  char buf[24];
  usize n = 0;
  for (u8 c : name) buf[n++] = c == '.' ? '_' : char(c);
  return f.write_str(str::from_utf8_unchecked(buf, n));
}

}  // namespace vesk::core::fmt
