// A cheap estimate of the decimal exponent of mant * 2^exp.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::core::num::flt2dec::estimator {

// Never above the true decimal exponent k (10^(k-1) <= v < 10^k) and at
// most one below it.
VESK_INLINE i16 estimate_scaling_factor(u64 mant, i16 exp) noexcept {
  u64 m1 = mant - 1;
  i64 nbits = m1 == 0 ? 0 : 64 - i64(__builtin_clzll(m1));
  return i16(((nbits + exp) * 1292913986) >> 32);
}

}  // namespace vesk::core::num::flt2dec::estimator
