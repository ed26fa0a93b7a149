// Feature detection over any source of CPUID and XGETBV answers: the
// processor's own (cache.cpp) or a table that a test makes up.
#pragma once

#include "vesk/std_detect/detect/mod.hpp"

namespace vesk::std_detect::detect::os {

struct CpuidResult {
  u32 eax, ebx, ecx, edx;
};

struct CpuSource {
  CpuidResult (*cpuid)(void* ctx, u32 leaf, u32 subleaf);
  u64 (*xgetbv)(void* ctx, u32 xcr);
  void* ctx;
};

// The feature set the answers of src describe.
Initializer detect_features(const CpuSource& src) noexcept;

// The two cache words of a set (both with their initialised bit).
constexpr u64 cache_word(Initializer set, usize word) noexcept {
  return word == 0 ? (set.bits() & (cache::INITIALIZED - 1)) | cache::INITIALIZED
                   : (set.bits() >> 63) | cache::INITIALIZED;
}

}  // namespace vesk::std_detect::detect::os
