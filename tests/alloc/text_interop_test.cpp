// Text beside C++'s own: str and String order by bytes with
// std::strong_ordering, convert to std::string_view, and come back from one
// only through a check; a string view formats with {} and {:?}; parse is a
// member too.
#include <string.h>

#include <string_view>

#include "harness.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/num/mod.hpp"

using namespace vesk;
using alloc::String;
using core::str;
using vesk_test::panic_message;

namespace {

// The explicit length keeps an embedded NUL, so "a\0b" with 3 stays three bytes. Nothing is
// validated here: the caller must pass well-formed UTF-8.
str bytes(const char* p, usize n) { return str::from_utf8_unchecked(p, n); }

// memcmp over the common length, then the shorter first: the order C's
// strings and std::string_view agree on.
int reference_order(str a, str b) {
  usize n = a.len() < b.len() ? a.len() : b.len();
  // With no common bytes memcmp is skipped, since a null pointer is not a valid argument to it
  // even for length 0.
  int c = n ? memcmp(a.data(), b.data(), n) : 0;
  // memcmp promises only the sign of its result, so it is folded to -1 or 1 to be comparable with
  // sign() by equality.
  if (c != 0) return c < 0 ? -1 : 1;
  // Reached when the common bytes agree: "ab" against "abc" compares two equal bytes, then 2 < 3
  // gives -1.
  return a.len() < b.len() ? -1 : a.len() > b.len() ? 1 : 0;
}
// Maps the ordering onto the same three values as reference_order, so the two can be compared as
// plain ints.
int sign(::std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

}  // namespace

// Checked on the type alone, without evaluating the comparison; a weaker category such as
// std::weak_ordering would fail to compile here.
static_assert(::std::is_same_v<decltype(str() <=> str()), ::std::strong_ordering>);
static_assert(::std::is_same_v<decltype(String() <=> String()), ::std::strong_ordering>);
static_assert(::std::is_same_v<decltype(String() <=> str()), ::std::strong_ordering>);
// The constant-evaluated path compares bytes as unsigned, as memcmp does.
static_assert(str("a") < str("b") && str("ab") > str("a") && str("") < str("a") && str("x") == str("x"));
// 0xC3 is 195 unsigned and sorts after 'z' (122); read as a signed char it would be -61 and sort
// before it.
static_assert(str("\xC3\xA9") > str("z") && (str("abc") <=> str("abd")) < 0);

VESK_TEST(byte_order_against_memcmp) {
  // The 14 words pair up into 196 ordered pairs, so each is met on both sides and against itself.
  // They include prefixes, embedded NULs and the 0x7F to 0xC3 step where signed and unsigned bytes
  // would disagree. "a\0" belongs between "a" and "ab", as 0 is below 'b'.
  const str words[] = {"", "a", "b", "ab", "abc", "abd", "z", "\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80",
                       bytes("a\0b", 3), bytes("a\0", 2), "A", "\x7F"};
  for (str a : words) {
    for (str b : words) {
      int want = reference_order(a, b);
      CHECK_EQ(sign(a <=> b), want);
      CHECK_EQ(a < b, want < 0);
      CHECK_EQ(a <= b, want <= 0);
      CHECK_EQ(a > b, want > 0);
      CHECK_EQ(a == b, want == 0);
      String sa = String::from(a);
      String sb = String::from(b);
      CHECK_EQ(sign(sa <=> sb), want);
      // A String against a str has its own check, as the operands differ in type and neither is
      // converted by the test.
      CHECK_EQ(sign(sa <=> b), want);
      CHECK_EQ(sa < sb, want < 0);
      // The standard's own order on the converted views agrees.
      CHECK_EQ(sign(::std::string_view(a) <=> ::std::string_view(b)), want);
    }
  }
}

VESK_TEST(string_view_conversions) {
  str s = "h\xC3\xA9llo";
  ::std::string_view v = s;  // implicit, the same bytes
  // Equal pointers show that the view borrows, so it must not outlive the text it came from. The
  // size is in bytes: 6 here, though there are 5 characters.
  CHECK(v.data() == s.data() && v.size() == s.len());
  String owned = String::from(s);
  ::std::string_view ov = owned;
  CHECK(ov.data() == reinterpret_cast<const char*>(owned.as_ptr()) && ov.size() == owned.len());
  CHECK(v == ov);
  // Mixed comparisons go through the view, either way round.
  CHECK(s == v && v == s && owned == v && v == owned);
  CHECK(str("a") < ::std::string_view("b") && ::std::string_view("b") > str("a"));

  // Back from a view: checked, with the same verdict as the byte-span form.
  const struct {
    ::std::string_view in;
    bool ok;
    // Read only for the failing rows; the 0 in a valid row is filler. For "ab\xFF" two good bytes
    // come before the bad one, hence 2.
    usize valid_up_to;
  } cases[] = {
      {"", true, 0},
      {"plain", true, 0},
      {{"a\0b", 3}, true, 0},
      {"h\xC3\xA9", true, 0},
      {"ab\xFF", false, 2},
      {"\xE2\x82", false, 0},        // cut short
      {"x\xED\xA0\x80", false, 1},   // a surrogate
      {"\xC0\x80", false, 0},        // over-long
  };
  for (const auto& c : cases) {
    auto r = str::from_utf8(c.in);
    CHECK_EQ(r.is_ok(), c.ok);
    auto span_r = str::from_utf8(::std::span<const u8>(reinterpret_cast<const u8*>(c.in.data()), c.in.size()));
    // Compares the results themselves, so the two forms must agree on the error as well as on
    // success.
    CHECK(r == span_r);
    if (r.is_ok()) {
      // Success hands back the input's own bytes, not a copy.
      CHECK(r.unwrap().data() == c.in.data() && r.unwrap().len() == c.in.size());
    } else {
      CHECK_EQ(r.unwrap_err().valid_up_to(), c.valid_up_to);
    }
    auto owned_r = String::from_utf8(c.in);
    CHECK_EQ(owned_r.is_ok(), c.ok);
    if (owned_r.is_ok()) CHECK(::std::string_view(owned_r.unwrap()) == c.in);
    // The owning form wraps the UTF-8 error, so the position is read one level further down,
    // through utf8_error().
    if (owned_r.is_err()) CHECK_EQ(owned_r.unwrap_err().utf8_error().valid_up_to(), c.valid_up_to);
    // Limited to the valid rows because String::from panics on invalid UTF-8, as the next test
    // checks.
    if (c.ok) CHECK_EQ(String::from(c.in).as_str(), bytes(c.in.data(), c.in.size()));
  }
  ::std::string_view bad = "a\xFF\xFE" "b\xE2\x82";
  // 0xFF and 0xFE each become one U+FFFD, while the cut-short pair E2 82 becomes a single one:
  // three replacements for four bad bytes.
  CHECK_EQ(String::from_utf8_lossy(bad).as_str(), str("a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD"));
  ::std::string_view good = "fine";
  CHECK(String::from_utf8_lossy(good).as_str().data() == good.data());  // borrowed, not copied
}

VESK_TEST(string_from_invalid_view_panics_with_the_error) {
  // One valid byte precedes 0xFF, which can never be part of UTF-8, so the error has a length of
  // 1.
  CHECK_EQ(panic_message([] { (void)String::from(::std::string_view("a\xFF")); }),
           str("String::from was given invalid UTF-8: Utf8Error { valid_up_to: 1, error_len: Some(1) }"));
  // E2 82 could still be completed by a third byte, so the error length is None rather than a
  // number.
  CHECK_EQ(panic_message([] { (void)String::from(::std::string_view("ok\xE2\x82")); }),
           str("String::from was given invalid UTF-8: Utf8Error { valid_up_to: 2, error_len: None }"));
}

VESK_TEST(string_view_formats) {
  ::std::string_view ok = "h\xC3\xA9";
  ::std::string_view bad = "a\xFF" "b";
  // Width and precision count characters, not bytes: "h\xC3\xA9" is two characters, so width 5
  // adds three spaces, and precision 1 keeps "h" before three dashes fill width 4. For an invalid
  // byte Display writes U+FFFD, while Debug keeps its value visible as an escape.
  const struct {
    String got;
    str want;
  } cases[] = {
      {VESK_FORMAT("{}", ok), "h\xC3\xA9"},
      {VESK_FORMAT("[{:>5}]", ok), "[   h\xC3\xA9]"},
      {VESK_FORMAT("[{:-<4.1}]", ok), "[h---]"},
      {VESK_FORMAT("{:?}", ok), "\"h\xC3\xA9\""},
      {VESK_FORMAT("{:?}", ::std::string_view("tab\t\"q\"")), "\"tab\\t\\\"q\\\"\""},
      {VESK_FORMAT("{}", bad), "a\xEF\xBF\xBD" "b"},
      {VESK_FORMAT("{:?}", bad), "\"a\\xFFb\""},
      {VESK_FORMAT("{}", ::std::string_view()), ""},
  };
  for (const auto& c : cases) CHECK_EQ(c.got.as_str(), c.want);
}

VESK_TEST(parse_member_matches_the_free_function) {
  // Both sides of the i32 maximum are here, along with an empty input, a lone sign, trailing
  // letters and a leading space.
  const str inputs[] = {"42", "-7", "", "+", "12a", "2147483647", "2147483648", " 1"};
  for (str s : inputs) {
    // Failures are compared too, so both forms must give the same error and not merely both fail.
    CHECK(s.parse<i32>() == core::parse<i32>(s));
    CHECK(s.parse<u8>() == core::parse<u8>(s));
  }
  // 255 is the largest u8; 256 in the next check is one too many and must be an error, not wrap to
  // 0.
  CHECK_EQ(str("255").parse<u8>().unwrap(), u8(255));
  CHECK(str("256").parse<u8>().is_err());
  // 2.5 is exact in binary, so plain equality is enough.
  CHECK_EQ(str("2.5").parse<f64>().unwrap(), 2.5);
  String owned = String::from("-12");
  CHECK_EQ(owned.as_str().parse<i64>().unwrap(), i64(-12));
}
