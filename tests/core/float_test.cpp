// The float text forms through the formatting engine: Display, Debug and the
// exponent forms, with precision, sign, width, fill and the zero flag.
#include <stdio.h>
#include <string.h>

#include "harness.hpp"
#include "vesk/core/fmt/rt.hpp"

using namespace vesk;
namespace fmt = vesk::core::fmt;
using core::str;

namespace {

// T keeps the argument's own float type, which decides the shortest digits: 0.1f prints as "0.1",
// but the same value widened to f64 prints as "0.10000000149011612".
template <class T>
bool prints(const char* format, T v, const char* want) {
  vesk_test::FixedSink sink;
  const fmt::rt::Argument args[] = {fmt::rt::Argument::of(v)};
  // The format string is parsed at run time, which lets one helper serve every format in the
  // tests.
  auto r = fmt::rt::write(fmt::dyn_write(sink), str::from_c_unchecked(format), args);
  if (r.is_err()) {
    fprintf(stderr, "%s: format error\n", format);
    return false;
  }
  if (sink.text() == str::from_c_unchecked(want)) return true;
  // The caller's CHECK sees only a bool, so the details are printed here. The length is passed
  // explicitly, so the buffer needs no terminator.
  fprintf(stderr, "%s: got \"%.*s\", want \"%s\"\n", format, int(sink.len), sink.buf, want);
  return false;
}

const f64 NAN64 = __builtin_nan("");
const f64 INF = __builtin_inf();

}  // namespace

VESK_TEST(display_is_the_shortest_decimal) {
  CHECK(prints("{}", 1.0, "1"));
  CHECK(prints("{}", 100.0, "100"));
  CHECK(prints("{}", 0.1, "0.1"));
  CHECK(prints("{}", 1e-7, "0.0000001"));
  // Display stays positional however large or small the value; only Debug and the exponent forms
  // write an "e".
  CHECK(prints("{}", 1e21, "1000000000000000000000"));
  CHECK(prints("{}", -0.0, "-0"));
  CHECK(prints("{:+}", 0.0, "+0"));
  CHECK(prints("{:+}", INF, "+inf"));
  CHECK(prints("{}", -INF, "-inf"));
  // NaN shows no sign, even with the sign bit set and the plus flag given.
  CHECK(prints("{:+}", -NAN64, "NaN"));
  CHECK(prints("{}", 0.1f, "0.1"));
  CHECK(prints("{}", f64(0.1f), "0.10000000149011612"));
  CHECK(prints("{}", 16777216.0f, "16777216"));
}

// The plain form covers magnitudes from 1e-4 up to but not including 1e16, and zero. So 0.0001 and
// 1e15 are written out, while 1e-5 and 1e16 take an exponent. Plain whole numbers keep a ".0",
// unlike in Display.
VESK_TEST(debug_switches_to_the_exponent_form_far_from_one) {
  CHECK(prints("{:?}", 1.0, "1.0"));
  CHECK(prints("{:?}", 0.1 + 0.2, "0.30000000000000004"));
  CHECK(prints("{:?}", 1e15, "1000000000000000.0"));
  CHECK(prints("{:?}", 1e16, "1e16"));
  CHECK(prints("{:?}", 1e-5, "1e-5"));
  CHECK(prints("{:?}", 0.0001, "0.0001"));
  // The f32 nearest 1e-4 is 9.99999974737875e-05, below the bound; the next
  // one up is above it. Around 1e16 the f32 nearest lies above the bound.
  CHECK(prints("{:?}", 1e-4f, "1e-4"));
  CHECK(prints("{:?}", __builtin_nextafterf(1e-4f, 1.0f), "0.000100000005"));
  CHECK(prints("{:?}", -1e-4f, "-1e-4"));
  CHECK(prints("{:?}", 1e16f, "1e16"));
  // Neighbouring f32 values are 2^30 apart just below 1e16, so seven digits identify this one and
  // the rest is filled with zeros.
  CHECK(prints("{:?}", __builtin_nextafterf(1e16f, 0.0f), "9999999000000000.0"));
  CHECK(prints("{:?}", 0.0, "0.0"));
  CHECK(prints("{:?}", -0.0, "-0.0"));
  // The largest finite f64, followed by the smallest positive one, which is subnormal.
  CHECK(prints("{:?}", 1.7976931348623157e308, "1.7976931348623157e308"));
  CHECK(prints("{:?}", 5e-324, "5e-324"));
  CHECK(prints("{:?}", NAN64, "NaN"));
  CHECK(prints("{:?}", -INF, "-inf"));
  CHECK(prints("{:?}", 1e16f, "1e16"));
  CHECK(prints("{:?}", 1.5f, "1.5"));
  // An explicit precision turns the switch off: the same 1e16 that takes an exponent under {:?} is
  // written in full.
  CHECK(prints("{:.3?}", 1e16, "10000000000000000.000"));
}

VESK_TEST(exponent_forms) {
  CHECK(prints("{:e}", 1234.5, "1.2345e3"));
  CHECK(prints("{:E}", 1234.5, "1.2345E3"));
  CHECK(prints("{:e}", 0.0, "0e0"));
  CHECK(prints("{:.2e}", 0.0, "0.00e0"));
  // A precision beyond the digits of the value pads with zeros before the exponent.
  CHECK(prints("{:.30e}", 1.0, "1.000000000000000000000000000000e0"));
  CHECK(prints("{:e}", 1e-7, "1e-7"));
  // 1250 is exactly 1.25e3, a tie at one decimal, and goes to the even digit 2. The next two
  // checks are ties as well: 2.5 goes down to 2 and 3.5 up to 4.
  CHECK(prints("{:.1e}", 1250.0, "1.2e3"));
  CHECK(prints("{:.0e}", 2.5, "2e0"));
  CHECK(prints("{:.0e}", 3.5, "4e0"));
  CHECK(prints("{:e}", INF, "inf"));
  // The upper-case form changes only the exponent letter, not the spelling of NaN.
  CHECK(prints("{:E}", NAN64, "NaN"));
  CHECK(prints("{:+e}", 1.0f, "+1e0"));
}

// Only values exact in binary can tie: 0.125 goes to 0.12 and 0.375 to 0.38, both ending in an
// even digit. 2.675 is stored slightly below its decimal spelling, so it is no tie and rounds down
// to 2.67.
VESK_TEST(precision_rounds_half_to_even_on_the_binary_value) {
  CHECK(prints("{:.0}", 0.5, "0"));
  CHECK(prints("{:.0}", 1.5, "2"));
  CHECK(prints("{:.0}", 2.5, "2"));
  CHECK(prints("{:.2}", 0.125, "0.12"));
  CHECK(prints("{:.2}", 0.375, "0.38"));
  CHECK(prints("{:.2}", 2.675, "2.67"));
  CHECK(prints("{:.1}", 0.05, "0.1"));  // 0.05 is slightly above one half
  // The sign survives even when every remaining digit rounds to zero.
  CHECK(prints("{:.3}", -0.0001, "-0.000"));
  CHECK(prints("{:.5}", 1.0f, "1.00000"));
  CHECK(prints("{:.1}", NAN64, "NaN"));
}

VESK_TEST(width_fill_and_zero_flag) {
  // Zeros go between the sign and the digits: "-1.500" is six characters, so width 8 adds two
  // after the minus.
  CHECK(prints("{:08.3}", -1.5, "-001.500"));
  CHECK(prints("{:05}", NAN64, "00NaN"));
  CHECK(prints("{:05}", -INF, "-0inf"));
  // Without an alignment numbers go to the right, unlike the text in the {:<8} case below.
  CHECK(prints("{:8}", 1.5, "     1.5"));
  CHECK(prints("{:<8}", 1.5, "1.5     "));
  CHECK(prints("{:^8}", -1.5, "  -1.5  "));
  // Rounding comes before padding: "+1.23e3" is seven characters, so width 9 leaves two for the
  // fill.
  CHECK(prints("{:*>+9.2e}", 1234.5, "**+1.23e3"));
  // 2.25 ties to 2.2, and "+2.2" then needs six zeros to reach width 10.
  CHECK(prints("{:+010.1}", 2.25, "+0000002.2"));
  // Width is a minimum; longer text is never cut.
  CHECK(prints("{:3}", 1234.5, "1234.5"));
  CHECK(prints("{:>10?}", 1e-5, "      1e-5"));
}

VESK_TEST(huge_precision_is_zero_filled_after_the_exact_digits) {
  vesk_test::FixedSink sink;
  const f64 tenth = 0.1;
  const fmt::rt::Argument args[] = {fmt::rt::Argument::of(tenth)};
  CHECK(fmt::rt::write(fmt::dyn_write(sink), "{:.2000}", args).is_ok());
  // "0." and 2000 decimals make 2002 bytes, all of which the sink must be able to hold.
  CHECK(sink.len == 2002);
  // The exact value of this f64 has 55 decimals and ends at byte 57, so the 60 compared bytes also
  // cover the first three filler zeros.
  CHECK(memcmp(sink.buf, "0.1000000000000000055511151231257827021181583404541015625000", 60) == 0);
  for (usize i = 60; i < sink.len; ++i) CHECK(sink.buf[i] == '0');
}

namespace {
// The text of one value through the runtime front end.
template <class T>
str text_of(vesk_test::FixedSink& sink, const char* format, T v) {
  // Clearing the length lets one sink serve many calls. The returned text lies in the sink, so it
  // lasts only until the sink is next written.
  sink.len = 0;
  const fmt::rt::Argument args[] = {fmt::rt::Argument::of(v)};
  CHECK(fmt::rt::write(fmt::dyn_write(sink), str::from_c_unchecked(format), args).is_ok());
  return sink.text();
}
// Without a width the shortest forms are written straight from the digits;
// a width of 1 (never wider than the text) takes the digit parts, whose text
// the differential tests check against Python. Both must agree.
template <class T>
void same_with_and_without_width(T v) {
  static const char* const pairs[][2] = {{"{}", "{:1}"}, {"{:?}", "{:1?}"}, {"{:e}", "{:1e}"},
                                         {"{:E}", "{:1E}"}, {"{:+}", "{:+1}"}, {"{:+e}", "{:+1e}"}};
  // Two sinks are needed because both texts must be alive at once for the comparison.
  vesk_test::FixedSink a, b;
  for (const auto& p : pairs) {
    str direct = text_of(a, p[0], v), parts = text_of(b, p[1], v);
    // %a prints the value in hexadecimal without rounding, so a failing input can be reproduced
    // exactly.
    if (direct != parts) fprintf(stderr, "%s of %a: \"%.*s\" vs \"%.*s\"\n", p[0], double(v), int(a.len), a.buf, int(b.len), b.buf);
    CHECK_EQ(direct, parts);
  }
}
}  // namespace

VESK_TEST(shortest_direct_text_matches_the_parts) {
  // A fixed seed makes every run test the same values. It must not be zero, since the xor-shift
  // steps below would then yield zero for ever.
  vesk::u64 x = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  const usize rounds = vesk_test::scaled(30000);
  for (usize i = 0; i < rounds; ++i) {
    vesk::u64 b = next();
    // Random bits reach every exponent, subnormals included, which random decimal values would
    // rarely do. The f32 reuses the upper half of the same word.
    f64 d = __builtin_bit_cast(f64, b);
    f32 s = __builtin_bit_cast(f32, vesk::u32(b >> 32));
    // Infinity and NaN both give NaN when subtracted from themselves, so only finite values pass.
    if (d - d == 0) same_with_and_without_width(d);
    if (s - s == 0) same_with_and_without_width(s);
    // Short decimals, every position of the point, and values near the
    // limits of the plain layout (40 zeros either side).
    f64 scale = __builtin_bit_cast(f64, vesk::u64(1023 + int(b % 200) - 100) << 52);
    same_with_and_without_width(f64(b % 1000000) / 100.0);
    same_with_and_without_width(f32(f64(b % 100000) / 1000.0));
    // The shift leaves 53 bits, which an f64 holds exactly, and scale is a power of two from
    // 2^-100 to 2^99, so the product moves the point without rounding.
    same_with_and_without_width(f64(b >> 11) * scale);
    // The same idea with the 24 bits an f32 holds; the product stays below 2^123, inside the f32
    // range.
    same_with_and_without_width(f32(vesk::u32(b) >> 8) * f32(scale));
  }
  // Walks the decades from near the smallest f32 to well past the 40-zero limits, so both layouts
  // and the change between them are met. The factors below add long digit strings to each decade.
  for (f64 p = 1e-45; p < 1e60; p *= 10) {
    same_with_and_without_width(p);
    same_with_and_without_width(p * 1.2345678901234567);
    same_with_and_without_width(f32(p));
    same_with_and_without_width(f32(p * 1.2345678));
  }
}
