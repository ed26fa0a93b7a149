// Integers from text: every width and radix, the error kinds and texts, the
// non-zero types, and the radix contract.
#include "core/num_support.hpp"
#include "vesk/core/num/mod.hpp"

using namespace vesk;
using core::str;
using core::num::from_str_radix;
using core::num::IntErrorKind;
using core::num::ParseIntError;
using num_test::panics_with;

namespace {
// The length comes from strlen, so a text with a zero byte inside can't be tested through this
// helper. The value is unwrapped only after is_ok has held.
template <class T>
bool gives(const char* s, u32 radix, T want) {
  auto r = from_str_radix<T>(str::from_utf8_unchecked(s, strlen(s)), radix);
  return r.is_ok() && r.unwrap_unchecked() == want;
}
// The exact kind is compared, so an error of another kind counts as a failure too.
template <class T>
bool fails(const char* s, u32 radix, IntErrorKind want) {
  auto r = from_str_radix<T>(str::from_utf8_unchecked(s, strlen(s)), radix);
  return r.is_err() && r.unwrap_err_unchecked().kind() == want;
}
}  // namespace

VESK_TEST(values_and_signs) {
  CHECK(gives<i32>("+5", 10, 5));
  CHECK(gives<i8>("-128", 10, -128));
  CHECK(gives<i8>("127", 10, 127));
  CHECK(gives<u8>("255", 10, 255));
  CHECK(gives<u8>("fF", 16, 255));
  // Digits above 9 are letters of either case: 35 * 36 + 35 = 1295.
  CHECK(gives<u16>("zZ", 36, 1295));
  // The magnitude of the minimum is one more than the maximum, so building the number as a
  // positive value and negating it at the end would overflow.
  CHECK(gives<i64>("-9223372036854775808", 10, INT64_MIN));
  CHECK(gives<u64>("18446744073709551615", 10, UINT64_MAX));
  CHECK(gives<u64>("1111111111111111111111111111111111111111111111111111111111111111", 2, UINT64_MAX));
  CHECK(gives<i128>("-170141183460469231731687303715884105728", 10, i128(u128(1) << 127)));
  CHECK(gives<u128>("340282366920938463463374607431768211455", 10, ~u128(0)));
  // Leading zeros are free: the length of a text alone does not decide whether it overflows.
  CHECK(gives<u32>("00000000000000000000000000000000000000042", 10, 42));
  CHECK(gives<i16>("-0", 10, 0));
  CHECK(gives<i32>("-7fffffff", 16, -0x7FFFFFFF));
}

VESK_TEST(error_kinds_in_order) {
  CHECK(fails<i32>("", 10, IntErrorKind::Empty));
  CHECK(fails<u32>("", 2, IntErrorKind::Empty));
  // A sign with no digits is an invalid digit, not an empty text.
  CHECK(fails<i32>("+", 10, IntErrorKind::InvalidDigit));
  CHECK(fails<i32>("-", 10, IntErrorKind::InvalidDigit));
  // For unsigned types a minus is no sign at all but a bad digit, so even "-0" fails.
  CHECK(fails<u32>("-", 10, IntErrorKind::InvalidDigit));
  CHECK(fails<u32>("-1", 10, IntErrorKind::InvalidDigit));
  CHECK(fails<u32>("-0", 10, IntErrorKind::InvalidDigit));
  CHECK(fails<i32>(" 5", 10, IntErrorKind::InvalidDigit));
  CHECK(fails<i32>("5 ", 10, IntErrorKind::InvalidDigit));
  CHECK(fails<i32>("1a", 10, IntErrorKind::InvalidDigit));
  CHECK(fails<i32>("1_000", 10, IntErrorKind::InvalidDigit));
  // The radix comes only from the parameter; a prefix is not skipped, and its x is no hexadecimal
  // digit.
  CHECK(fails<i32>("0x10", 16, IntErrorKind::InvalidDigit));
  CHECK(fails<i32>("+-1", 10, IntErrorKind::InvalidDigit));
  // In radix 36 every ASCII letter and digit is valid, so it takes bytes outside ASCII to show
  // that those are refused.
  CHECK(fails<u8>("\xc3\xa9", 36, IntErrorKind::InvalidDigit));
  CHECK(fails<i8>("128", 10, IntErrorKind::PosOverflow));
  CHECK(fails<i8>("-129", 10, IntErrorKind::NegOverflow));
  CHECK(fails<u8>("256", 10, IntErrorKind::PosOverflow));
  CHECK(fails<u64>("18446744073709551616", 10, IntErrorKind::PosOverflow));
  // The overflow is reported where it happens, an invalid digit at the
  // overflowing position wins, a later one does not.
  CHECK(fails<u8>("2560x", 10, IntErrorKind::PosOverflow));
  // 25 * 10 + 6 = 256 is already out of range at the third digit, so the x is never reached.
  CHECK(fails<u8>("256x", 10, IntErrorKind::PosOverflow));
  CHECK(fails<u8>("25x6", 10, IntErrorKind::InvalidDigit));
  // 255 still fits and the 0 after it is a valid digit, so the overflow to 2550 comes before the
  // x.
  CHECK(fails<u8>("2550x", 10, IntErrorKind::PosOverflow));
  // Going on from 255 would overflow with any digit, but the byte at that place is looked at first
  // and is invalid.
  CHECK(fails<u8>("255x", 10, IntErrorKind::InvalidDigit));
  // Texts longer than any in-range number without leading zeros.
  CHECK(fails<i32>("21474836470x", 10, IntErrorKind::PosOverflow));
  CHECK(fails<i32>("2147483647x0", 10, IntErrorKind::InvalidDigit));
  CHECK(fails<i32>("2147483648x", 10, IntErrorKind::PosOverflow));
  // The digits reach exactly the minimum, which is in range, so the x decides; without the minus,
  // the line above overflows at the 8.
  CHECK(fails<i32>("-2147483648x", 10, IntErrorKind::InvalidDigit));
  CHECK(fails<i32>("-21474836480", 10, IntErrorKind::NegOverflow));
  CHECK(fails<i32>("214748364x00", 10, IntErrorKind::InvalidDigit));
  // The value is 2^32, one more than the type holds, and the zeros in front must not hide that.
  CHECK(fails<u32>("0000004294967296", 10, IntErrorKind::PosOverflow));
  CHECK(gives<i32>("-0000002147483648", 10, INT32_MIN));
  CHECK(gives<u16>("0000000000065535", 10, 65535));
}

VESK_TEST(error_texts) {
  struct {
    IntErrorKind k;
    const char* text;
    const char* debug;
  } cases[] = {
      {IntErrorKind::Empty, "cannot parse integer from empty string", "ParseIntError { kind: Empty }"},
      {IntErrorKind::InvalidDigit, "invalid digit found in string", "ParseIntError { kind: InvalidDigit }"},
      {IntErrorKind::PosOverflow, "number too large to fit in target type", "ParseIntError { kind: PosOverflow }"},
      {IntErrorKind::NegOverflow, "number too small to fit in target type", "ParseIntError { kind: NegOverflow }"},
      {IntErrorKind::Zero, "number would be zero for non-zero type", "ParseIntError { kind: Zero }"}};
  // Each kind is checked in two forms, the sentence for users through fmt_display and the
  // derived-style record through Debug.
  for (auto& c : cases) {
    vesk_test::FixedSink sink;
    core::fmt::Formatter f(sink);
    CHECK(ParseIntError{c.k}.fmt_display(f).is_ok());
    CHECK(sink.text() == str::from_c_unchecked(c.text));
    CHECK(num_test::shows(ParseIntError{c.k}, c.debug));
  }
  vesk_test::FixedSink sink;
  core::fmt::Formatter f(sink);
  CHECK(core::num::TryFromIntError{}.fmt_display(f).is_ok());
  CHECK(sink.text() == str("out of range integral type conversion attempted"));
  CHECK(num_test::shows(core::num::TryFromIntError{}, "TryFromIntError(())"));
}

VESK_TEST(from_str_for_integers_and_non_zero_types) {
  CHECK(core::parse<i32>("-42").unwrap() == -42);
  CHECK(core::parse<u128>("7").unwrap() == 7);
  CHECK(core::parse<core::num::NonZeroU32>("7").unwrap().get() == 7);
  auto z = core::parse<core::num::NonZeroI8>("0");
  // The text is a valid i8, so it is the non-zero type that turns the 0 into an error.
  CHECK(z.is_err() && z.unwrap_err_unchecked().kind() == IntErrorKind::Zero);
  auto o = core::parse<core::num::NonZeroU8>("300");
  // A range error of the underlying integer keeps its own kind.
  CHECK(o.is_err() && o.unwrap_err_unchecked().kind() == IntErrorKind::PosOverflow);
  CHECK(core::parse<f64>("2.5").unwrap() == 2.5);
  CHECK(core::parse<f32>("0.1").unwrap() == 0.1f);
}

VESK_TEST(radix_outside_2_to_36_panics) {
  CHECK(panics_with([] { (void)from_str_radix<i32>("1", 37); },
                    "from_str_radix_int: must lie in the range `[2, 36]` - found 37"));
  // The text is empty as well, so this shows that the radix is checked before the text is looked
  // at.
  CHECK(panics_with([] { (void)from_str_radix<u8>("", 1); },
                    "from_str_radix_int: must lie in the range `[2, 36]` - found 1"));
  // This radix is above INT32_MAX, so the message would show a negative number if it were printed
  // as a signed 32-bit value.
  CHECK(panics_with([] { (void)from_str_radix<u8>("1", 4000000000u); },
                    "from_str_radix_int: must lie in the range `[2, 36]` - found 4000000000"));
}

// The caught payload owns its text: reading it after the panic has left the
// parsing frame gives the whole message (memcheck sees no stale stack reads).
VESK_TEST(radix_panic_payload_outlives_the_frame) {
  auto r = vesk::std::panic::catch_unwind([] { (void)from_str_radix<i64>("7", 99); });
  CHECK(r.is_err());
  str scratch;
  const str* text = vesk::std::panic::payload_str(r.unwrap_err_unchecked(), &scratch);
  CHECK(text != nullptr);
  // The test keeps its own guard so that a null pointer, already reported by the check above, is
  // not read.
  if (text) CHECK_EQ(*text, str("from_str_radix_int: must lie in the range `[2, 36]` - found 99"));
}

// Decimal text of every width against a model that widens to 128 bits:
// random digit strings of every length around each type's limit, with a
// sign, zero padding and a bad byte at a random place, agree on the value
// or on the error kind.
namespace {
// The seed is taken by reference, so successive calls continue one random sequence instead of
// repeating the same texts for each width.
template <class T>
void decimal_against_model(u64& seed) {
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  constexpr bool is_signed = T(-1) < T(0);
  // For i8 this gives 2^7 - 1 = 127 and a minimum of -128; for u8 it gives 255 and 0. Both limits
  // are held in i128 so that one comparison serves every type.
  const i128 max = i128((u128(1) << (sizeof(T) * 8 - (is_signed ? 1 : 0))) - 1);
  const i128 min = is_signed ? -max - 1 : 0;
  // '/' and ':' are the direct neighbours of '0' and '9' in ASCII, so they catch a digit range
  // that is off by one. The signs are valid only in front, and the last bytes test the zero byte
  // and values that are negative as signed char.
  static const char bad[] = {'a', ' ', '/', ':', '+', '-', char(0xC3), '\0', char(0x80), char(0xFF)};
  // The longest text is one sign, 19 zeros and 23 digits, 43 bytes in all.
  char text[48];
  for (int round = 0; round < 4000; ++round) {
    usize n = 0;
    const int sign = int(next() % 4);  // none, '+', '-', none
    if (sign == 1) text[n++] = '+';
    if (sign == 2) text[n++] = '-';
    const usize zeros = next() % 8 == 0 ? usize(next() % 20) : 0;
    for (usize i = 0; i < zeros; ++i) text[n++] = '0';
    const usize digits = usize(next() % 24);
    for (usize i = 0; i < digits; ++i) text[n++] = char('0' + next() % 10);
    // The test for n comes first because an empty text would mean a remainder by zero. The bad
    // byte may replace the sign or put a new one in front, so the model below reads the finished
    // text and not the choices made here.
    if (n > 0 && next() % 5 == 0) text[next() % n] = bad[next() % sizeof bad];
    // The model: the digits in order, an invalid one first, then the range.
    bool negative = false;
    usize i = 0;
    core::Option<IntErrorKind> err = core::None;
    i128 acc = 0;
    if (n == 0) err = core::Some(IntErrorKind::Empty);
    else if (n == 1 && (text[0] == '+' || text[0] == '-')) err = core::Some(IntErrorKind::InvalidDigit);
    else if (text[0] == '+') i = 1;
    else if (is_signed && text[0] == '-') negative = true, i = 1;
    // A minus before an unsigned type leaves i at 0, so this loop meets it as an invalid digit.
    for (; err.is_none() && i < n; ++i) {
      // The subtraction is unsigned, so bytes below '0' wrap to huge values and the single
      // comparison with 9 refuses both sides of the range.
      unsigned d = unsigned(u8(text[i])) - '0';
      if (d > 9) {
        err = core::Some(IntErrorKind::InvalidDigit);
        break;
      }
      // Negative numbers are built downwards so that the minimum itself is reached without passing
      // the maximum. The loop stops at the first value out of range, so acc never grows beyond
      // about ten times a 64-bit limit, which i128 holds easily.
      acc = negative ? acc * 10 - i128(d) : acc * 10 + i128(d);
      if (acc > max) err = core::Some(IntErrorKind::PosOverflow);
      if (acc < min) err = core::Some(IntErrorKind::NegOverflow);
    }
    auto r = from_str_radix<T>(str::from_utf8_unchecked(text, n), 10);
    if (err.is_some()) {
      CHECK(r.is_err() && r.unwrap_err_unchecked().kind() == err.unwrap_unchecked());
    } else {
      // The result is widened before comparing, so signed and unsigned types are compared by
      // value.
      CHECK(r.is_ok() && i128(r.unwrap_unchecked()) == acc);
    }
  }
}
}  // namespace

VESK_TEST(decimal_against_a_wide_model) {
  // The fixed seed makes every run the same; because it is passed along, changing the order of the
  // calls changes the texts each type gets. The 128-bit types are left out because the model's
  // i128 has no room for the digit that overflows them.
  u64 seed = 0x243F6A8885A308D3ull;
  decimal_against_model<u8>(seed);
  decimal_against_model<i8>(seed);
  decimal_against_model<u16>(seed);
  decimal_against_model<i16>(seed);
  decimal_against_model<u32>(seed);
  decimal_against_model<i32>(seed);
  decimal_against_model<u64>(seed);
  decimal_against_model<i64>(seed);
}
