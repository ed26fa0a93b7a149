// The forms a String takes in place (a lone radix placeholder, with or
// without `#`, written straight into the string's spare room) against the C
// library's printf and a bit loop, and against the write loop into a sink
// that lends no room. Every bit length of every integer width, signed values
// as their bit pattern, into empty strings and after existing text.
#include <stdio.h>

#include "harness.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/core/num/flt2dec/mod.hpp"

using namespace vesk;
using alloc::String;
using core::str;
using vesk_test::FixedSink;

namespace {

// The reference text: printf for hex and octal, a loop for binary; the
// prefix is lower-case in both hex forms.
struct Ref {
  char b[80];
  usize n;
  str text() const { return str::from_utf8_unchecked(b, n); }
};
Ref reference(u64 bits, char form, bool alt) {
  Ref r{};
  int k = 0;
  if (alt) k = snprintf(r.b, sizeof r.b, "%s", form == 'b' ? "0b" : form == 'o' ? "0o" : "0x");
  if (form == 'b') {
    int top = 63;
    while (top > 0 && !(bits >> top & 1)) --top;
    for (int i = top; i >= 0; --i) r.b[k++] = char('0' + (bits >> i & 1));
  } else {
    const char* f = form == 'x' ? "%llx" : form == 'X' ? "%llX" : "%llo";
    k += snprintf(r.b + k, sizeof r.b - usize(k), f, static_cast<unsigned long long>(bits));
  }
  r.n = usize(k);
  return r;
}

template <class T>
void check_value(T v) {
  using U = ::std::make_unsigned_t<T>;
  const u64 bits = u64(U(v));
  struct Form {
    char form;
    bool alt;
  };
  static const Form forms[] = {{'x', false}, {'X', false}, {'o', false}, {'b', false},
                               {'x', true},  {'X', true},  {'o', true},  {'b', true}};
  for (const Form& f : forms) {
    const Ref want = reference(bits, f.form, f.alt);
    String fresh, after = String::from("ab");
    FixedSink sink;
    // Each form through the in-place route (String) and the write loop (a
    // sink without room).
#define VESK_FORMS(FMT)                           \
  do {                                            \
    CHECK(VESK_WRITE(fresh, FMT, v).is_ok());     \
    CHECK(VESK_WRITE(after, FMT, v).is_ok());     \
    CHECK(VESK_WRITE(sink, FMT, v).is_ok());      \
  } while (0)
    switch (f.form * 2 + f.alt) {
      case 'x' * 2: VESK_FORMS("{:x}"); break;
      case 'X' * 2: VESK_FORMS("{:X}"); break;
      case 'o' * 2: VESK_FORMS("{:o}"); break;
      case 'b' * 2: VESK_FORMS("{:b}"); break;
      case 'x' * 2 + 1: VESK_FORMS("{:#x}"); break;
      case 'X' * 2 + 1: VESK_FORMS("{:#X}"); break;
      case 'o' * 2 + 1: VESK_FORMS("{:#o}"); break;
      case 'b' * 2 + 1: VESK_FORMS("{:#b}"); break;
    }
#undef VESK_FORMS
    CHECK_EQ(fresh.as_str(), want.text());
    CHECK_EQ(sink.text(), want.text());
    CHECK(after.len() == want.n + 2);
    CHECK_EQ(after.as_str().slice(0, 2), str("ab"));
    CHECK_EQ(after.as_str().slice(2, after.len()), want.text());
  }
}

// Every bit length: 2^k, 2^k - 1, 2^k + 1 and a scrambled value of that
// length, each also negated for signed types.
template <class T>
void every_length() {
  constexpr int bits = int(sizeof(T) * 8);
  u64 scramble = 0x9E3779B97F4A7C15ull;
  for (int k = 0; k <= bits; ++k) {
    const u64 top = k == 64 ? 0 : u64(1) << k;
    scramble ^= scramble << 13;
    scramble ^= scramble >> 7;
    scramble ^= scramble << 17;
    const u64 mask = k == 0 ? 0 : k == 64 ? ~u64(0) : (u64(1) << k) - 1;
    const u64 values[] = {top, top - 1, top + 1, (scramble & mask) | (top >> 1)};
    for (u64 x : values) {
      check_value(T(x));
      if constexpr (T(-1) < T(0)) check_value(T(T(0) - T(x)));
    }
  }
}

}  // namespace

VESK_TEST(radix_forms_in_place_match_printf_at_every_length) {
  every_length<unsigned char>();
  every_length<unsigned short>();
  every_length<unsigned int>();
  every_length<unsigned long>();
  every_length<unsigned long long>();
  every_length<signed char>();
  every_length<short>();
  every_length<int>();
  every_length<long>();
  every_length<long long>();
}

// Growing from nothing: the first form of an empty string allocates room for
// the widest text, and a string full to its last byte grows before writing.
VESK_TEST(radix_forms_in_place_grow_the_string) {
  String s;
  CHECK(VESK_WRITE(s, "{:#b}", ~u64(0)).is_ok());
  CHECK(s.len() == 66);
  CHECK_EQ(s.as_str().slice(0, 3), str("0b1"));
  String full = String::from("12345678");
  full.shrink_to_fit();
  CHECK(VESK_WRITE(full, "{:x}", u64(0xdeadbeef)).is_ok());
  CHECK_EQ(full.as_str(), str("12345678deadbeef"));
}

// A lone {:.N} of a float, written in place from the exact binary value,
// against the digit generators' exact decimal parts (which tests/num checks
// against Python; printf is no reference here, as its long double arithmetic
// is not exact under valgrind) and against the write loop, for values with
// short and long fractions, exact ties, integers, tiny and huge values (the
// last ones go through the digit generators).
namespace {
template <class F>
str exact_parts(F v, usize precision, char* out) {
  namespace flt2dec = core::num::flt2dec;
  static u8 digits[flt2dec::MAX_EXACT_DIGITS];
  core::num::fmt::Part parts[4];
  auto f = flt2dec::exact_decimal_parts(v, flt2dec::Sign::Minus, precision, digits, sizeof digits, parts, 4);
  usize n = 0;
  CHECK(f.write(reinterpret_cast<u8*>(out), 400, &n));
  return str::from_utf8_unchecked(out, n);
}

template <class F>
void check_fixed(F v) {
  char buf[400];
#define VESK_FIXED(N)                                                           \
  do {                                                                          \
    const str want = exact_parts(v, N, buf);                                    \
    String s = VESK_FORMAT("{:." #N "}", v), d = VESK_FORMAT("{:." #N "?}", v); \
    FixedSink sink;                                                             \
    CHECK(VESK_WRITE(sink, "{:." #N "}", v).is_ok());                           \
    CHECK_EQ(s.as_str(), want);                                                 \
    CHECK_EQ(d.as_str(), want);                                                 \
    CHECK_EQ(sink.text(), want);                                                \
  } while (0)
  VESK_FIXED(0);
  VESK_FIXED(1);
  VESK_FIXED(2);
  VESK_FIXED(3);
  VESK_FIXED(6);
  VESK_FIXED(9);
  VESK_FIXED(17);
  VESK_FIXED(19);
  VESK_FIXED(20);
#undef VESK_FIXED
}
}  // namespace

VESK_TEST(fixed_precision_in_place_matches_the_digit_generators) {
  const double special[] = {0.5,     1.5,     2.5,   0.125,   0.375,  2.675,   1e-7,    5e-7,   4.9999999e-7,
                            0.05,    0.0625,  123.45, 99.995, 1e15,   2e19,    1.8e19,  9.1e18, 4503599627370496.0,
                            9007199254740993.0, 1e-300, 5e-324, 1e300, 1.7976931348623157e308, 0.0, -0.0};
  for (double x : special) {
    check_fixed(x);
    check_fixed(-x);
  }
  u64 s = 0x243F6A8885A308D3ull;
  for (int i = 0; i < 3000; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // Prices, then any bit pattern short of NaN and infinity.
    check_fixed(double(s % 100000000) / 100.0);
    double any = __builtin_bit_cast(double, s & ~(u64(0x7FF) << 52) | (s % 2047) << 52);
    check_fixed(any);
    check_fixed(float(double(s % 1000000) / 1000.0));
  }
}
