// Success with a value, or failure with an error value.
#pragma once

#include "vesk/core/option.hpp"

namespace vesk::core::result {

// Shows `error` through its Debug form in the panic message "{msg}: {error:?}".
// Defined with the formatting engine (vesk/core/fmt/mod.hpp).
template <class E>
[[noreturn]] void unwrap_failed(str msg, const E& error, const Location& loc);

template <class T>
struct OkValue {
  T value;
};
template <class E>
struct ErrValue {
  E value;
};

template <class T>
constexpr OkValue<::std::decay_t<T>> Ok(T&& v) {
  return {::std::forward<T>(v)};
}
constexpr OkValue<Unit> Ok() { return {unit}; }
template <class E>
constexpr ErrValue<::std::decay_t<E>> Err(E&& e) {
  return {::std::forward<E>(e)};
}

// The storage of a Result: the tag and the union. When both sides are
// trivially copyable the storage declares no special members, so a Result of
// such types (fmt::Result among them) is trivially copyable too and travels
// in registers; otherwise the storage copies, moves and destroys by the tag.
// (Choosing by specialisation rather than by constrained special members
// keeps the triviality under clang 14, which the host build uses.)
template <class T, class E, bool = ::std::is_trivially_copyable_v<T>&& ::std::is_trivially_copyable_v<E>>
struct ResultStorage {
  constexpr ResultStorage() noexcept {}
  bool ok_;
  union {
    T value_;
    E error_;
  };
};
template <class T, class E>
struct ResultStorage<T, E, false> {
  static constexpr bool NOTHROW_DROP = ::std::is_nothrow_destructible_v<T> && ::std::is_nothrow_destructible_v<E>;
  constexpr ResultStorage() noexcept {}
  constexpr ResultStorage(const ResultStorage& o) : ok_(o.ok_) {
    if (ok_)
      ::new (&value_) T(o.value_);
    else
      ::new (&error_) E(o.error_);
  }
  constexpr ResultStorage(ResultStorage&& o) noexcept : ok_(o.ok_) {
    if (ok_)
      ::new (&value_) T(::std::move(o.value_));
    else
      ::new (&error_) E(::std::move(o.error_));
  }
  constexpr ResultStorage& operator=(const ResultStorage& o) {
    if (this != &o) {
      ResultStorage copy(o);  // a copy that fails leaves this as it was
      *this = ::std::move(copy);
    }
    return *this;
  }
  // A Result always holds a value, so the new one moves in even when the old
  // one's destructor panics: nothing is destroyed twice or leaked, and the
  // panic propagates.
  constexpr ResultStorage& operator=(ResultStorage&& o) noexcept(NOTHROW_DROP) {
    if (this != &o) {
      struct Refill {
        ResultStorage* self;
        ResultStorage* from;
        ~Refill() { ::new (self) ResultStorage(::std::move(*from)); }
      } refill{this, &o};
      destroy();
    }
    return *this;
  }
  constexpr ~ResultStorage() noexcept(NOTHROW_DROP) { destroy(); }
  constexpr void destroy() noexcept(NOTHROW_DROP) {
    if (ok_)
      value_.~T();
    else
      error_.~E();
  }
  bool ok_;
  union {
    T value_;
    E error_;
  };
};

template <class T, class E>
class Result;
namespace detail {
template <class R, class E>
inline constexpr bool IsResultOf = false;
template <class T, class E>
inline constexpr bool IsResultOf<Result<T, E>, E> = true;
template <class R, class T>
inline constexpr bool IsResultWith = false;
template <class T, class E>
inline constexpr bool IsResultWith<Result<T, E>, T> = true;
}  // namespace detail

template <class T, class E>
class Result : private ResultStorage<T, E>,
               private option::detail::CopyGate<(::std::is_copy_constructible_v<T> && ::std::is_copy_constructible_v<E>)> {
  using ResultStorage<T, E>::ok_;
  using ResultStorage<T, E>::value_;
  using ResultStorage<T, E>::error_;

 public:
  using value_type = T;
  using error_type = E;

  template <class U>
  constexpr Result(OkValue<U>&& v) {
    ok_ = true;
    ::new (&value_) T(::std::move(v.value));
  }
  template <class U>
  constexpr Result(ErrValue<U>&& e) {
    ok_ = false;
    ::new (&error_) E(::std::move(e.value));
  }

  constexpr bool is_ok() const noexcept { return ok_; }
  constexpr bool is_err() const noexcept { return !ok_; }

  // The value; panics with the error's Debug form when it is an Err. On an
  // lvalue a reference (as std::optional::value() &), on an rvalue the value
  // moved out.
  constexpr T& unwrap(const Location& loc = VESK_CALLER) & {
    if (VESK_UNLIKELY(!ok_)) unwrap_failed("called `Result::unwrap()` on an `Err` value", error_, loc);
    return value_;
  }
  constexpr const T& unwrap(const Location& loc = VESK_CALLER) const& {
    if (VESK_UNLIKELY(!ok_)) unwrap_failed("called `Result::unwrap()` on an `Err` value", error_, loc);
    return value_;
  }
  constexpr T unwrap(const Location& loc = VESK_CALLER) && {
    if (VESK_UNLIKELY(!ok_)) unwrap_failed("called `Result::unwrap()` on an `Err` value", error_, loc);
    return ::std::move(value_);
  }
  constexpr T& expect(str msg, const Location& loc = VESK_CALLER) & {
    if (VESK_UNLIKELY(!ok_)) unwrap_failed(msg, error_, loc);
    return value_;
  }
  constexpr const T& expect(str msg, const Location& loc = VESK_CALLER) const& {
    if (VESK_UNLIKELY(!ok_)) unwrap_failed(msg, error_, loc);
    return value_;
  }
  constexpr T expect(str msg, const Location& loc = VESK_CALLER) && {
    if (VESK_UNLIKELY(!ok_)) unwrap_failed(msg, error_, loc);
    return ::std::move(value_);
  }
  // The error; panics with the value's Debug form when it is an Ok.
  constexpr E& unwrap_err(const Location& loc = VESK_CALLER) & {
    if (VESK_UNLIKELY(ok_)) unwrap_failed("called `Result::unwrap_err()` on an `Ok` value", value_, loc);
    return error_;
  }
  constexpr const E& unwrap_err(const Location& loc = VESK_CALLER) const& {
    if (VESK_UNLIKELY(ok_)) unwrap_failed("called `Result::unwrap_err()` on an `Ok` value", value_, loc);
    return error_;
  }
  constexpr E unwrap_err(const Location& loc = VESK_CALLER) && {
    if (VESK_UNLIKELY(ok_)) unwrap_failed("called `Result::unwrap_err()` on an `Ok` value", value_, loc);
    return ::std::move(error_);
  }
  constexpr E& expect_err(str msg, const Location& loc = VESK_CALLER) & {
    if (VESK_UNLIKELY(ok_)) unwrap_failed(msg, value_, loc);
    return error_;
  }
  constexpr const E& expect_err(str msg, const Location& loc = VESK_CALLER) const& {
    if (VESK_UNLIKELY(ok_)) unwrap_failed(msg, value_, loc);
    return error_;
  }
  constexpr E expect_err(str msg, const Location& loc = VESK_CALLER) && {
    if (VESK_UNLIKELY(ok_)) unwrap_failed(msg, value_, loc);
    return ::std::move(error_);
  }

  // The caller has checked is_ok() or is_err().
  constexpr T& unwrap_unchecked() & noexcept { return value_; }
  constexpr const T& unwrap_unchecked() const& noexcept { return value_; }
  constexpr T unwrap_unchecked() && { return ::std::move(value_); }
  constexpr E& unwrap_err_unchecked() & noexcept { return error_; }
  constexpr const E& unwrap_err_unchecked() const& noexcept { return error_; }
  constexpr E unwrap_err_unchecked() && { return ::std::move(error_); }

  // The combinators: on an lvalue they copy the value out or pass the
  // function a const reference, on an rvalue they move. A form that would
  // copy a side that cannot be copied (an io::Error, say) is not there for
  // lvalues, as with std::expected: write ::std::move(r).map(f).
  constexpr T unwrap_or(T other) const& requires ::std::is_copy_constructible_v<T> {
    return ok_ ? value_ : ::std::move(other);
  }
  constexpr T unwrap_or(T other) && { return ok_ ? ::std::move(value_) : ::std::move(other); }
  template <class F>
  constexpr T unwrap_or_else(F&& f) const& requires ::std::is_copy_constructible_v<T> {
    if (ok_) return value_;
    return ::std::forward<F>(f)(error_);
  }
  template <class F>
  constexpr T unwrap_or_else(F&& f) && {
    if (ok_) return ::std::move(value_);
    return ::std::forward<F>(f)(::std::move(error_));
  }
  constexpr T unwrap_or_default() const& requires ::std::is_default_constructible_v<T> &&
      ::std::is_copy_constructible_v<T> {
    return ok_ ? value_ : T();
  }
  constexpr T unwrap_or_default() && requires ::std::is_default_constructible_v<T> {
    return ok_ ? ::std::move(value_) : T();
  }

  constexpr Option<T> ok() const& requires ::std::is_copy_constructible_v<T> {
    if (!ok_) return None;
    return Option<T>::some(value_);
  }
  constexpr Option<T> ok() && {
    if (!ok_) return None;
    return Option<T>::some(::std::move(value_));
  }
  constexpr Option<E> err() const& requires ::std::is_copy_constructible_v<E> {
    if (ok_) return None;
    return Option<E>::some(error_);
  }
  constexpr Option<E> err() && {
    if (ok_) return None;
    return Option<E>::some(::std::move(error_));
  }
  // Pointers to the value or the error, which stay in this Result.
  constexpr Result<const T*, const E*> as_ref() const noexcept {
    if (ok_) return OkValue<const T*>{&value_};
    return ErrValue<const E*>{&error_};
  }
  constexpr Result<T*, E*> as_mut() noexcept {
    if (ok_) return OkValue<T*>{&value_};
    return ErrValue<E*>{&error_};
  }

  template <class F>
  constexpr bool is_ok_and(F&& f) const& {
    return ok_ && static_cast<bool>(::std::forward<F>(f)(value_));
  }
  template <class F>
  constexpr bool is_ok_and(F&& f) && {
    return ok_ && static_cast<bool>(::std::forward<F>(f)(::std::move(value_)));
  }
  template <class F>
  constexpr bool is_err_and(F&& f) const& {
    return !ok_ && static_cast<bool>(::std::forward<F>(f)(error_));
  }

  template <class F>
  constexpr auto map(F&& f) const& -> Result<::std::invoke_result_t<F, const T&>, E>
  requires ::std::is_copy_constructible_v<E> {
    if (ok_) return Ok(::std::forward<F>(f)(value_));
    return Err(error_);
  }
  template <class F>
  constexpr auto map(F&& f) && -> Result<::std::invoke_result_t<F, T&&>, E> {
    if (ok_) return Ok(::std::forward<F>(f)(::std::move(value_)));
    return Err(::std::move(error_));
  }
  template <class F>
  constexpr auto map_err(F&& f) const& -> Result<T, ::std::invoke_result_t<F, const E&>>
  requires ::std::is_copy_constructible_v<T> {
    if (ok_) return Ok(value_);
    return Err(::std::forward<F>(f)(error_));
  }
  template <class F>
  constexpr auto map_err(F&& f) && -> Result<T, ::std::invoke_result_t<F, E&&>> {
    if (ok_) return Ok(::std::move(value_));
    return Err(::std::forward<F>(f)(::std::move(error_)));
  }
  // f(value) is a Result with this error type; an Err passes through.
  template <class F>
  constexpr auto and_then(F&& f) const& -> ::std::invoke_result_t<F, const T&>
  requires ::std::is_copy_constructible_v<E> {
    static_assert(detail::IsResultOf<::std::invoke_result_t<F, const T&>, E>,
                  "and_then's function must return a Result with the same error type");
    if (ok_) return ::std::forward<F>(f)(value_);
    return Err(error_);
  }
  template <class F>
  constexpr auto and_then(F&& f) && -> ::std::invoke_result_t<F, T&&> {
    static_assert(detail::IsResultOf<::std::invoke_result_t<F, T&&>, E>,
                  "and_then's function must return a Result with the same error type");
    if (ok_) return ::std::forward<F>(f)(::std::move(value_));
    return Err(::std::move(error_));
  }
  // f(error) is a Result with this value type; an Ok passes through.
  template <class F>
  constexpr auto or_else(F&& f) const& -> ::std::invoke_result_t<F, const E&>
  requires ::std::is_copy_constructible_v<T> {
    static_assert(detail::IsResultWith<::std::invoke_result_t<F, const E&>, T>,
                  "or_else's function must return a Result with the same value type");
    if (ok_) return Ok(value_);
    return ::std::forward<F>(f)(error_);
  }
  template <class F>
  constexpr auto or_else(F&& f) && -> ::std::invoke_result_t<F, E&&> {
    static_assert(detail::IsResultWith<::std::invoke_result_t<F, E&&>, T>,
                  "or_else's function must return a Result with the same value type");
    if (ok_) return Ok(::std::move(value_));
    return ::std::forward<F>(f)(::std::move(error_));
  }

  friend constexpr bool operator==(const Result& a, const Result& b) {
    if (a.ok_ != b.ok_) return false;
    return a.ok_ ? a.value_ == b.value_ : a.error_ == b.error_;
  }
};

static_assert(::std::is_trivially_copyable_v<Result<Unit, Unit>>, "fmt::Result must travel in registers");
static_assert(sizeof(Result<Unit, Unit>) == 2 && sizeof(Option<usize>) == 16, "the copy gate takes no room");

// The two halves of VESK_TRY: whether the operand stops the function, what it
// returns then (the error, converted where it meets the function's own
// Result, or None), and otherwise the value moved out.
namespace try_detail {
template <class R>
inline constexpr bool TRYABLE = false;
template <class T, class E>
inline constexpr bool TRYABLE<Result<T, E>> = true;
template <class T>
inline constexpr bool TRYABLE<Option<T>> = true;
// The operand is a non-const rvalue, so moving out of it takes nothing from
// a variable the caller still sees.
template <class Ref>
inline constexpr bool MOVABLE =
    !::std::is_lvalue_reference_v<Ref> && !::std::is_const_v<::std::remove_reference_t<Ref>>;

template <class T, class E>
constexpr bool stops(const Result<T, E>& r) noexcept {
  return r.is_err();
}
template <class T>
constexpr bool stops(const Option<T>& o) noexcept {
  return o.is_none();
}
template <class T, class E>
constexpr ErrValue<E> residual(Result<T, E>& r) {
  return {::std::move(r.unwrap_err_unchecked())};
}
template <class T>
constexpr option::NoneType residual(Option<T>&) noexcept {
  return None;
}
template <class T, class E>
constexpr T output(Result<T, E>& r) {
  return ::std::move(r.unwrap_unchecked());
}
template <class T>
constexpr T output(Option<T>& o) {
  return ::std::move(o.unwrap_unchecked());
}
}  // namespace try_detail

}  // namespace vesk::core::result

// VESK_TRY(expr): `expr` is a Result<T, E> or an Option<T>, given as a
// temporary (a call) or as ::std::move(x). An Err returns from the enclosing
// function as Err(error), which converts into that function's Result<U, F>
// wherever F can be made from E (io::Error from an ErrorKind or a NulError,
// for one); a None returns None. Otherwise the macro is the value, moved out.
//
//   io::Result<usize> count_lines(const Path& p) {
//     String text = VESK_TRY(fs::read_to_string(p));
//     return Ok(text.lines().count());
//   }
//
// A GNU statement expression (g++ and clang++ take it); the operand is
// evaluated once.
#define VESK_TRY(...) VESK_DETAIL_TRY(VESK_DETAIL_TRY_CAT(vesk_try_, __COUNTER__), __VA_ARGS__)
#define VESK_DETAIL_TRY_CAT(a, b) VESK_DETAIL_TRY_CAT2(a, b)
#define VESK_DETAIL_TRY_CAT2(a, b) a##b
#define VESK_DETAIL_TRY(tmp, ...)                                                                          \
  ({                                                                                                       \
    auto&& tmp = (__VA_ARGS__);                                                                            \
    static_assert(::vesk::core::result::try_detail::TRYABLE<::std::remove_cvref_t<decltype(tmp)>>,        \
                  "VESK_TRY takes a Result<T, E> or an Option<T>");                                        \
    static_assert(::vesk::core::result::try_detail::MOVABLE<decltype(tmp)>,                               \
                  "VESK_TRY moves the value out: give it a temporary, or write VESK_TRY(::std::move(x))"); \
    if (VESK_UNLIKELY(::vesk::core::result::try_detail::stops(tmp)))                                       \
      return ::vesk::core::result::try_detail::residual(tmp);                                              \
    ::vesk::core::result::try_detail::output(tmp);                                                         \
  })

namespace vesk::core {
using result::Err;
using result::Ok;
using result::Result;
}  // namespace vesk::core

// Result::unwrap needs the Debug form of the error.
#include "vesk/core/fmt/mod.hpp"
