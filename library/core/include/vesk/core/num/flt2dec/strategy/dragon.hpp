// The exact digit generator (after Steele and White's Dragon4): big-integer
// arithmetic, always right, used when the fast method cannot decide.
#pragma once

#include "vesk/core/num/bignum.hpp"
#include "vesk/core/num/flt2dec/mod.hpp"

namespace vesk::core::num::flt2dec::strategy::dragon {

// x * 10^n, n < 512.
VESK_API bignum::Big32x40& mul_pow10(bignum::Big32x40& x, usize n);

VESK_API Digits format_shortest(const Decoded& d, u8* buf, usize buf_len);
VESK_API Digits format_exact(const Decoded& d, u8* buf, usize buf_len, i16 limit);

}  // namespace vesk::core::num::flt2dec::strategy::dragon
