// Option and Result as C++ values: unwrap and its kin give a reference on an
// lvalue and the moved-out value on an rvalue; every combinator works on
// both, copying or borrowing from an lvalue and moving only from an rvalue;
// the panic payload's Debug form lets a failed join be unwrapped.
#include "harness.hpp"
#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/thread/mod.hpp"

using namespace vesk;
using core::Err;
using core::None;
using core::Ok;
using core::Option;
using core::Result;
using core::Some;
using core::str;
namespace fmt = vesk::core::fmt;
namespace vstd = vesk::std;
using vesk_test::panic_message;
using vesk_test::to_text;

namespace {

// Copyable, and a move empties the source (v = -1), so a combinator that
// moves out of an lvalue shows.
struct Val {
  // Every test value is zero or more, so reading -1 here can only mean that the value was moved
  // away.
  int v;
  // The default argument also makes Val default constructible with v = 0, the number the
  // unwrap_or_default checks expect.
  Val(int x = 0) noexcept : v(x) {}
  Val(const Val&) = default;
  Val& operator=(const Val&) = default;
  Val(Val&& o) noexcept : v(o.v) { o.v = -1; }
  Val& operator=(Val&& o) noexcept {
    v = o.v;
    o.v = -1;
    return *this;
  }
  // Lets whole Options and Results be compared. Only v counts, so an emptied Val differs from all
  // the values the tests expect.
  friend bool operator==(const Val& a, const Val& b) noexcept { return a.v == b.v; }
  // Ends up inside the panic messages below: Val(2) is written as "Val(2)".
  fmt::Result fmt_debug(fmt::Formatter& f) const { return VESK_WRITE(f, "Val({})", v); }
};
using R = Result<Val, Val>;
using O = Option<Val>;

}  // namespace

VESK_TEST(unwrap_forms_by_value_category) {
  R r = Ok(Val(1));
  // The operands of decltype are never evaluated. Asking an Ok for its error does not panic here,
  // and the std::move(r) lines below leave r holding Val(1).
  static_assert(::std::is_same_v<decltype(r.unwrap()), Val&>);
  static_assert(::std::is_same_v<decltype(::std::as_const(r).unwrap()), const Val&>);
  // The type is Val and not Val&&, so the result owns its value and outlives the temporary Result.
  static_assert(::std::is_same_v<decltype(R(Ok(Val(1))).unwrap()), Val>);
  static_assert(::std::is_same_v<decltype(r.expect("x")), Val&>);
  static_assert(::std::is_same_v<decltype(r.unwrap_err()), Val&>);
  static_assert(::std::is_same_v<decltype(::std::as_const(r).expect_err("x")), const Val&>);
  static_assert(::std::is_same_v<decltype(::std::move(r).unwrap_unchecked()), Val>);
  static_assert(::std::is_same_v<decltype(::std::move(r).unwrap_err_unchecked()), Val>);
  static_assert(::std::is_same_v<decltype(O().expect("x")), Val>);
  static_assert(::std::is_same_v<decltype(::std::declval<O&>().expect("x")), Val&>);
  static_assert(::std::is_same_v<decltype(O().unwrap_unchecked()), Val>);

  // The reference is to the value inside, and writes go there.
  r.unwrap().v = 7;
  // The 7 written through unwrap plus 1 through expect makes 8. Had unwrap returned a copy the sum
  // would be 2, and with a copy from expect it would stay 7.
  r.expect("present").v += 1;
  CHECK_EQ(r.unwrap_unchecked().v, 8);
  CHECK_EQ(&r.unwrap(), &r.unwrap_unchecked());
  R e = Err(Val(3));
  e.unwrap_err().v = 4;
  CHECK_EQ(e.expect_err("absent").v, 4);
  // An rvalue gives the value up.
  Val taken = ::std::move(r).unwrap();
  CHECK_EQ(taken.v, 8);
  // Moving out empties the Val but does not change which side r holds: it is still Ok, so the
  // unchecked read is valid and finds -1.
  CHECK_EQ(r.unwrap_unchecked().v, -1);
  // Move-only values come out of temporaries.
  alloc::String s = Result<alloc::String, int>(Ok(alloc::String::from("text"))).unwrap();
  CHECK_EQ(s.as_str(), str("text"));
  alloc::String t = Option<alloc::String>(Some(alloc::String::from("opt"))).expect("set");
  CHECK_EQ(t.as_str(), str("opt"));
}

VESK_TEST(failed_unwraps_name_the_other_side) {
  const struct {
    // A plain function pointer, so the lambdas may capture nothing and each one builds its own
    // Result or Option.
    void (*f)();
    str want;
  } cases[] = {
      {[] { (void)R(Err(Val(2))).unwrap(); }, "called `Result::unwrap()` on an `Err` value: Val(2)"},
      {[] {
         // A named r selects the lvalue overload, where the case above used the rvalue one; both
         // must word the message alike.
         R r = Err(Val(3));
         (void)r.unwrap();
       },
       "called `Result::unwrap()` on an `Err` value: Val(3)"},
      {[] {
         // The const overload. The caller's text replaces the standard sentence, and the Debug
         // form of the error follows after a colon.
         const R r = Err(Val(4));
         (void)r.expect("reading the table");
       },
       "reading the table: Val(4)"},
      {[] { (void)R(Ok(Val(5))).unwrap_err(); }, "called `Result::unwrap_err()` on an `Ok` value: Val(5)"},
      {[] {
         R r = Ok(Val(6));
         (void)r.expect_err("should have failed");
       },
       "should have failed: Val(6)"},
      {[] {
         // None carries no value to show, so the message is the caller's text alone.
         O o;
         (void)o.expect("no value");
       },
       "no value"},
      // The panic payload has a Debug form, so a panicked thread's join unwraps.
      {[] { vstd::thread::spawn([] { VESK_PANIC("worker"); }).join().unwrap(); },
       "called `Result::unwrap()` on an `Err` value: Any { .. }"},
  };
  for (const auto& c : cases) CHECK_EQ(panic_message(c.f), c.want);
}

// Each combinator on an lvalue leaves the value where it was; the same call
// on an rvalue agrees on the result.
VESK_TEST(combinators_borrow_lvalues) {
  R ok = Ok(Val(10));
  R err = Err(Val(20));
  const R& cok = ok;
  auto plus = [](const Val& x) { return Val(x.v + 1); };
  // Reads both values in place through the unchecked forms, so a combinator that moved from ok or
  // err would turn this false.
  auto intact = [&] { return ok.unwrap_unchecked().v == 10 && err.unwrap_err_unchecked().v == 20; };

  CHECK_EQ(ok.map(plus).unwrap().v, 11);
  CHECK_EQ(err.map(plus).unwrap_err().v, 20);
  CHECK_EQ(err.map_err(plus).unwrap_err().v, 21);
  CHECK_EQ(ok.map_err(plus).unwrap().v, 10);
  CHECK_EQ(cok.unwrap_or(Val(0)).v, 10);
  CHECK_EQ(err.unwrap_or(Val(0)).v, 0);
  CHECK_EQ(err.unwrap_or_else([](const Val& e) { return Val(e.v * 2); }).v, 40);
  CHECK_EQ(err.unwrap_or_default().v, 0);
  CHECK_EQ(ok.unwrap_or_default().v, 10);
  CHECK(ok.ok() == Some(Val(10)));
  CHECK(ok.err() == None);
  CHECK(err.err() == Some(Val(20)));
  CHECK(ok.is_ok_and([](const Val& x) { return x.v == 10; }));
  // The closure accepts everything, so a false result shows that an Err is refused whatever the
  // predicate says.
  CHECK(!err.is_ok_and([](const Val&) { return true; }));
  CHECK(err.is_err_and([](const Val& x) { return x.v == 20; }));
  // For ok, 10 is even and gives Ok(5). If and_then wrongly ran it on the error 20, the result
  // would be Ok(10) and the unwrap_err below would panic.
  auto half = [](const Val& x) -> R {
    if (x.v % 2) return Err(Val(x.v));
    return Ok(Val(x.v / 2));
  };
  CHECK_EQ(ok.and_then(half).unwrap().v, 5);
  CHECK_EQ(err.and_then(half).unwrap_err().v, 20);
  // Changes the error type from Val to int, so or_else must rebuild the Result even when it passes
  // an Ok through. Here 20 > 15 gives Ok(Val(0)).
  auto recover = [](const Val& e) -> Result<Val, int> { return e.v > 15 ? Result<Val, int>(Ok(Val(0))) : Err(e.v); };
  CHECK_EQ(err.or_else(recover).unwrap().v, 0);
  CHECK_EQ(ok.or_else(recover).unwrap().v, 10);
  CHECK(intact());

  // as_ref/as_mut point into the Result.
  CHECK_EQ(ok.as_ref().unwrap(), &ok.unwrap_unchecked());
  CHECK_EQ(err.as_ref().unwrap_err(), &err.unwrap_err_unchecked());
  // Has to come after the intact() check, which expects ok to hold 10.
  ok.as_mut().unwrap()->v = 12;
  CHECK_EQ(ok.unwrap_unchecked().v, 12);

  // The rvalue forms move.
  R moved = Ok(Val(30));
  // The closure takes Val by value, so its parameter is move-constructed from the one in moved,
  // which leaves -1 behind.
  CHECK_EQ(::std::move(moved).map([](Val x) { return x.v; }).unwrap(), 30);
  CHECK_EQ(moved.unwrap_unchecked().v, -1);
  R moved_err = Err(Val(31));
  CHECK_EQ(::std::move(moved_err).or_else([](Val e) -> R { return Ok(::std::move(e)); }).unwrap().v, 31);
  CHECK_EQ(moved_err.unwrap_err_unchecked().v, -1);
  // Move-only values pass through every rvalue form.
  using S = Result<alloc::String, alloc::String>;
  auto len = [](alloc::String s) -> S {
    if (s.len() == 0) return Err(alloc::String::from("empty"));
    return Ok(::std::move(s));
  };
  // "abc" is not empty, so len hands the same String on as Ok and map then measures 3.
  CHECK_EQ(S(Ok(alloc::String::from("abc"))).and_then(len).map([](alloc::String s) { return s.len(); }).unwrap(),
           usize(3));
  CHECK_EQ(S(Ok(alloc::String::new_())).and_then(len).unwrap_or_else([](alloc::String e) { return e; }).as_str(),
           str("empty"));
}

VESK_TEST(option_combinators_borrow_lvalues) {
  O some = Some(Val(5));
  O none;
  const O& csome = some;
  auto plus = [](const Val& x) { return Val(x.v + 1); };
  CHECK(some.map(plus) == Some(Val(6)));
  CHECK(none.map(plus) == None);
  CHECK(csome.and_then([](const Val& x) -> O { return x.v > 3 ? Some(x) : None; }) == Some(Val(5)));
  CHECK_EQ(csome.unwrap_or(Val(0)).v, 5);
  CHECK_EQ(none.unwrap_or_else([] { return Val(9); }).v, 9);
  CHECK_EQ(some.unwrap_or_else([] { return Val(9); }).v, 5);
  CHECK_EQ(none.unwrap_or_default().v, 0);
  CHECK(none.or_else([] { return O(Some(Val(8))); }) == Some(Val(8)));
  // The fallback would give 8, so getting 5 shows that a Some is kept.
  CHECK(some.or_else([] { return O(Some(Val(8))); }) == Some(Val(5)));
  CHECK(some.is_some_and([](const Val& x) { return x.v == 5; }));
  CHECK(!none.is_some_and([](const Val&) { return true; }));
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // argument.
  CHECK((some.ok_or(str("missing")) == Result<Val, str>(Ok(Val(5)))));
  CHECK((none.ok_or(str("missing")) == Result<Val, str>(Err(str("missing")))));
  CHECK((none.ok_or_else([] { return 7; }) == Result<Val, int>(Err(7))));
  CHECK((some.ok_or_else([] { return 7; }) == Result<Val, int>(Ok(Val(5)))));
  CHECK_EQ(some.as_ref().unwrap(), some.as_ptr());
  CHECK(none.as_ref() == None);
  some.as_mut().unwrap()->v = 6;
  CHECK_EQ(some.unwrap().v, 6);
  // The repeat matters: if the first unwrap had moved the value out, this one would read -1.
  CHECK_EQ(some.unwrap().v, 6);  // nothing above moved out

  // rvalue forms move out, and carry move-only values.
  O moved = Some(Val(1));
  CHECK_EQ(::std::move(moved).map([](Val x) { return x.v; }).unwrap(), 1);
  // The checked unwrap succeeds because a moved-from Option is still Some, now holding the emptied
  // Val.
  CHECK_EQ(moved.unwrap().v, -1);
  auto r = Option<alloc::String>(Some(alloc::String::from("x"))).ok_or(5);
  CHECK_EQ(::std::move(r).unwrap().as_str(), str("x"));
  auto e = Option<alloc::String>().ok_or_else([] { return alloc::String::from("none"); });
  CHECK_EQ(e.unwrap_err().as_str(), str("none"));
}

VESK_TEST(panic_payload_debug_form) {
  auto caught = vstd::panic::catch_unwind([] { VESK_PANIC("boom"); });
  CHECK(caught.is_err());
  CHECK_EQ(to_text<fmt::Debug>(caught.unwrap_err()), str("Any { .. }"));
  // A boxed int prints the same text as the panic message did, so the Debug form reveals nothing
  // of what the box holds.
  CHECK_EQ(to_text<fmt::Debug>(alloc::Box<alloc::Any>::make(3)), str("Any { .. }"));
}
