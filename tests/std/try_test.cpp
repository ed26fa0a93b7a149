// VESK_TRY: an Err or a None leaves the enclosing function at once (the error
// converted into that function's error type), an Ok or a Some is the value
// moved out; the operand is evaluated once, and move-only values pass through.
#include "harness.hpp"
#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/std/io/error.hpp"

using namespace vesk;
using core::Err;
using core::None;
using core::Ok;
using core::Option;
using core::Result;
using core::Some;
namespace io = vesk::std::io;

namespace {

// A move-only value that counts its live copies, so a value lost or
// destroyed twice on either path shows.
int live;
struct Token {
  int n;
  explicit Token(int v) noexcept : n(v) { ++live; }
  Token(Token&& o) noexcept : n(o.n) {
    o.n = -1;
    ++live;
  }
  Token(const Token&) = delete;
  ~Token() { --live; }
};

int evaluations;
Result<Token, int> make(bool ok, int v) {
  ++evaluations;
  if (ok) return Ok(Token(v));
  return Err(v);
}

// Reaches the line after the VESK_TRY only when it did not return.
int reached;
Result<int, int> doubled(bool ok, int v) {
  Token t = VESK_TRY(make(ok, v));
  ++reached;
  return Ok(t.n * 2);
}

Option<int> first_plus(Option<Token> a, Option<int> b) {
  Token t = VESK_TRY(::std::move(a));
  int x = VESK_TRY(::std::move(b));
  ++reached;
  return Some(t.n + x);
}

// An error kind of its own that io::Error is made from, and a function that
// returns the library's errors through io::Result.
Result<int, io::ErrorKind> parse_digit(char c) {
  if (c < '0' || c > '9') return Err(io::ErrorKind::InvalidData);
  return Ok(c - '0');
}
io::Result<int> two_digits(const char* s) {
  int hi = VESK_TRY(parse_digit(s[0]));
  int lo = VESK_TRY(parse_digit(s[1]));
  return Ok(hi * 10 + lo);
}
io::Result<usize> c_length(core::str s) {
  // NulError converts into io::Error (kind InvalidInput).
  alloc::ffi::CString c = VESK_TRY(alloc::ffi::CString::new_(s));
  return Ok(c.as_bytes().size());
}

}  // namespace

VESK_TEST(ok_and_err_paths) {
  const struct {
    bool ok;
    int v;
    Result<int, int> want;
    int reached;
  } cases[] = {
      {true, 21, Ok(42), 1},
      {false, 7, Err(7), 0},
  };
  for (const auto& c : cases) {
    reached = 0;
    evaluations = 0;
    CHECK(doubled(c.ok, c.v) == c.want);
    CHECK_EQ(reached, c.reached);
    CHECK_EQ(evaluations, 1);
    CHECK_EQ(live, 0);
  }
}

VESK_TEST(options) {
  reached = 0;
  CHECK(first_plus(Some(Token(2)), Some(3)) == Some(5));
  CHECK(first_plus(None, Some(3)) == None);
  CHECK(first_plus(Some(Token(2)), None) == None);
  CHECK_EQ(reached, 1);
  CHECK_EQ(live, 0);
}

VESK_TEST(error_converts_into_the_functions_type) {
  auto r = two_digits("42");
  CHECK(r.is_ok() && r.unwrap_unchecked() == 42);
  auto bad = two_digits("4x");
  CHECK(bad.is_err() && bad.unwrap_err_unchecked().kind() == io::ErrorKind::InvalidData);
  auto n = c_length("abc");
  CHECK(n.is_ok() && n.unwrap_unchecked() == 3);
  auto nul = c_length(core::str::from_utf8_unchecked("a\0b", 3));
  CHECK(nul.is_err() && nul.unwrap_err_unchecked().kind() == io::ErrorKind::InvalidInput);
}

VESK_TEST(moves_out_of_a_named_result_and_nests) {
  // ::std::move(x) empties x's value; nested uses on one line get their own
  // temporaries.
  auto f = []() -> Result<int, int> {
    Result<alloc::boxed::Box<int>, int> named = Ok(alloc::boxed::Box<int>::make(5));
    alloc::boxed::Box<int> b = VESK_TRY(::std::move(named));
    CHECK(named.is_ok() && named.unwrap_unchecked().get() == nullptr);
    Result<Result<int, int>, int> outer = Ok(Result<int, int>(Ok(*b + 1)));
    return Ok(VESK_TRY(VESK_TRY(::std::move(outer))) * 10);
  };
  CHECK((f() == Result<int, int>(Ok(60))));
  auto g = []() -> Result<int, int> {
    Result<Result<int, int>, int> outer = Ok(Result<int, int>(Err(9)));
    return Ok(VESK_TRY(VESK_TRY(::std::move(outer))));
  };
  CHECK((g() == Result<int, int>(Err(9))));
  // A Result of no value works as a statement.
  auto h = [](bool fail) -> Result<Unit, int> {
    VESK_TRY(fail ? Result<Unit, int>(Err(1)) : Result<Unit, int>(Ok()));
    return Ok();
  };
  CHECK(h(false).is_ok());
  CHECK((h(true) == Result<Unit, int>(Err(1))));
}
