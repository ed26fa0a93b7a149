// Run-time detection of x86-64 processor features.
//
//   if (VESK_IS_X86_FEATURE_DETECTED("avx2")) { ... }      // name checked at compile time
//   if (detect::is_x86_feature_detected(Feature::avx2)) { ... }
//   for (auto [name, present] : detect::features()) { ... }
//
// The first query runs CPUID (and XGETBV, for the features whose registers
// the operating system must save) and caches the answer in two words; every
// later query is one relaxed load and a bit test.
#pragma once

#include <atomic>

#include "vesk/core/base.hpp"
#include "vesk/core/fmt/builders.hpp"
#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/option.hpp"
#include "vesk/core/str/str.hpp"

namespace vesk::std_detect::detect {

namespace arch::x86 {

// In index order; the names of to_str are those of the language's feature test.
enum class Feature : u8 {
  aes, pclmulqdq, rdrand, rdseed, tsc, mmx, sse, sse2, sse3, ssse3, sse4_1, sse4_2, sse4a, sha,
  avx, avx2, avx512f, avx512cd, avx512er, avx512pf, avx512bw, avx512dq, avx512vl, avx512ifma,
  avx512vbmi, avx512vpopcntdq, avx512vbmi2, avx512gfni, avx512vaes, avx512vpclmulqdq, avx512vnni,
  avx512bitalg, avx512bf16, avx512vp2intersect, f16c, fma, bmi1, bmi2, lzcnt, tbm, popcnt, fxsr,
  xsave, xsaveopt, xsaves, xsavec, cmpxchg16b, adx, rtm,
  _last,
};
inline constexpr u32 FEATURE_COUNT = u32(Feature::_last);  // 49

namespace detail {
inline constexpr core::str NAMES[FEATURE_COUNT] = {
    "aes", "pclmulqdq", "rdrand", "rdseed", "tsc", "mmx", "sse", "sse2", "sse3", "ssse3", "sse4.1", "sse4.2",
    "sse4a", "sha", "avx", "avx2", "avx512f", "avx512cd", "avx512er", "avx512pf", "avx512bw", "avx512dq",
    "avx512vl", "avx512ifma", "avx512vbmi", "avx512vpopcntdq", "avx512vbmi2", "avx512gfni", "avx512vaes",
    "avx512vpclmulqdq", "avx512vnni", "avx512bitalg", "avx512bf16", "avx512vp2intersect", "f16c", "fma", "bmi1",
    "bmi2", "lzcnt", "tbm", "popcnt", "fxsr", "xsave", "xsaveopt", "xsaves", "xsavec", "cmpxchg16b", "adx", "rtm",
};
void unknown_feature_name();  // never defined
}  // namespace detail

// The feature's name ("sse4.1", "avx512vp2intersect", ...).
constexpr core::str to_str(Feature f) noexcept { return detail::NAMES[u32(f)]; }

// The feature of a name, for the compile-time checked macro below.
consteval Feature feature_named(const char* name) {
  for (u32 i = 0; i < FEATURE_COUNT; ++i) {
    core::str n = detail::NAMES[i];
    usize k = 0;
    while (k < n.len() && name[k] == n.data()[k]) ++k;
    if (k == n.len() && name[k] == 0) return Feature(i);
  }
  detail::unknown_feature_name();  // not constant: a call with an unknown name does not compile
  return Feature::_last;
}

}  // namespace arch::x86

using arch::x86::Feature;

}  // namespace vesk::std_detect::detect

// A feature's Debug form is its enumerator's name ("sse4_1", "avx512f").
template <>
struct vesk::core::fmt::Debug<vesk::std_detect::detect::Feature> {
  VESK_API static Result fmt(const vesk::std_detect::detect::Feature& v, Formatter& f);
};

namespace vesk::std_detect::detect {

// A detected feature set: bit n is feature n.
class Initializer {
 public:
  constexpr Initializer() noexcept = default;
  constexpr explicit Initializer(u64 bits) noexcept : bits_(bits) {}
  constexpr bool test(u32 bit) const noexcept { return bit < 64 && (bits_ >> bit & 1); }
  constexpr void set(u32 bit) noexcept { bits_ |= u64(1) << bit; }
  constexpr void unset(u32 bit) noexcept { bits_ &= ~(u64(1) << bit); }
  constexpr bool test(Feature f) const noexcept { return test(u32(f)); }
  constexpr void set(Feature f) noexcept { set(u32(f)); }
  constexpr void unset(Feature f) noexcept { unset(u32(f)); }
  constexpr u64 bits() const noexcept { return bits_; }
  friend constexpr bool operator==(Initializer a, Initializer b) noexcept { return a.bits_ == b.bits_; }
  // "Initializer(BITS)"
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return f.debug_tuple("Initializer").field(bits_).finish(); }

 private:
  u64 bits_ = 0;
};

namespace cache {

// Word 0: bits 0-62 of the set; word 1: bits 63 and up. Bit 63 of each marks
// it initialised, so an initialised word is never 0.
extern VESK_API ::std::atomic<u64> CACHE[2];
inline constexpr u64 INITIALIZED = u64(1) << 63;

// Detects the features, stores them in CACHE and returns them.
VESK_API Initializer detect_and_initialize() noexcept;

// Whether feature `bit` is present, detecting on the first call.
VESK_INLINE bool test(u32 bit) noexcept {
  const bool low = bit < 63;
  const u64 word = CACHE[low ? 0 : 1].load(::std::memory_order_relaxed);
  if (VESK_UNLIKELY(word == 0)) return detect_and_initialize().test(bit);
  return word >> (low ? bit : bit - 63) & 1;
}

}  // namespace cache

VESK_INLINE bool is_x86_feature_detected(Feature f) noexcept { return cache::test(u32(f)); }

// One feature and whether it is present.
struct FeatureState {
  core::str name;
  bool present;
};

// The features in index order, each with whether it is present: 49 items.
class Features {
 public:
  core::Option<FeatureState> next() noexcept {
    if (i_ == arch::x86::FEATURE_COUNT) return core::None;
    const Feature f = Feature(i_++);
    return core::Some(FeatureState{arch::x86::to_str(f), is_x86_feature_detected(f)});
  }
  // For range-for.
  struct End {};
  struct Iter {
    u32 i;
    FeatureState operator*() const noexcept {
      return {arch::x86::to_str(Feature(i)), is_x86_feature_detected(Feature(i))};
    }
    Iter& operator++() noexcept {
      ++i;
      return *this;
    }
    bool operator!=(End) const noexcept { return i != arch::x86::FEATURE_COUNT; }
  };
  Iter begin() const noexcept { return Iter{i_}; }
  End end() const noexcept { return {}; }

 private:
  u32 i_ = 0;
};
inline Features features() noexcept { return Features(); }

}  // namespace vesk::std_detect::detect

// Whether the processor (and, where it matters, the operating system)
// supports the named feature: VESK_IS_X86_FEATURE_DETECTED("sse4.2").
#define VESK_IS_X86_FEATURE_DETECTED(name)                  \
  (::vesk::std_detect::detect::is_x86_feature_detected(     \
      ::std::integral_constant<::vesk::std_detect::detect::Feature, \
                               ::vesk::std_detect::detect::arch::x86::feature_named(name)>::value))
