// Conversions into and out of char, digits, encodings.
#include "harness.hpp"
#include "vesk/core/str/mod.hpp"

using namespace vesk;
using core::str;
namespace ch = core::char_;

namespace {
// Empties the sink first, so one sink can serve several calls in a test. The returned text comes
// from that sink, which is why callers compare it before formatting again.
template <class T>
str display(const T& v, vesk_test::FixedSink& out) {
  out.len = 0;
  core::fmt::Formatter f(out);
  (void)core::fmt::Display<T>::fmt(v, f);
  return out.text();
}
}  // namespace

// The rows sit on both sides of each edge: D7FF/D800 and DFFF/E000 around the surrogates,
// 10FFFF/110000 at the top.
VESK_TEST(from_u32_boundaries) {
  const struct {
    u32 v;
    bool ok;
  } cases[] = {{0, true},       {0x7F, true},     {0xD7FF, true},    {0xD800, false},
               {0xDBFF, false}, {0xDC00, false},  {0xDFFF, false},   {0xE000, true},
               {0xFFFF, true},  {0x10FFFF, true}, {0x110000, false}, {0xFFFFFFFF, false}};
  for (auto c : cases) {
    CHECK_EQ(ch::from_u32(c.v).is_some(), c.ok);
    CHECK_EQ(ch::try_from_u32(c.v).is_ok(), c.ok);
  }
  vesk_test::FixedSink o;
  CHECK_EQ(display(ch::CharTryFromError{}, o), str("converted integer out of range for `char`"));
  // The conversion goes by value, not by encoding: U+00FF fits one byte here although its UTF-8
  // form takes two.
  CHECK(ch::try_into_u8(U'\u00FF') == core::Ok(u8(0xFF)));
  CHECK(ch::try_into_u8(U'\u0100').is_err());
  CHECK_EQ(display(ch::TryFromCharError{}, o), str("unicode code point out of range"));
}

VESK_TEST(from_str_and_digits) {
  // Three bytes but one char, so the length test must count chars rather than bytes.
  CHECK(ch::from_str("\xE2\x82\xAC") == core::Ok(U'\u20AC'));
  CHECK(ch::from_str("") == core::Err(ch::ParseCharError{ch::CharErrorKind::EmptyString}));
  CHECK(ch::from_str("ab") == core::Err(ch::ParseCharError{ch::CharErrorKind::TooManyChars}));
  vesk_test::FixedSink o;
  CHECK_EQ(display(ch::from_str("").unwrap_err_unchecked(), o), str("cannot parse char from empty string"));
  CHECK_EQ(display(ch::from_str("xy").unwrap_err_unchecked(), o), str("too many characters in string"));
  CHECK(ch::to_digit(U'7', 10) == core::Some(7u));
  // Letters go on from 9 in either case, so z is 10 + 25 = 35, the largest digit of radix 36.
  CHECK(ch::to_digit(U'z', 36) == core::Some(35u));
  CHECK(ch::to_digit(U'Z', 36) == core::Some(35u));
  CHECK(ch::to_digit(U'a', 10).is_none());
  // An Arabic-Indic zero is a decimal digit in Unicode, yet it is refused here.
  CHECK(ch::to_digit(U'\u0660', 10).is_none());
  CHECK(ch::from_digit(11, 16) == core::Some(U'b'));
  CHECK(ch::from_digit(10, 10).is_none());
  // A bad radix ends the process, so the call runs in a forked child and its stderr is read
  // afterwards.
  const auto& out = vesk_test::forked([] { (void)ch::to_digit(U'1', 37); });
  CHECK(!out.exited_with(0));
  CHECK(out.stderr_text().contains("to_digit: invalid radix -- radix must be in the range 2 to 36 inclusive"));
}

// Every scalar value round-trips through both encodings.
VESK_TEST(encodings_round_trip) {
  u8 b[4];
  u16 w[2];
  // Steps by 1 below 0x3000, which takes in the length changes at 0x80 and 0x800, and by 7 above.
  for (u32 v = 0; v <= 0x10FFFF; v += (v < 0x3000 ? 1 : 7)) {
    // Surrogates have no encoding of their own and must not reach the encoders.
    if (!ch::is_scalar(v)) continue;
    char32_t c = char32_t(v);
    str s = ch::encode_utf8(c, b);
    CHECK_EQ(s.len(), ch::len_utf8(c));
    CHECK(core::text::from_utf8(s.as_bytes()).is_ok());
    auto d = s.chars();
    CHECK_EQ(u32(d.next().unwrap_or(0)), v);
    auto u = ch::encode_utf16(c, w);
    CHECK_EQ(u.size(), ch::len_utf16(c));
    auto dec = ch::decode_utf16(::std::span<const u16>(u.data(), u.size()));
    CHECK_EQ(u32(dec.next().unwrap().unwrap()), v);
  }
  const auto& out = vesk_test::forked([] {
    u8 small[2];
    (void)ch::encode_utf8(U'\u20AC', small);
  });
  CHECK(out.stderr_text().contains("encode_utf8: need 3 bytes to encode U+20AC, but the buffer has 2"));
}
