// Decimal text to floats: the scanner, the special spellings, the fast and
// approximate paths and the exact decimal of the slow path.
#include "core/num_support.hpp"
#include "vesk/core/num/mod.hpp"

using namespace vesk;
using namespace vesk::core::num::dec2flt;
using core::None;
using core::Option;
using core::Some;
using core::str;
using num_test::shows;

namespace {

// The sign is not part of the text: it comes as a flag and is handed on in the result, so a text
// with a sign in it is refused.
Option<Number> scan(const char* s, bool negative = false) {
  return parse::parse_number(reinterpret_cast<const u8*>(s), strlen(s), negative);
}
// Returns the raw bits, so that -0 differs from 0 and the last bit of a rounding is compared. A
// text that fails to parse gives 0xDEAD, the bits of a tiny subnormal that no check here expects.
u64 bits64(const char* s) {
  auto r = dec2flt<f64>(str::from_utf8_unchecked(s, strlen(s)));
  return r.is_ok() ? __builtin_bit_cast(u64, r.unwrap_unchecked()) : 0xDEAD;
}
u32 bits32(const char* s) {
  auto r = dec2flt<f32>(str::from_utf8_unchecked(s, strlen(s)));
  return r.is_ok() ? __builtin_bit_cast(u32, r.unwrap_unchecked()) : 0xDEAD;
}
// None means the text parsed; the value itself is dropped.
Option<ParseFloatError> error_of(const char* s) {
  auto r = dec2flt<f64>(str::from_utf8_unchecked(s, strlen(s)));
  if (r.is_ok()) return None;
  return Some(r.unwrap_err_unchecked());
}
// Reads the text into the digit array of the slow path, without rounding it to a float.
decimal::Decimal dec(const char* s) {
  decimal::Decimal d;
  decimal::parse_decimal(reinterpret_cast<const u8*>(s), strlen(s), d);
  return d;
}
// A Decimal stands for 0.DIGITS times 10^point, so "12345" with point 5 is 12345 and "12" with
// point -2 is 0.0012. Digits are stored as 0 to 9 rather than as characters, hence the subtraction
// of '0'.
bool digits_are(const decimal::Decimal& d, const char* want, i32 point) {
  if (d.num_digits != strlen(want) || d.decimal_point != point) return false;
  for (usize i = 0; i < d.num_digits; ++i)
    if (d.digits[i] != want[i] - '0') return false;
  return true;
}

}  // namespace

// The value is mantissa * 10^exponent, so fraction digits lower the exponent: 12.5e3 gives 125 and
// 3 - 1 = 2. Beyond 19 significant digits the mantissa keeps the first 19, many_digits is set, and
// dropped integer digits raise the exponent: 25 digits leave an exponent of 6.
VESK_TEST(scanner_splits_mantissa_and_exponent) {
  struct {
    const char* s;
    i64 exp;
    u64 mant;
    bool many;
  } ok[] = {{"1.", 0, 1, false},
            {".5", -1, 5, false},
            {"1e5", 5, 1, false},
            {"1E+5", 5, 1, false},
            {"1e-5", -5, 1, false},
            {".5e2", 1, 5, false},
            {"12.5e3", 2, 125, false},
            {"0.123456789012345678", -18, 123456789012345678, false},
            {"1234567890123456789", 0, 1234567890123456789, false},
            {"1234567890123456789012345", 6, 1234567890123456789, true},
            {"0.00001234567890123456789012345", -23, 1234567890123456789, true},
            {"00000000000000000000000001", 0, 1, false},            // leading zeros are not significant
            {"1e99999999999999999999999999999", 99999, 1, false}};  // held at its first value >= 65536
  for (auto& c : ok) {
    Option<Number> n = scan(c.s);
    CHECK(n.is_some());
    // Keeps unwrap_unchecked, which needs a value, from running on None after a failed check.
    if (n.is_none()) continue;
    const Number& v = n.unwrap_unchecked();
    CHECK_EQ(v.exponent, c.exp);
    CHECK_EQ(v.mantissa, c.mant);
    CHECK_EQ(v.many_digits, c.many);
  }
  // The whole text must be a number: blanks, a second point, an exponent without digits or
  // trailing letters give None. Signs and "inf" are refused at this level too, though dec2flt
  // accepts them below.
  for (const char* bad : {"", ".", "e5", "1e", "1e+", "1.5.2", "0x10", " 1", "1 ", "1e5x", "+1", "inf"})
    CHECK(scan(bad).is_none());
  CHECK(scan("5", true).unwrap().negative);
}

VESK_TEST(infinity_spelling_length) {
  // The result is the length of the spelling matched, 8 or 3 and nothing between: "infinit" agrees
  // for seven letters and still gives 3. Text left over is not an error here; dec2flt is what
  // rejects "infin".
  auto rest = [](const char* s) {
    return parse::parse_partial_inf_nan::parse_inf_rest(reinterpret_cast<const u8*>(s), strlen(s));
  };
  CHECK_EQ(rest("infinity"), usize(8));
  CHECK_EQ(rest("INFINITYxx"), usize(8));
  CHECK_EQ(rest("infinit"), usize(3));
  CHECK_EQ(rest("inf"), usize(3));
  CHECK_EQ(rest("infinite"), usize(3));
}

VESK_TEST(accepted_and_rejected_texts) {
  CHECK_EQ(bits64("1."), u64(0x3FF0000000000000));
  CHECK_EQ(bits64(".5"), u64(0x3FE0000000000000));
  // 50 is 1.5625 * 2^5: the biased exponent is 1023 + 5 = 0x404 and the fraction .5625 starts with
  // the hex digit 9.
  CHECK_EQ(bits64("+.5e2"), u64(0x4049000000000000));
  CHECK_EQ(bits64("-0"), u64(0x8000000000000000));
  CHECK_EQ(bits64("inf"), u64(0x7FF0000000000000));
  CHECK_EQ(bits64("INF"), u64(0x7FF0000000000000));
  CHECK_EQ(bits64("Infinity"), u64(0x7FF0000000000000));
  CHECK_EQ(bits64("-infinity"), u64(0xFFF0000000000000));
  // The sign and payload of a NaN are left open: with the sign masked off, anything above the bits
  // of infinity is a NaN.
  CHECK((bits64("NaN") & 0x7FFFFFFFFFFFFFFF) > 0x7FF0000000000000);
  // Values out of range are not errors: too large gives infinity, too small gives zero.
  CHECK_EQ(bits64("1e400"), u64(0x7FF0000000000000));
  CHECK_EQ(bits64("1e-400"), u64(0));
  // Leading zeros of the exponent do not count towards its size, so this is plain 1e5.
  CHECK_EQ(bits64("1e000000000000000000000000000005"), u64(0x40F86A0000000000));
  CHECK_EQ(bits64("9007199254740993"), u64(0x4340000000000000));  // 2^53 + 1: ties to even
  // 2^24 + 1 is the same kind of tie for f32 and goes to the even 2^24.
  CHECK_EQ(bits32("16777217"), u32(0x4B800000));
  // Just past the midpoint between the largest f32, about 3.40282347e38, and 2^128, so it rounds
  // to infinity.
  CHECK_EQ(bits32("3.4028236e38"), u32(0x7F800000));
  CHECK_EQ(bits32("1e-46"), u32(0));
  // The smallest f32 subnormal is 2^-149, about 1.4e-45, and half of it about 7.006e-46. This text
  // lies just above that half and rounds up, while 1e-46 falls to zero.
  CHECK_EQ(bits32("7.1e-46"), u32(1));
  for (const char* bad : {".", "e5", "1e", "1e+", "1.5.2", "0x10", " 1", "+", "-", "infin", "nana", "in", "+-1"}) {
    Option<ParseFloatError> e = error_of(bad);
    CHECK(e.is_some() && e.unwrap_unchecked().kind == FloatErrorKind::Invalid);
  }
  // Empty text has an error kind of its own; a lone sign above counts as Invalid.
  Option<ParseFloatError> e = error_of("");
  CHECK(e.is_some() && e.unwrap_unchecked().kind == FloatErrorKind::Empty);
  CHECK(shows(pfe_empty(), "ParseFloatError { kind: Empty }"));
  vesk_test::FixedSink sink;
  core::fmt::Formatter f(sink);
  // Both messages go into one sink, so the text wanted below is the two run together without a
  // space.
  CHECK(pfe_invalid().fmt_display(f).is_ok() && pfe_empty().fmt_display(f).is_ok());
  CHECK(sink.text() == str("invalid float literalcannot parse float from empty string"));
}

VESK_TEST(halfway_with_more_than_nineteen_digits_is_decided_exactly) {
  // 2^53 + 1 is halfway between two doubles. Its first 19 digits, and the
  // same plus one, straddle the midpoint only by the digits that follow.
  CHECK_EQ(bits64("9007199254740993.000000001"), u64(0x4340000000000001));
  // The same midpoint written as a 25-digit integer: exactly on it the even neighbour 2^53 wins.
  CHECK_EQ(bits64("9007199254740993000000000e-9"), u64(0x4340000000000000));
  // 10^-9 below the midpoint, so down to 2^53; the next line is 10^-9 above and goes up to 2^53 +
  // 2, one bit higher.
  CHECK_EQ(bits64("9007199254740992999999999e-9"), u64(0x4340000000000000));
  CHECK_EQ(bits64("9007199254740993000000001e-9"), u64(0x4340000000000001));
  // The smallest subnormal's halfway point and just above it.
  CHECK_EQ(bits64("2."
                  "4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618"
                  "9898282347722858865463328355177969898199387398005390939063150356595155702263922908583924491051844359"
                  "3180284993653615250031937045767824921936562366986365848075700158576926990370631192827955855133292783"
                  "4338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857"
                  "3934507363390079677619305775067401763246736009689513405355374585166611342237666786041621596804619144"
                  "6729184030053005753084904876539171138659164623952491262365388187963623937328042389101867234849766823"
                  "5089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451"
                  "396213837722826145437693412532098591327667236328125e-324"),
           u64(0));
  // The tie above went to the even zero. Here the final 1 is the 755th significant digit, still
  // within the 768 that a Decimal keeps, and it alone lifts the result to the smallest subnormal.
  CHECK_EQ(bits64("2."
                  "4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618"
                  "9898282347722858865463328355177969898199387398005390939063150356595155702263922908583924491051844359"
                  "3180284993653615250031937045767824921936562366986365848075700158576926990370631192827955855133292783"
                  "4338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857"
                  "3934507363390079677619305775067401763246736009689513405355374585166611342237666786041621596804619144"
                  "6729184030053005753084904876539171138659164623952491262365388187963623937328042389101867234849766823"
                  "5089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451"
                  "396213837722826145437693412532098591327667236328125001e-324"),
           u64(1));
}

VESK_TEST(approximation_pieces) {
  // power(q) is floor(log2(10^q)) + 63: for q = 1 that is 3 + 63, for q = -1 it is -4 + 63.
  CHECK_EQ(lemire::power(0), 63);
  CHECK_EQ(lemire::power(1), 66);
  CHECK_EQ(lemire::power(-1), 59);
  CHECK_EQ(lemire::power(308), 1086);
  // Row i holds 5^(i - 342) as 128 bits shifted until the top bit is set, high word first. The
  // first row is thus 5^-342 and row 650 is 5^308.
  CHECK_EQ(table::FIVE_POWER_TABLE[0][0], u64(0xEEF453D6923BD65A));
  CHECK_EQ(table::FIVE_POWER_TABLE[0][1], u64(0x113FAA2906A13B3F));
  CHECK_EQ(table::FIVE_POWER_TABLE[650][0], u64(0x8E679C2F5E44FF8F));
  CHECK_EQ(table::FIVE_POWER_TABLE[650][1], u64(0x570F09EAA7EA7648));
  CHECK_EQ(table::FIVE_POWER_TABLE[342][0], u64(0x8000000000000000));  // 5^0
  CHECK_EQ(table::FIVE_POWER_TABLE[341][1], u64(0xCCCCCCCCCCCCCCCD));  // 5^-1, truncated plus one
  // 5^1 is stored as 0xA000000000000000 in the high word; times 2^63 this halves to
  // 0x5000000000000000 in the high word of the product.
  lemire::U128 p = lemire::compute_product_approx(1, u64(1) << 63, 64);
  CHECK_EQ(p.hi, u64(0x5000000000000000));
  CHECK_EQ(p.lo, u64(0));
  // The arguments are the decimal exponent and the mantissa. The result is the fraction without
  // its hidden bit and the biased exponent, so 1.0 is {0, 1023}.
  CHECK((lemire::compute_float<f64>(0, 1) == BiasedFp{0, 1023}));
  // Exponents outside the table's range are settled without a product: -343 gives zero and 309
  // infinity, which is exponent 0x7FF with an empty fraction.
  CHECK((lemire::compute_float<f64>(-343, 1) == BiasedFp::zero_pow2(0)));
  CHECK((lemire::compute_float<f64>(309, 1) == BiasedFp::zero_pow2(0x7FF)));
  CHECK((lemire::compute_float<f64>(5, 0) == BiasedFp::zero_pow2(0)));
  // 3 is 1.5 * 2^1: the fraction's top bit is 0x400000 and the biased exponent 127 + 1.
  CHECK((lemire::compute_float<f32>(0, 3) == BiasedFp{0x400000, 128}));
  CHECK_EQ(biased_fp_to_float<f64>(BiasedFp{0, 1023}), 1.0);
  CHECK((slow::parse_long_mantissa<f64>(reinterpret_cast<const u8*>("0.5"), 3) == BiasedFp{0, 1022}));
  CHECK((slow::parse_long_mantissa<f64>(reinterpret_cast<const u8*>("1e309"), 5) == BiasedFp::zero_pow2(0x7FF)));
}

VESK_TEST(slow_path_decimal_operations) {
  CHECK(digits_are(dec("123.450e2"), "12345", 5));
  // Zeros at both ends are dropped and show up in the point alone, so equal values get equal
  // digits.
  CHECK(digits_are(dec("000.00120"), "12", -2));
  CHECK(digits_are(dec("100"), "1", 3));
  CHECK(digits_are(dec("0"), "", 0));
  CHECK(digits_are(dec("1.5e-3"), "15", -2));
  // round() gives the nearest integer, and an exact half goes to the even one: 2.5 to 2, 3.5 to 4.
  CHECK_EQ(dec("2.5").round(), u64(2));
  CHECK_EQ(dec("3.5").round(), u64(4));
  CHECK_EQ(dec("3.51").round(), u64(4));
  CHECK_EQ(dec("2.49").round(), u64(2));
  CHECK_EQ(dec("0.5").round(), u64(0));
  // 10^19 would fit a u64, but round() already saturates to all ones for this many integer digits.
  CHECK_EQ(dec("1e19").round(), ~u64(0));
  CHECK_EQ(dec("1e-1").round(), u64(0));
  decimal::Decimal t = dec("2.5");
  t.truncated = true;  // digits beyond the stored ones break the tie upwards
  CHECK_EQ(t.round(), u64(3));

  decimal::Decimal d = dec("1");
  // Shifts multiply or divide the decimal by a power of two in place. Below, 5 shifted left by 1
  // is 10, stored as the digit 1 with point 2 once the zero is trimmed.
  d.left_shift(3);
  CHECK(digits_are(d, "8", 1));
  d = dec("5");
  d.left_shift(1);
  CHECK(digits_are(d, "1", 2));
  d = dec("1");
  d.left_shift(60);
  CHECK(digits_are(d, "1152921504606846976", 19));
  d = dec("1");
  d.right_shift(1);
  CHECK(digits_are(d, "5", 0));
  d = dec("1");
  // 1 / 8 = 0.125: a right shift adds digits after the point instead of losing them.
  d.right_shift(3);
  CHECK(digits_are(d, "125", 0));
  // Counts the integer digits that the shift will add: 5 * 2 = 10 gains one, 4 * 2 = 8 gains none.
  CHECK_EQ(decimal::number_of_digits_decimal_left_shift(dec("5"), 1), usize(1));
  CHECK_EQ(decimal::number_of_digits_decimal_left_shift(dec("4"), 1), usize(0));
  // Beyond 768 digits: truncated, and the value is still decided.
  char many[900];
  memset(many, '1', 850);
  many[850] = 0;
  decimal::Decimal big = dec(many);
  CHECK_EQ(big.num_digits, usize(768));
  CHECK(big.truncated);
  // The point counts all 850 integer digits, including the 82 not stored, so the magnitude
  // survives truncation.
  CHECK_EQ(big.decimal_point, 850);
  // Far below the smallest value: right shifts end at zero.
  d = dec("1e-2100");
  // An empty digit list is how zero is stored. The limit of 200 rounds makes a value that does not
  // get there fail the check below rather than loop forever.
  for (int i = 0; i < 200 && d.num_digits != 0; ++i) d.right_shift(60);
  CHECK_EQ(d.num_digits, usize(0));
}
