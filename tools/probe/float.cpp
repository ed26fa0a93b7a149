// fmt argument types f32 and f64: the value is the bit pattern in hex (8 or
// 16 digits).
#include "probe.hpp"

namespace {

using vesk::u32;
using vesk::u64;
using vesk::u8;
using vesk::usize;
using vesk_probe::FmtSlot;
using vesk_probe::str;

// Accepts exactly `digits` hex digits in either case and writes out only on success. Callers ask
// for 8 or 16, so the shifts never push a digit out of v.
bool bits_of(str value, usize digits, u64& out) {
  if (value.len() != digits) return false;
  u64 v = 0;
  for (u8 c : value) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    v = v << 4 | u64(d);
  }
  out = v;
  return true;
}

bool f32_arg(str value, FmtSlot& slot) {
  u64 b;
  if (!bits_of(value, 8, b)) return false;
  // Reinterprets the bits instead of converting the number: 3f800000 becomes 1.0f and 80000000
  // becomes -0.0f.
  slot.set(__builtin_bit_cast(float, u32(b)));
  return true;
}
bool f64_arg(str value, FmtSlot& slot) {
  u64 b;
  if (!bits_of(value, 16, b)) return false;
  slot.set(__builtin_bit_cast(double, b));
  return true;
}

VESK_PROBE_FMT_TYPE("f32", f32_arg);
VESK_PROBE_FMT_TYPE("f64", f64_arg);

}  // namespace
