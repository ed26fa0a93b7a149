// A line-oriented driver of the float printer and the number parsers for the
// differential scripts in this directory. One request per line, one answer
// per line:
//   s64 BITS / s32 BITS       shortest digits: "DIGITS EXP" (0.DIGITS * 10^EXP)
//                             or "nan", "inf", "zero"; also checks that the fast
//                             and the exact generator agree ("mismatch ..." if not)
//   f64 BITS N / f32 BITS N   exact decimal layout with N fraction digits
//   e64 BITS N / e32 BITS N   exact exponent layout with N + 1 significant digits
//   d64 BITS / d32 BITS       shortest decimal layout (no minimum fraction)
//   x64 BITS / x32 BITS       shortest exponent layout
//   p64 HEXTEXT / p32 HEXTEXT parse: bit pattern in hex, or "err TEXT"
//   int TYPE RADIX HEXTEXT    parse an integer: decimal value or "err KIND"
// Bit patterns are hexadecimal; HEXTEXT is the text in hex ("-" for empty).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vesk/core/num/flt2dec/strategy/dragon.hpp"
#include "vesk/core/num/flt2dec/strategy/grisu.hpp"
#include "vesk/core/num/flt2dec/strategy/schubfach.hpp"
#include "vesk/core/num/mod.hpp"

using namespace vesk;
namespace flt2dec = vesk::core::num::flt2dec;
namespace grisu = vesk::core::num::flt2dec::strategy::grisu;
namespace dragon = vesk::core::num::flt2dec::strategy::dragon;
using vesk::core::num::fmt::Formatted;
using vesk::core::num::fmt::Part;

namespace {

char out[1 << 17];
usize out_len;

void put(const char* s, usize n) {
  if (out_len + n < sizeof out) {
    memcpy(out + out_len, s, n);
    out_len += n;
  }
}
void puts_(const char* s) { put(s, strlen(s)); }

void render(const Formatted& f) {
  put(f.sign.data(), f.sign.len());
  for (const Part& p : f.parts) {
    switch (p.kind) {
      case Part::Kind::Zero:
        for (usize i = 0; i < p.zeros; ++i) put("0", 1);
        break;
      case Part::Kind::Num: {
        char b[8];
        int n = snprintf(b, sizeof b, "%u", unsigned(p.num));
        put(b, usize(n));
        break;
      }
      case Part::Kind::Copy: put(reinterpret_cast<const char*>(p.bytes), p.bytes_len); break;
    }
  }
}

bool unhex(const char* h, u8* buf, usize* len) {
  if (strcmp(h, "-") == 0) {
    *len = 0;
    return true;
  }
  usize n = strlen(h);
  if (n % 2) return false;
  for (usize i = 0; i < n / 2; ++i) {
    unsigned v;
    if (sscanf(h + 2 * i, "%2x", &v) != 1) return false;
    buf[i] = u8(v);
  }
  *len = n / 2;
  return true;
}

template <class F>
F from_hex_bits(const char* h) {
  u64 b = strtoull(h, nullptr, 16);
  if constexpr (sizeof(F) == 4)
    return __builtin_bit_cast(F, u32(b));
  else
    return __builtin_bit_cast(F, b);
}

template <class F>
void shortest_digits(F v) {
  auto [neg, full] = flt2dec::decoder::decode(v);
  (void)neg;
  switch (full.kind) {
    case flt2dec::FullDecoded::Kind::Nan: puts_("nan"); return;
    case flt2dec::FullDecoded::Kind::Infinite: puts_("inf"); return;
    case flt2dec::FullDecoded::Kind::Zero: puts_("zero"); return;
    default: break;
  }
  u8 a[17], b[17];
  flt2dec::Digits dg = grisu::format_shortest(full.finite, a, 17);
  flt2dec::Digits dd = dragon::format_shortest(full.finite, b, 17);
  u8 c[17];
  flt2dec::Digits ds = flt2dec::strategy::schubfach::format_shortest(v, c);
  if (dg.len != dd.len || dg.exp != dd.exp || memcmp(a, b, dg.len) != 0 || ds.len != dd.len || ds.exp != dd.exp ||
      memcmp(c, b, ds.len) != 0) {
    puts_("mismatch ");
  }
  put(reinterpret_cast<const char*>(a), dg.len);
  char e[16];
  int n = snprintf(e, sizeof e, " %d", int(dg.exp));
  put(e, usize(n));
  // The exact generator must agree with itself at a few lengths.
  for (usize len : {usize(1), usize(3), usize(9), usize(17), usize(40)}) {
    u8 x[64], y[64];
    flt2dec::Digits ex = grisu::format_exact(full.finite, x, len, INT16_MIN);
    flt2dec::Digits ey = dragon::format_exact(full.finite, y, len, INT16_MIN);
    if (ex.len != ey.len || ex.exp != ey.exp || memcmp(x, y, ex.len) != 0) puts_(" exact-mismatch");
  }
}

u8 digit_buf[1024];
Part parts[8];

template <class F>
void handle_float(char kind, const char* bits, const char* arg) {
  F v = from_hex_bits<F>(bits);
  Formatted f;
  switch (kind) {
    case 's': shortest_digits(v); return;
    case 'f':
      f = flt2dec::exact_decimal_parts(v, flt2dec::Sign::Minus, usize(strtoull(arg, nullptr, 10)), digit_buf,
                                       sizeof digit_buf, parts, 4);
      break;
    case 'e':
      f = flt2dec::exact_exponent_parts(v, flt2dec::Sign::Minus, usize(strtoull(arg, nullptr, 10)) + 1, false,
                                        digit_buf, sizeof digit_buf, parts, 6);
      break;
    case 'd': f = flt2dec::shortest_decimal_parts(v, flt2dec::Sign::Minus, 0, digit_buf, 17, parts, 4); break;
    case 'x':
      f = flt2dec::shortest_exponent_parts(v, flt2dec::Sign::Minus, 0, 0, false, digit_buf, 17, parts, 6);
      break;
    default: puts_("bad"); return;
  }
  render(f);
}

u8 text[1 << 16];

template <class F>
void handle_parse(const u8* s, usize n) {
  auto r = core::num::dec2flt::dec2flt<F>(core::str::from_utf8_unchecked(s, n));
  if (r.is_err()) {
    puts_("err ");
    puts_(r.unwrap_err_unchecked().description().data());
    return;
  }
  char b[24];
  if constexpr (sizeof(F) == 4)
    snprintf(b, sizeof b, "%08x", unsigned(__builtin_bit_cast(u32, r.unwrap_unchecked())));
  else
    snprintf(b, sizeof b, "%016llx", (unsigned long long)__builtin_bit_cast(u64, r.unwrap_unchecked()));
  puts_(b);
}

void print_u128(u128 v, bool neg) {
  char b[48];
  usize k = sizeof b;
  do {
    b[--k] = char('0' + unsigned(v % 10));
    v /= 10;
  } while (v != 0);
  if (neg) b[--k] = '-';
  put(b + k, sizeof b - k);
}

template <class T>
void handle_int(u32 radix, const u8* s, usize n) {
  auto r = core::num::from_str_radix<T>(core::str::from_utf8_unchecked(s, n), radix);
  if (r.is_err()) {
    static const char* KINDS[] = {"Empty", "InvalidDigit", "PosOverflow", "NegOverflow", "Zero"};
    puts_("err ");
    puts_(KINDS[u8(r.unwrap_err_unchecked().kind())]);
    return;
  }
  T v = r.unwrap_unchecked();
  if constexpr (T(-1) < T(0)) {
    if (v < 0)
      print_u128(u128(0) - u128(i128(v)), true);
    else
      print_u128(u128(v), false);
  } else {
    print_u128(u128(v), false);
  }
}

void handle_int_type(const char* type, u32 radix, const u8* s, usize n) {
#define T_(name, T) \
  if (strcmp(type, name) == 0) return handle_int<T>(radix, s, n);
  T_("i8", i8)
  T_("i16", i16) T_("i32", i32) T_("i64", i64) T_("i128", i128) T_("isize", isize) T_("u8", u8) T_("u16", u16)
      T_("u32", u32) T_("u64", u64) T_("u128", u128) T_("usize", usize)
#undef T_
          puts_("bad type");
}

char line[1 << 17];

}  // namespace

int main() {
  while (fgets(line, sizeof line, stdin)) {
    usize n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    char* f[5] = {};
    int nf = 0;
    for (char* p = strtok(line, " "); p && nf < 5; p = strtok(nullptr, " ")) f[nf++] = p;
    out_len = 0;
    if (nf >= 2 && strlen(f[0]) == 3 && (strcmp(f[0] + 1, "64") == 0 || strcmp(f[0] + 1, "32") == 0) &&
        f[0][0] != 'p') {
      if (f[0][1] == '6')
        handle_float<f64>(f[0][0], f[1], nf > 2 ? f[2] : "0");
      else
        handle_float<f32>(f[0][0], f[1], nf > 2 ? f[2] : "0");
    } else if (nf == 2 && (strcmp(f[0], "p64") == 0 || strcmp(f[0], "p32") == 0)) {
      usize len;
      if (!unhex(f[1], text, &len))
        puts_("bad hex");
      else if (f[0][1] == '6')
        handle_parse<f64>(text, len);
      else
        handle_parse<f32>(text, len);
    } else if (nf == 4 && strcmp(f[0], "int") == 0) {
      usize len;
      if (!unhex(f[3], text, &len))
        puts_("bad hex");
      else
        handle_int_type(f[1], u32(strtoul(f[2], nullptr, 10)), text, len);
    } else {
      puts_("bad request");
    }
    put("\n", 1);
    fwrite(out, 1, out_len, stdout);
  }
  return 0;
}
