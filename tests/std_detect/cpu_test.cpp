// Feature detection on this machine: exactly against a separate reading of
// CPUID in C, one-sidedly against the kernel's flags in /proc/cpuinfo (a
// kernel may hide flags); the feature list; the cache under racing first
// queries.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.hpp"
#include "std/sync_threads.hpp"
#include "vesk/std_detect/detect/mod.hpp"

extern "C" {
#include "std_detect/cpuid_ref.h"
}

using namespace vesk;
using core::str;
namespace detect = vesk::std_detect::detect;
using detect::Feature;

namespace {

// The kernel's name of each feature, where it has one of its own.
const char* kernel_name(str n) {
  struct Pair {
    const char* ours;
    const char* kernel;
  };
  static const Pair renamed[] = {
      {"sse3", "pni"},
      {"sse4.1", "sse4_1"},
      {"sse4.2", "sse4_2"},
      {"sha", "sha_ni"},
      {"lzcnt", "abm"},
      {"cmpxchg16b", "cx16"},
      {"avx512vpopcntdq", "avx512_vpopcntdq"},
      {"avx512vbmi2", "avx512_vbmi2"},
      {"avx512gfni", "gfni"},
      {"avx512vaes", "vaes"},
      {"avx512vpclmulqdq", "vpclmulqdq"},
      {"avx512vnni", "avx512_vnni"},
      {"avx512bitalg", "avx512_bitalg"},
      {"avx512bf16", "avx512_bf16"},
      {"avx512vp2intersect", "avx512_vp2intersect"},
  };
  for (const Pair& p : renamed)
    if (n == str::from_c_unchecked(p.ours)) return p.kernel;
  return nullptr;
}

// The value of the first line that starts with `key` in /proc/cpuinfo, with
// a space at both ends.
bool cpuinfo_line(const char* key, char* out, usize cap) {
  FILE* f = fopen("/proc/cpuinfo", "r");
  if (!f) return false;
  static char line[8192];
  bool found = false;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, key, strlen(key)) != 0) continue;
    const char* colon = strchr(line, ':');
    if (!colon) break;
    snprintf(out, cap, "%s ", colon + 1);
    char* nl = strchr(out, '\n');
    if (nl) *nl = ' ';
    found = true;
    break;
  }
  fclose(f);
  return found;
}

bool has_flag(const char* flags, const char* name) {
  char needle[64];
  snprintf(needle, sizeof needle, " %s ", name);
  return strstr(flags, needle) != nullptr;
}

constexpr u32 N = detect::arch::x86::FEATURE_COUNT;

// The features of the separate CPUID reading, by feature number.
void reference_set(bool out[N]) {
  const char* names[64];
  const int n = ref_features(names);
  for (u32 f = 0; f < N; ++f) {
    out[f] = false;
    for (int i = 0; i < n; ++i)
      if (detect::arch::x86::to_str(Feature(f)) == str::from_c_unchecked(names[i])) out[f] = true;
  }
}

// Compares what the library detects with the kernel's flag line (and
// vendor line), both with a space at each end. The comparison is one-sided:
// a flag the kernel lists must be detected, but a kernel may leave out a
// flag that CPUID reports (a hypervisor's kernel often hides some, such as
// rdseed, sse4a or abm on AMD EPYC guests), so a feature the library
// detects and the kernel does not list is accepted when the separate CPUID
// reading reports it too. Returns the number of disagreements, the first
// described in `first`; `hidden` counts the accepted ones.
int compare_with_kernel(const char* flags, const char* vendor, const bool library[N], const bool reference[N],
                        char* first, usize cap, int* hidden) {
  // The kernel lists gfni, vaes and vpclmulqdq without AVX-512; the library
  // names them as AVX-512 features.
  const bool avx512 = has_flag(flags, "avx512f");
  // The kernel keeps BMI1 and BMI2 on an Intel processor without AVX.
  const bool intel_without_avx = has_flag(vendor, "GenuineIntel") && !has_flag(flags, "avx");
  int faults = 0;
  *hidden = 0;
  for (u32 f = 0; f < N; ++f) {
    const str name = detect::arch::x86::to_str(Feature(f));
    const char* k = kernel_name(name);
    char own[32];
    if (!k) {
      snprintf(own, sizeof own, "%.*s", int(name.len()), name.data());
      k = own;
    }
    bool listed = has_flag(flags, k);
    if (name == str("avx512gfni") || name == str("avx512vaes") || name == str("avx512vpclmulqdq"))
      listed = listed && avx512;
    if (name == str("bmi1") || name == str("bmi2")) listed = listed && !intel_without_avx;
    if (library[f] == listed) continue;
    if (library[f] && reference[f]) {
      ++*hidden;
      continue;
    }
    if (faults++ == 0)
      snprintf(first, cap, "%.*s: library %d, kernel flag %s %d, CPUID %d", int(name.len()), name.data(), library[f],
               k, listed, reference[f]);
  }
  return faults;
}

}  // namespace

VESK_TEST(feature_list) {
  usize n = 0;
  auto it = detect::features();
  str first, last;
  for (auto s = it.next(); s.is_some(); s = it.next()) {
    const detect::FeatureState st = s.unwrap_unchecked();
    if (n == 0) first = st.name;
    last = st.name;
    CHECK(st.name == detect::arch::x86::to_str(Feature(n)));
    CHECK_EQ(st.present, detect::is_x86_feature_detected(Feature(n)));
    ++n;
  }
  CHECK_EQ(n, usize(49));
  CHECK(first == str("aes"));
  CHECK(last == str("rtm"));
  usize m = 0;
  for (auto [name, present] : detect::features()) {
    CHECK(name == detect::arch::x86::to_str(Feature(m)));
    ++m;
  }
  CHECK_EQ(m, usize(49));
  // Every x86-64 processor has SSE2; the names resolve at compile time.
  CHECK(VESK_IS_X86_FEATURE_DETECTED("sse2"));
  CHECK_EQ(VESK_IS_X86_FEATURE_DETECTED("sse4.1"), detect::is_x86_feature_detected(Feature::sse4_1));
  static_assert(detect::arch::x86::feature_named("avx512vp2intersect") == Feature::avx512vp2intersect);
  // Debug forms.
  namespace fmt = vesk::core::fmt;
  CHECK_EQ(vesk_test::to_text<fmt::Debug>(Feature::sse4_1), str("sse4_1"));
  CHECK_EQ(vesk_test::to_text<fmt::Debug>(Feature::avx512vp2intersect), str("avx512vp2intersect"));
  CHECK_EQ(vesk_test::to_text<fmt::Debug>(detect::Initializer(0x41)), str("Initializer(65)"));
}

// Exact on every machine: both read the same CPUID and XCR0 (under valgrind,
// valgrind's own processor, which both see alike).
VESK_TEST(matches_a_separate_cpuid_reading) {
  const char* names[64];
  const int n = ref_features(names);
  int k = 0;
  for (auto [name, present] : detect::features()) {
    if (!present) continue;
    if (k >= n || name != str::from_c_unchecked(names[k])) {
      vesk_test::fail(__FILE__, __LINE__, "the library reports a feature the reference does not", name.data());
      return;
    }
    ++k;
  }
  if (k != n) vesk_test::fail(__FILE__, __LINE__, "the reference reports a feature the library does not", names[k]);
}

// Depends on the machine: the kernel's flags of whatever processor this
// runs on. On a machine whose kernel hides flags the case passes when CPUID
// itself reports the features (and says how many were hidden).
VESK_TEST(matches_proc_cpuinfo) {
  // Valgrind answers CPUID for a processor of its own making, which the
  // kernel's flags do not describe.
  if (sync_test::under_valgrind()) {
    printf("under valgrind: CPUID is valgrind's, not compared with the kernel's flags\n");
    return;
  }
  static char flags[8192], vendor[64];
  if (!cpuinfo_line("flags", flags + 1, sizeof flags - 1) || !cpuinfo_line("vendor_id", vendor + 1, sizeof vendor - 1)) {
    printf("no /proc/cpuinfo flags: nothing to compare\n");
    return;
  }
  flags[0] = vendor[0] = ' ';
  bool library[N], reference[N];
  for (u32 f = 0; f < N; ++f) library[f] = detect::is_x86_feature_detected(Feature(f));
  reference_set(reference);
  char first[160] = "";
  int hidden = 0;
  if (compare_with_kernel(flags, vendor, library, reference, first, sizeof first, &hidden) != 0)
    vesk_test::fail(__FILE__, __LINE__, "differs from /proc/cpuinfo", first);
  if (hidden > 0) printf("%d feature(s) reported by CPUID and hidden by the kernel\n", hidden);
}

// The comparison itself on fixed lines, so that it is checked on every
// machine: an AMD guest whose kernel hides sse4a and abm (lzcnt) while CPUID
// reports both passes; a feature that neither the kernel nor CPUID shows,
// and a kernel flag the library misses, fail.
VESK_TEST(kernel_comparison_is_one_sided) {
  const char* flags = " fpu tsc mmx fxsr sse sse2 pni ssse3 cx16 sse4_1 sse4_2 popcnt ";
  const char* vendor = " AuthenticAMD ";
  bool library[N] = {}, reference[N] = {};
  for (const char* on : {"tsc", "mmx", "fxsr", "sse", "sse2", "sse3", "ssse3", "cmpxchg16b", "sse4.1", "sse4.2",
                         "popcnt", "sse4a", "lzcnt"}) {
    for (u32 f = 0; f < N; ++f)
      if (detect::arch::x86::to_str(Feature(f)) == str::from_c_unchecked(on)) library[f] = reference[f] = true;
  }
  const u32 sse4a = u32(Feature::sse4a), popcnt = u32(Feature::popcnt);
  char first[160] = "";
  int hidden = -1;
  CHECK_EQ(compare_with_kernel(flags, vendor, library, reference, first, sizeof first, &hidden), 0);
  CHECK_EQ(hidden, 2);
  // Hidden by the kernel and absent from CPUID too: the library is wrong.
  reference[sse4a] = false;
  CHECK_EQ(compare_with_kernel(flags, vendor, library, reference, first, sizeof first, &hidden), 1);
  CHECK_EQ(str::from_c_unchecked(first), str("sse4a: library 1, kernel flag sse4a 0, CPUID 0"));
  reference[sse4a] = true;
  // A flag the kernel lists must be detected, whatever CPUID says.
  library[popcnt] = reference[popcnt] = false;
  CHECK_EQ(compare_with_kernel(flags, vendor, library, reference, first, sizeof first, &hidden), 1);
  CHECK_EQ(str::from_c_unchecked(first), str("popcnt: library 0, kernel flag popcnt 1, CPUID 0"));
}

// Under ctest every case has a process of its own and the cache starts
// empty; run with the other cases in one process (the binary without
// arguments), an earlier case has filled it, so it is emptied first. No
// other thread runs here, so the reset races with nothing.
VESK_TEST(racing_first_queries_agree) {
  detect::cache::CACHE[0].store(0);
  detect::cache::CACHE[1].store(0);
  static u64 seen[8];
  static ::std::atomic<int> ready{0};
  sync_test::run_threads(8, [](int i) {
    // Start together, so that first queries race.
    ready.fetch_add(1);
    while (ready.load() < 8) {}
    u64 bits = 0;
    for (u32 f = 0; f < detect::arch::x86::FEATURE_COUNT; ++f)
      if (detect::is_x86_feature_detected(Feature(f))) bits |= u64(1) << f;
    seen[i] = bits;
  });
  const u64 w0 = detect::cache::CACHE[0].load(), w1 = detect::cache::CACHE[1].load();
  CHECK(w0 >> 63 == 1);
  CHECK_EQ(w1, detect::cache::INITIALIZED);
  const u64 bits = w0 & ~detect::cache::INITIALIZED;
  for (u64 v : seen) CHECK_EQ(v, bits);
  CHECK_EQ(detect::cache::detect_and_initialize().bits(), bits);
}
