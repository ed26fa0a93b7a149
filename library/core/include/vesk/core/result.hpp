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
  static constexpr bool kNothrowDrop = ::std::is_nothrow_destructible_v<T> && ::std::is_nothrow_destructible_v<E>;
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
  constexpr ResultStorage& operator=(ResultStorage&& o) noexcept(kNothrowDrop) {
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
  constexpr ~ResultStorage() noexcept(kNothrowDrop) { destroy(); }
  constexpr void destroy() noexcept(kNothrowDrop) {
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
class Result : private ResultStorage<T, E> {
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

  constexpr T unwrap(const Location& loc = VESK_CALLER) && {
    if (VESK_UNLIKELY(!ok_)) unwrap_failed("called `Result::unwrap()` on an `Err` value", error_, loc);
    return ::std::move(value_);
  }
  constexpr T expect(str msg, const Location& loc = VESK_CALLER) && {
    if (VESK_UNLIKELY(!ok_)) unwrap_failed(msg, error_, loc);
    return ::std::move(value_);
  }
  constexpr T unwrap_or(T other) && { return ok_ ? ::std::move(value_) : ::std::move(other); }

  // The caller has checked is_ok() or is_err().
  constexpr T& unwrap_unchecked() & noexcept { return value_; }
  constexpr const T& unwrap_unchecked() const& noexcept { return value_; }
  constexpr E& unwrap_err_unchecked() & noexcept { return error_; }
  constexpr const E& unwrap_err_unchecked() const& noexcept { return error_; }

  constexpr Option<T> ok() && {
    if (!ok_) return None;
    return Option<T>::some(::std::move(value_));
  }
  constexpr Option<E> err() && {
    if (ok_) return None;
    return Option<E>::some(::std::move(error_));
  }
  template <class F>
  constexpr auto map(F&& f) && -> Result<::std::invoke_result_t<F, T&&>, E> {
    if (ok_) return Ok(::std::forward<F>(f)(::std::move(value_)));
    return Err(::std::move(error_));
  }
  template <class F>
  constexpr auto map_err(F&& f) && -> Result<T, ::std::invoke_result_t<F, E&&>> {
    if (ok_) return Ok(::std::move(value_));
    return Err(::std::forward<F>(f)(::std::move(error_)));
  }

  friend constexpr bool operator==(const Result& a, const Result& b) {
    if (a.ok_ != b.ok_) return false;
    return a.ok_ ? a.value_ == b.value_ : a.error_ == b.error_;
  }
};

static_assert(::std::is_trivially_copyable_v<Result<Unit, Unit>>, "fmt::Result must travel in registers");

// The two halves of VESK_TRY: whether the operand stops the function, what it
// returns then (the error, converted where it meets the function's own
// Result, or None), and otherwise the value moved out.
namespace try_detail {
template <class R>
inline constexpr bool kTryable = false;
template <class T, class E>
inline constexpr bool kTryable<Result<T, E>> = true;
template <class T>
inline constexpr bool kTryable<Option<T>> = true;
// The operand is a non-const rvalue, so moving out of it takes nothing from
// a variable the caller still sees.
template <class Ref>
inline constexpr bool kMovable =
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
    static_assert(::vesk::core::result::try_detail::kTryable<::std::remove_cvref_t<decltype(tmp)>>,        \
                  "VESK_TRY takes a Result<T, E> or an Option<T>");                                        \
    static_assert(::vesk::core::result::try_detail::kMovable<decltype(tmp)>,                               \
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
