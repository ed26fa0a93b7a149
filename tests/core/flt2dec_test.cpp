// Float to text below the formatter: decoding, the working number types,
// the digit generators and the four layout builders.
#include <stdio.h>

#include "core/num_support.hpp"
#include "vesk/core/fmt/rt.hpp"
#include "vesk/core/num/bignum.hpp"
#include "vesk/core/num/flt2dec/estimator.hpp"
#include "vesk/core/num/flt2dec/strategy/dragon.hpp"
#include "vesk/core/num/flt2dec/strategy/grisu.hpp"

using namespace vesk;
using namespace vesk::core::num::flt2dec;
using core::num::bignum::Big32x40;
using core::num::bignum::Big8x3;
using core::num::diy_float::Fp;
using num_test::panics_with;
using num_test::render;
namespace grisu = strategy::grisu;
namespace dragon = strategy::dragon;

namespace {

// Scratch space shared by the helpers below; a call overwrites what the one before left here.
u8 buf[1024];
core::num::fmt::Part parts[6];

// frac is the least number of digits after the point: 1 turns "1" into "1.0" but does not shorten
// 0.30000000000000004. 17 digits are enough to single out any double.
num_test::Text dec(f64 v, usize frac = 0, Sign s = Sign::Minus) {
  return render(shortest_decimal_parts(v, s, frac, buf, 17, parts, 4));
}
// The bounds 0, 0 leave no range for the plain form, so even zero comes out as "0e0".
num_test::Text sexp(f64 v, bool upper = false, Sign s = Sign::Minus) {
  return render(shortest_exponent_parts(v, s, 0, 0, upper, buf, 17, parts, 6));
}
// Here frac is the exact number of digits after the point. The exact forms can need far more than
// 17 digits, hence the whole buffer.
num_test::Text fixed(f64 v, usize frac, Sign s = Sign::Minus) {
  return render(exact_decimal_parts(v, s, frac, buf, sizeof buf, parts, 4));
}
// ndigits counts significant digits, the one before the point included: 3 gives "0.00e0" for zero.
num_test::Text xexp(f64 v, usize ndigits, bool upper = false) {
  return render(exact_exponent_parts(v, Sign::Minus, ndigits, upper, buf, sizeof buf, parts, 6));
}

// The digits are bytes with the lowest first, so the fold starts at the top: 1, 2, 3 from the top
// gives 0x10203.
u32 value24(const Big8x3& b) {
  u32 v = 0;
  for (usize i = b.size; i-- > 0;) v = v << 8 | b.base[i];
  return v;
}

}  // namespace

VESK_TEST(fp_multiplies_rounded_and_normalizes) {
  u64 xs[] = {1, 3, 0xFFFFFFFFFFFFFFFF, 0x8000000000000000, 0x123456789ABCDEF0, 0xDEADBEEFCAFEBABE};
  for (u64 a : xs)
    for (u64 b : xs) {
      // The product keeps the high 64 of its 128 bits, which is why 64 is added to the sum of the
      // exponents.
      Fp r = Fp{a, 10}.mul(Fp{b, -20});
      u128 p = u128(a) * b;
      u64 nearest = u64((p >> 64) + ((p >> 63) & 1));
      // Unsigned arithmetic folds both bounds into one test: differences of -1, 0 and 1 become 0,
      // 1 and 2, and anything else wraps or stays above 2.
      CHECK(r.f - nearest + 1 <= 2);  // within one of the rounded high word
      CHECK_EQ(r.e, i16(10 - 20 + 64));
    }
  // 5 takes 3 bits, so 61 shifts bring its top bit to bit 63; the exponent drops by 61 and the
  // value stays the same.
  Fp n = Fp{5, 0}.normalize();
  CHECK_EQ(n.f, u64(5) << 61);
  CHECK_EQ(n.e, i16(-61));
  CHECK((Fp{1, 0}.normalize_to(-63) == Fp{u64(1) << 63, -63}));
  // Normalizing shifts left and so can only lower the exponent. Going from 0 up to 1 would drop a
  // bit.
  CHECK(panics_with([] { (void)Fp{1, 0}.normalize_to(1); }, "assertion failed: edelta >= 0"));
}

// Three 8-bit digits hold 24 bits, so results below 2^24 can be checked against plain u32
// arithmetic. The conditions before the checks leave out results that do not fit or would be
// negative, since those panic, as the next test shows.
VESK_TEST(small_bignum_matches_machine_arithmetic) {
  u32 xs[] = {0, 1, 2, 0xFF, 0x100, 0x1234, 0xFFFF, 0x10000, 0x7FFFFF, 0xABCDEF};
  for (u32 a : xs) {
    for (u32 b : xs) {
      Big8x3 x = Big8x3::from_u64(a), y = Big8x3::from_u64(b);
      // The operations change their object, so they run on a copy and x can be used again below.
      if (a + b < (1u << 24)) CHECK_EQ(value24(Big8x3(x).add(y)), a + b);
      if (a >= b) CHECK_EQ(value24(Big8x3(x).sub(y)), a - b);
      CHECK_EQ(Big8x3::cmp(x, y), a < b ? -1 : a > b ? 1 : 0);
      if (b != 0) {
        Big8x3 q, r;
        x.div_rem(y, q, r);
        CHECK_EQ(value24(q), a / b);
        CHECK_EQ(value24(r), a % b);
      }
      if (u64(a) * b < (1u << 24)) CHECK_EQ(value24(Big8x3(x).mul_digits(y.base, y.size)), a * b);
    }
    for (u32 m : {1u, 3u, 200u, 255u}) {
      // The product is tested in 64 bits, because a * m could wrap in 32 and wrongly look small
      // enough.
      if (u64(a) * m < (1u << 24)) CHECK_EQ(value24(Big8x3(Big8x3::from_u64(a)).mul_small(u8(m))), a * m);
      Big8x3 d = Big8x3::from_u64(a);
      // Leaves the quotient in d and returns the remainder.
      u8 rem = d.div_rem_small(u8(m));
      CHECK_EQ(value24(d), a / m);
      CHECK_EQ(u32(rem), a % m);
    }
    for (usize s : {0, 1, 7, 8, 9, 15}) {
      if ((u64(a) << s) < (1u << 24)) CHECK_EQ(value24(Big8x3(Big8x3::from_u64(a)).mul_pow2(s)), a << s);
    }
    u32 p5 = 1;
    for (usize e = 0; e < 10; ++e, p5 *= 5)
      if (u64(a) * p5 < (1u << 24)) CHECK_EQ(value24(Big8x3(Big8x3::from_u64(a)).mul_pow5(e)), a * p5);
    Big8x3 x = Big8x3::from_u64(a);
    CHECK_EQ(x.is_zero(), a == 0);
    usize bits = 0;
    // Counts the bits up to the highest one set; zero has length 0.
    for (u32 t = a; t; t >>= 1) ++bits;
    CHECK_EQ(x.bit_length(), bits);
    for (usize i = 0; i < 24; ++i) CHECK_EQ(x.get_bit(i), bool((a >> i) & 1));
  }
  // The highest digit prints without leading zeros and the lower ones at full width: two hex
  // digits for a byte, eight for a 32-bit digit.
  CHECK(num_test::shows(Big8x3::from_u64(0x10203), "0x1_02_03"));
  CHECK(num_test::shows(Big32x40::from_u64(0x100000002), "0x1_00000002"));
}

VESK_TEST(bignum_limits_panic) {
  // The first three results are 2^24 or more, for example 0x20000 * 0x80 = 0x1000000, and would
  // need a fourth digit.
  CHECK(panics_with([] { Big8x3::from_u64(0xFFFFFF).add_small(1); }, "assertion failed: digits < 3"));
  CHECK(panics_with([] { Big8x3::from_u64(0x800000).mul_pow2(1); }, "assertion failed: digits < 3"));
  CHECK(panics_with([] { Big8x3::from_u64(0x20000).mul_small(0x80); }, "assertion failed: digits < 3"));
  CHECK(panics_with([] { Big8x3::from_u64(1).sub(Big8x3::from_u64(2)); }, "assertion failed: noborrow"));
  // A shift by 40 whole digits moves the 1 just past the last of the 40.
  CHECK(panics_with([] { Big32x40::from_small(1).mul_pow2(40 * 32); }, "assertion failed: digits < 40"));
}

VESK_TEST(big32x40_powers_of_ten) {
  // 10^n built by repeated multiplication equals mul_pow10 for every n used.
  Big32x40 slow = Big32x40::from_small(1);
  for (usize n = 0; n < 380; ++n) {
    Big32x40 fast = Big32x40::from_small(1);
    // Multiplies in place, starting from 1, so fast ends up as 10^n itself.
    dragon::mul_pow10(fast, n);
    CHECK(fast == slow);
    slow.mul_small(10);
  }
  Big32x40 a = Big32x40::from_u64(0xFFFFFFFFFFFFFFFF);
  a.mul_pow5(100).mul_pow2(300);
  Big32x40 q, r;
  // a is (2^64 - 1) * 5^100 * 2^300, about 597 bits, so dividing by 2^64 - 1 must give back the
  // other factors with nothing left over.
  a.div_rem(Big32x40::from_u64(0xFFFFFFFFFFFFFFFF), q, r);
  Big32x40 want = Big32x40::from_small(1);
  want.mul_pow5(100).mul_pow2(300);
  CHECK(q == want);
  CHECK(r.is_zero());
}

// A finite value decodes to mant * 2^exp, and the reals between mant - minus and mant + plus, in
// the same units, read back as that value. inclusive tells whether the two ends belong to it,
// which ties-to-even grants to an even mantissa.
VESK_TEST(decoding_classes_and_intervals) {
  using decoder::decode;
  auto fin = [](f64 v) { return decode(v).full.finite; };
  CHECK(decode(1.0).full.kind == FullDecoded::Kind::Finite);
  // 1.0 is the lowest value of its binade: the gap below is half the gap above.
  CHECK(fin(1.0) == (Decoded{u64(1) << 54, 1, 2, -54, true}));
  CHECK(fin(1.5) == (Decoded{(u64(3) << 51) << 1, 1, 1, -53, true}));
  // The mantissa 2^52 + 1 is odd, so a tie at either end goes to the neighbour and inclusive is
  // false.
  CHECK(fin(__builtin_bit_cast(f64, u64(0x3FF0000000000001))) ==
        (Decoded{((u64(1) << 52) + 1) << 1, 1, 1, -53, false}));
  // 2 * 2^-1075 is 2^-1074; its neighbours are 0 and 4 in these units, so the halfway points are 1
  // away.
  CHECK(fin(5e-324) == (Decoded{2, 1, 1, -1075, true}));
  CHECK(fin(decoder::DecodableFloat<f64>::min_pos_norm_value()) == (Decoded{u64(1) << 54, 1, 2, -1076, true}));
  CHECK(decode(1.0f).full.finite == (Decoded{u64(1) << 25, 1, 2, -25, true}));
  CHECK(decode(__builtin_nan("")).full.kind == FullDecoded::Kind::Nan);
  CHECK(decode(-__builtin_inf()).full.kind == FullDecoded::Kind::Infinite);
  CHECK(decode(-__builtin_inf()).negative);
  CHECK(decode(-0.0).full.kind == FullDecoded::Kind::Zero);
  // The sign is reported beside the class, which is how "-0" can be printed.
  CHECK(decode(-0.0).negative);
  CHECK(num_test::shows(decode(1.5).full,
                        "Finite(Decoded { mant: 13510798882111488, minus: 1, plus: 1, exp: -53, inclusive: true })"));
  CHECK(num_test::shows(decode(0.0).full, "Zero"));
  // The alternate form is the builders' pretty form.
  vesk_test::FixedSink sink;
  const FullDecoded one = decode(1.0).full;
  const core::fmt::rt::Argument args[] = {core::fmt::rt::Argument::of(one)};
  CHECK(core::fmt::rt::write(core::fmt::dyn_write(sink), "{:#?}", args).is_ok());
  CHECK(sink.text() == core::str("Finite(\n    Decoded {\n        mant: 18014398509481984,\n        minus: 1,\n"
                                 "        plus: 2,\n        exp: -54,\n        inclusive: true,\n    },\n)"));
}

VESK_TEST(cached_powers_follow_their_rule) {
  using grisu::CACHED_POW10;
  CHECK_EQ(CACHED_POW10[0].f, u64(0xE61ACF033D1A45DF));
  CHECK_EQ(CACHED_POW10[0].e, i16(-1087));
  CHECK_EQ(CACHED_POW10[1].f, u64(0xAB70FE17C79AC6CA));
  CHECK_EQ(CACHED_POW10[80].f, u64(0xEB96BF6EBADF77D9));
  CHECK_EQ(CACHED_POW10[80].e, i16(1039));
  CHECK_EQ(CACHED_POW10[80].k, i16(332));
  for (usize i = 0; i < grisu::CACHED_POW10_LEN; ++i) {
    // Stored normalized, with bit 63 set.
    CHECK(CACHED_POW10[i].f >> 63 == 1);
    // The decimal exponents go up by 8 from -308: entry 80 is 10^332.
    CHECK_EQ(CACHED_POW10[i].k, i16(-308 + 8 * int(i)));
  }
  // Every window the generators ask for is served.
  for (int e = -1137; e <= 960; ++e) {
    // A normalized input with exponent e times the cached power has exponent e + p.c.e + 64, by
    // the rule of Fp::mul. Solving for p.c.e so that the product lands between ALPHA and GAMMA
    // gives this window.
    i16 alpha = i16(grisu::ALPHA - e - 64), gamma = i16(grisu::GAMMA - e - 64);
    grisu::KPow p = grisu::cached_power(alpha, gamma);
    CHECK(p.c.e >= alpha && p.c.e <= gamma);
  }
  for (u32 x : {1u, 9u, 10u, 99u, 100u, 999999999u, 1000000000u, 4294967295u}) {
    // Finds j with 10^j <= x < 10^(j+1). At j = 9 the next power is beyond u32, so there is no
    // upper limit to check; otherwise the comparison is made in 64 bits.
    grisu::Pow10 p = grisu::max_pow10_no_more_than(x);
    CHECK(p.pow <= x && (p.j == 9 || u64(p.pow) * 10 > x));
  }
}

VESK_TEST(scaling_estimate_is_at_most_one_low) {
  // For v = mant * 2^exp with 10^(k-1) <= v < 10^k, the estimate is k or k - 1.
  struct {
    u64 mant;
    i16 exp;
    int k;
  } cases[] = {{1, 0, 1},
               {9, 0, 1},
               {10, 0, 2},
               {99, 0, 2},
               {100, 0, 3},
               {1, 10, 4},
               {1, -1, 0},
               {u64(1) << 54, -54, 1},
               {0xFFFFFFFFFFFFFFFF, 0, 20},
               {1, -1074, -323},
               {0x1FFFFFFFFFFFFF, 971, 309}};
  for (auto& c : cases) {
    // 0.5 lies between 10^-1 and 1, so its k is 0 and -1 is accepted as well. An estimate that is
    // too high fails.
    int est = estimator::estimate_scaling_factor(c.mant, c.exp);
    CHECK(est == c.k || est == c.k - 1);
  }
}

// Adds one in the last place, in place, without changing the length. When all digits are nines
// they become 100..., and the returned character is the digit to append: "999" gives "100" and
// '0', together 1000. Otherwise the result is 0, except that an empty string returns '1'.
VESK_TEST(round_up_digit_strings) {
  struct {
    const char* in;
    const char* out;
    u8 extra;
  } cases[] = {{"", "", '1'},     {"1", "2", 0},   {"129", "130", 0},
               {"199", "200", 0}, {"9", "1", '0'}, {"999", "100", '0'}};
  for (auto& c : cases) {
    u8 d[8];
    usize n = strlen(c.in);
    memcpy(d, c.in, n);
    CHECK_EQ(round_up(d, n), c.extra);
    CHECK(memcmp(d, c.out, n) == 0);
  }
}

// The digits stand for 0.DIGITS * 10^k, so k decides where the point goes. For "123", k = -2 puts
// two zeros after the point, k = 1 splits the digits and k = 5 appends two zeros. frac pads with
// zeros but does not cut: 0.123 stays whole with frac 2.
VESK_TEST(decimal_and_exponent_layouts) {
  struct {
    const char* d;
    i16 k;
    usize frac;
    const char* want;
  } dec_cases[] = {{"123", -2, 0, "0.00123"}, {"123", 0, 7, "0.1230000"}, {"123", 0, 2, "0.123"},
                   {"123", 1, 0, "1.23"},     {"123", 2, 4, "12.3000"},   {"123", 3, 0, "123"},
                   {"123", 5, 0, "12300"},    {"123", 5, 2, "12300.00"}};
  for (auto& c : dec_cases) {
    // The layout builders leave the sign out, so an empty one is added to make the parts
    // renderable.
    num_test::Text t = render(core::num::fmt::Formatted{
        "", digits_to_dec_str(reinterpret_cast<const u8*>(c.d), strlen(c.d), c.k, c.frac, parts)});
    CHECK(t == c.want);
  }
  // n is the least number of significant digits, 0 for no padding. One digit stands before the
  // point, so the exponent printed is k - 1: k = -323 gives e-324.
  struct {
    const char* d;
    i16 k;
    usize n;
    bool upper;
    const char* want;
  } exp_cases[] = {{"1", 1, 0, false, "1e0"},          {"1", 1, 3, false, "1.00e0"},
                   {"12345", 4, 0, false, "1.2345e3"}, {"12345", 4, 0, true, "1.2345E3"},
                   {"5", -323, 0, false, "5e-324"},    {"17", 309, 4, true, "1.700E308"}};
  for (auto& c : exp_cases) {
    num_test::Text t = render(core::num::fmt::Formatted{
        "", digits_to_exp_str(reinterpret_cast<const u8*>(c.d), strlen(c.d), c.k, c.n, c.upper, parts)});
    CHECK(t == c.want);
  }
}

VESK_TEST(shortest_forms) {
  CHECK(dec(1.0) == "1");
  CHECK(dec(100.0) == "100");
  CHECK(dec(0.1) == "0.1");
  CHECK(dec(1e-7) == "0.0000001");
  CHECK(dec(1.0, 1) == "1.0");
  CHECK(dec(0.1 + 0.2, 1) == "0.30000000000000004");
  CHECK(dec(1e15, 1) == "1000000000000000.0");
  CHECK(dec(0.0, 1) == "0.0");
  CHECK(dec(-0.0) == "-0");
  CHECK(dec(0.0, 0, Sign::MinusPlus) == "+0");
  CHECK(dec(__builtin_inf(), 0, Sign::MinusPlus) == "+inf");
  CHECK(dec(-__builtin_inf()) == "-inf");
  CHECK(dec(-__builtin_nan(""), 0, Sign::MinusPlus) == "NaN");
  char max[400];
  // %0292d of 0 prints 292 zeros, which with the 17 digits make the 309 of the largest double.
  snprintf(max, sizeof max, "17976931348623157%0292d", 0);
  CHECK(dec(1.7976931348623157e308) == max);
  CHECK(sexp(1.7976931348623157e308) == "1.7976931348623157e308");
  CHECK(sexp(5e-324) == "5e-324");
  CHECK(sexp(1e16) == "1e16");
  CHECK(sexp(1234.5) == "1.2345e3");
  CHECK(sexp(1234.5, true) == "1.2345E3");
  CHECK(sexp(0.0) == "0e0");
  CHECK(sexp(-0.0, true) == "-0E0");
  // With bounds -4 and 16 the plain form serves zero and values from 10^-4 up to but not including
  // 10^16, so 1e16 two lines below is the first to change over.
  CHECK(render(shortest_exponent_parts(0.0, Sign::Minus, -4, 16, false, buf, 17, parts, 6)) == "0");
  CHECK(render(shortest_exponent_parts(0.001, Sign::Minus, -4, 16, false, buf, 17, parts, 6)) == "0.001");
  CHECK(render(shortest_exponent_parts(1e16, Sign::Minus, -4, 16, false, buf, 17, parts, 6)) == "1e16");
  // The same literal in both widths prints the same; widening does not.
  CHECK(render(shortest_decimal_parts(0.1f, Sign::Minus, 0, buf, 17, parts, 4)) == "0.1");
  CHECK(dec(f64(0.1f)) == "0.10000000149011612");
  CHECK(render(shortest_decimal_parts(3.4028235e38f, Sign::Minus, 0, buf, 17, parts, 4)) ==
        "340282350000000000000000000000000000000");
}

VESK_TEST(shortest_tie_goes_to_the_larger_candidate) {
  // 2^54 + 4 lies exactly between 1801439850948199 and ...200 at 16 digits'
  // distance of 5 units; every other 16-digit candidate is outside.
  f64 v = __builtin_bit_cast(f64, u64(0x4311A0D1F72A9EB9));
  CHECK(sexp(v) == "1.2404745648639183e15");
  u8 a[17];
  // Runs the dragon generator directly, so that the choice of the last digit is checked there and
  // not just through the front end.
  Digits g = dragon::format_shortest(decoder::decode(v).full.finite, a, 17);
  CHECK(g.len == 17 && a[16] == '3');
}

VESK_TEST(exact_forms_round_half_to_even_on_the_binary_value) {
  CHECK(fixed(0.5, 0) == "0");
  CHECK(fixed(1.5, 0) == "2");
  CHECK(fixed(2.5, 0) == "2");
  CHECK(fixed(0.125, 2) == "0.12");
  CHECK(fixed(0.375, 2) == "0.38");
  CHECK(fixed(2.675, 2) == "2.67");
  CHECK(fixed(-0.001, 2) == "-0.00");
  CHECK(fixed(0.0, 3) == "0.000");
  // The tie goes to the even 10, which has one digit more than 9.5 had before the point.
  CHECK(fixed(9.5, 0) == "10");
  CHECK(fixed(0.96, 1) == "1.0");
  // The whole value lies below the last place asked for, so the digits are all zeros.
  CHECK(fixed(1e-320, 5) == "0.00000");
  CHECK(fixed(1e21, 1) == "1000000000000000000000.0");
  CHECK(xexp(0.0, 1) == "0e0");
  CHECK(xexp(0.0, 3) == "0.00e0");
  char want[64];
  snprintf(want, sizeof want, "1.%030de0", 0);
  CHECK(xexp(1.0, 31) == want);
  // 1234.5 is exactly halfway for four digits, so the 4 stays because it is even.
  CHECK(xexp(1234.5, 4) == "1.234e3");
  CHECK(xexp(1234.5, 2, true) == "1.2E3");
  // Rounding carries through all the digits: 9.99 becomes 10, so the exponent goes up and the
  // digit count stays two.
  CHECK(xexp(9.99, 2) == "1.0e1");
  CHECK(xexp(5e-324, 3) == "4.94e-324");
  // Far more digits than exist: the rest is zeros, the budget stays bounded.
  num_test::Text t = xexp(0.1, 1500);
  // 1500 digits, the point and the three characters of "e-1".
  CHECK(t.len == 1500 + 1 + 3);
  num_test::Text f = fixed(5e-324, 1100);
  CHECK(f.len == 1102 && memcmp(f.buf, "0.000", 5) == 0);
  // The first nonzero digit is the 324th after the point, so "0." and 323 zeros come before it.
  CHECK(memcmp(f.buf + 2 + 323, "494065645841246544", 18) == 0);
}

VESK_TEST(generator_preconditions_panic) {
  CHECK(panics_with(
      [] {
        // mant alone already reaches the limit of 2^61.
        u8 b[17];
        (void)grisu::format_shortest_opt(Decoded{u64(1) << 61, 1, 1, 0, true}, b, 17);
      },
      "assertion failed: d.mant + d.plus < (1 << 61)"));
  CHECK(panics_with(
      [] {
        // One byte short of the 17 digits that a shortest form may need.
        u8 b[16];
        (void)grisu::format_shortest(Decoded{10, 1, 1, 0, true}, b, 16);
      },
      "assertion failed: buf.len() >= MAX_SIG_DIGITS"));
  CHECK(panics_with([] { (void)xexp(1.0, 0); }, "assertion failed: ndigits > 0"));
  CHECK(panics_with([] { (void)shortest_exponent_parts(1.0, Sign::Minus, 1, 0, false, buf, 17, parts, 6); },
                    "assertion failed: dec_bounds.0 <= dec_bounds.1"));
  // One part fewer than the decimal layout demands, even though the text "1" would not fill four;
  // the exponent layout demands six.
  CHECK(panics_with([] { (void)shortest_decimal_parts(1.0, Sign::Minus, 0, buf, 17, parts, 3); },
                    "assertion failed: parts.len() >= 4"));
  CHECK(panics_with([] { (void)exact_exponent_parts(1.0, Sign::Minus, 1, false, buf, 17, parts, 5); },
                    "assertion failed: parts.len() >= 6"));
  // The buffer must suit the value's exponent, whatever frac is: one digit after the point is
  // asked for, and 100 bytes are still refused.
  CHECK(panics_with([] { (void)exact_decimal_parts(1e-300, Sign::Minus, 1, buf, 100, parts, 4); },
                    "assertion failed: buf.len() >= maxlen"));
}
