// parse TYPE TEXT [RADIX]: from_str_radix for the integer types (radix 10 by
// default), FromStr for f32, f64, bool and char. Values come back in the
// probe's notation: decimal integers, float bit patterns in hex, true/false,
// code points in hex.
#include "probe.hpp"
#include "vesk/core/char/mod.hpp"
#include "vesk/core/num/mod.hpp"
#include "vesk/core/str/mod.hpp"

namespace {

using namespace vesk;
using core::str;
using vesk_probe::Fields;
using vesk_probe::Reply;

// Fills the buffer from its end. A u128 has at most 39 digits, so 48 bytes leave room for the
// sign, and the do loop makes zero print as "0".
void decimal(Reply& r, u128 magnitude, bool negative) {
  char buf[48];
  usize i = sizeof buf;
  do {
    buf[--i] = char('0' + unsigned(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) buf[--i] = '-';
  r.field(str::from_utf8_unchecked(buf + i, sizeof buf - i));
}

// Writes exactly `digits` digits with leading zeros, lowest digit last; digits must not exceed the
// 16 bytes of buf.
void hex(Reply& r, u64 v, usize digits) {
  char buf[16];
  for (usize i = digits; i-- > 0; v >>= 4) buf[i] = "0123456789abcdef"[v & 15];
  r.field(str::from_utf8_unchecked(buf, digits));
}

template <class T>
void integer(str text, u32 radix, Reply& r) {
  auto v = core::num::from_str_radix<T>(text, radix);
  if (v.is_err()) return r.err(v.unwrap_err_unchecked());
  T x = v.unwrap_unchecked();
  r.ok();
  // True for signed T only. The magnitude is formed in u128, so even the minimum works: for i8,
  // -128 becomes 2^128 - 128, and subtracting that from 0 gives 128.
  if constexpr (T(-1) < T(0))
    decimal(r, x < 0 ? u128(0) - u128(i128(x)) : u128(x), x < 0);
  else
    decimal(r, u128(x), false);
}

template <class F>
void floating(str text, Reply& r) {
  auto v = core::parse<F>(text);
  if (v.is_err()) return r.err(v.unwrap_err_unchecked());
  r.ok();
  // Prints the bit pattern, not a decimal text, so values that differ only in bits, such as 0.0
  // and -0.0, stay distinct.
  if constexpr (sizeof(F) == 4)
    hex(r, __builtin_bit_cast(u32, v.unwrap_unchecked()), 8);
  else
    hex(r, __builtin_bit_cast(u64, v.unwrap_unchecked()), 16);
}

void parse_cmd(Fields f, Reply& r) {
  if (f.size() != 2 && f.size() != 3) return r.bad("parse TYPE TEXT [RADIX]");
  alloc::String bytes;
  if (!vesk_probe::hex_decode(f[1], bytes)) return r.bad("bad hex");
  if (!vesk_probe::is_utf8(bytes.as_ptr(), bytes.len())) return r.bad("not utf-8");
  str text = bytes.as_str();
  u32 radix = 10;
  if (f.size() == 3) {
    i128 v;
    // Checks only that the value fits u32; judging whether the radix is usable is left to
    // from_str_radix.
    if (!vesk_probe::parse_i128(f[2], v) || v < 0 || v > 0xFFFFFFFF) return r.bad("bad radix");
    radix = u32(v);
  }
  str t = f[0];
// Each use returns on a match, so whatever follows the list deals with non-integer types only.
// That is why a radix can be refused there without looking at the type again.
#define VESK_PROBE_INT(name, T) \
  if (t == str(name)) return integer<T>(text, radix, r);
  VESK_PROBE_INT("i8", i8)
  VESK_PROBE_INT("i16", i16)
  VESK_PROBE_INT("i32", i32)
  VESK_PROBE_INT("i64", i64)
  VESK_PROBE_INT("i128", i128)
  VESK_PROBE_INT("isize", isize)
  VESK_PROBE_INT("u8", u8)
  VESK_PROBE_INT("u16", u16)
  VESK_PROBE_INT("u32", u32)
  VESK_PROBE_INT("u64", u64)
  VESK_PROBE_INT("u128", u128)
  VESK_PROBE_INT("usize", usize)
#undef VESK_PROBE_INT
  if (f.size() == 3) return r.bad("a radix is for integer types only");
  if (t == str("f32")) return floating<f32>(text, r);
  if (t == str("f64")) return floating<f64>(text, r);
  if (t == str("bool")) {
    auto v = core::text::parse_bool(text);
    if (v.is_err()) return r.err(v.unwrap_err_unchecked());
    r.ok();
    return r.field(v.unwrap_unchecked() ? str("true") : str("false"));
  }
  if (t == str("char")) {
    auto v = core::char_::from_str(text);
    if (v.is_err()) return r.err(v.unwrap_err_unchecked());
    r.ok();
    u32 cp = u32(v.unwrap_unchecked());
    // Finds the shortest hex form, at least one digit: U+0000 gives "0" and U+0041 gives "41".
    // Stopping at 8 keeps the shift at 28 or less, below the width of cp.
    usize digits = 1;
    while (digits < 8 && (cp >> (4 * digits)) != 0) ++digits;
    return hex(r, cp, digits);
  }
  r.bad("unknown type");
}

VESK_PROBE_COMMAND("parse", parse_cmd);

}  // namespace
