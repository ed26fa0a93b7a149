// A value that may be absent.
#pragma once

#include "vesk/core/panic/location.hpp"

namespace vesk::core::panicking {
[[noreturn]] VESK_API void panic(str msg, const Location& loc);
}
namespace vesk::core::option {
[[noreturn]] VESK_API void expect_failed(str msg, const Location& loc);
}

namespace vesk::core::option {

struct NoneType {
  explicit constexpr NoneType(int) noexcept {}
};
inline constexpr NoneType None{0};

template <class T>
class Option;

namespace detail {
template <class T>
struct IsOption : ::std::false_type {};
template <class T>
struct IsOption<Option<T>> : ::std::true_type {};
}  // namespace detail

template <class T>
class Option {
  static_assert(!::std::is_reference_v<T>, "use Option<T&> through a pointer-like specialisation");

 public:
  using value_type = T;

  constexpr Option() noexcept : some_(false) {}
  constexpr Option(NoneType) noexcept : some_(false) {}
  constexpr Option(const Option& o) requires ::std::is_trivially_copy_constructible_v<T> = default;
  constexpr Option(const Option& o) : some_(o.some_) {
    if (some_) ::new (&value_) T(o.value_);
  }
  constexpr Option(Option&& o) noexcept requires ::std::is_trivially_move_constructible_v<T> = default;
  constexpr Option(Option&& o) noexcept : some_(o.some_) {
    if (some_) ::new (&value_) T(::std::move(o.value_));
  }
  constexpr Option& operator=(const Option& o) requires ::std::is_trivially_copy_assignable_v<T> &&
      ::std::is_trivially_destructible_v<T> = default;
  constexpr Option& operator=(const Option& o) {
    if (this != &o) {
      reset();
      if (o.some_) emplace(o.value_);
    }
    return *this;
  }
  constexpr Option& operator=(Option&& o) noexcept requires ::std::is_trivially_move_assignable_v<T> &&
      ::std::is_trivially_destructible_v<T> = default;
  constexpr Option& operator=(Option&& o) noexcept {
    if (this != &o) {
      reset();
      if (o.some_) emplace(::std::move(o.value_));
    }
    return *this;
  }
#if defined(__clang__) && __clang_major__ < 16
  // Clang before 16 cannot choose between constrained destructors.
  constexpr ~Option() { reset(); }
#else
  constexpr ~Option() requires ::std::is_trivially_destructible_v<T> = default;
  constexpr ~Option() { reset(); }
#endif

  template <class... A>
  static constexpr Option some(A&&... a) {
    Option o;
    o.emplace(::std::forward<A>(a)...);
    return o;
  }

  constexpr bool is_some() const noexcept { return some_; }
  constexpr bool is_none() const noexcept { return !some_; }

  // The value; panics when absent.
  constexpr T& unwrap(const Location& loc = VESK_CALLER) & {
    if (VESK_UNLIKELY(!some_)) panicking::panic("called `Option::unwrap()` on a `None` value", loc);
    return value_;
  }
  constexpr const T& unwrap(const Location& loc = VESK_CALLER) const& {
    if (VESK_UNLIKELY(!some_)) panicking::panic("called `Option::unwrap()` on a `None` value", loc);
    return value_;
  }
  constexpr T unwrap(const Location& loc = VESK_CALLER) && {
    if (VESK_UNLIKELY(!some_)) panicking::panic("called `Option::unwrap()` on a `None` value", loc);
    return ::std::move(value_);
  }
  constexpr T expect(str msg, const Location& loc = VESK_CALLER) && {
    if (VESK_UNLIKELY(!some_)) expect_failed(msg, loc);
    return ::std::move(value_);
  }
  constexpr const T& expect(str msg, const Location& loc = VESK_CALLER) const& {
    if (VESK_UNLIKELY(!some_)) expect_failed(msg, loc);
    return value_;
  }
  // The caller has checked is_some().
  constexpr T& unwrap_unchecked() & noexcept { return value_; }
  constexpr const T& unwrap_unchecked() const& noexcept { return value_; }

  constexpr T unwrap_or(T other) const& { return some_ ? value_ : ::std::move(other); }
  constexpr T unwrap_or(T other) && { return some_ ? ::std::move(value_) : ::std::move(other); }
  template <class F>
  constexpr T unwrap_or_else(F&& f) && {
    return some_ ? ::std::move(value_) : ::std::forward<F>(f)();
  }

  // A pointer to the value, or null.
  constexpr T* as_ptr() noexcept { return some_ ? &value_ : nullptr; }
  constexpr const T* as_ptr() const noexcept { return some_ ? &value_ : nullptr; }

  template <class F>
  constexpr auto map(F&& f) && -> Option<::std::invoke_result_t<F, T&&>> {
    if (!some_) return None;
    return Option<::std::invoke_result_t<F, T&&>>::some(::std::forward<F>(f)(::std::move(value_)));
  }
  template <class F>
  constexpr auto and_then(F&& f) && -> ::std::invoke_result_t<F, T&&> {
    if (!some_) return None;
    return ::std::forward<F>(f)(::std::move(value_));
  }

  // Moves the value out, leaving None.
  constexpr Option take() noexcept {
    Option out(::std::move(*this));
    reset();
    return out;
  }
  constexpr Option replace(T v) {
    Option out = take();
    emplace(::std::move(v));
    return out;
  }
  template <class... A>
  constexpr T& emplace(A&&... a) {
    reset();
    ::new (&value_) T(::std::forward<A>(a)...);
    some_ = true;
    return value_;
  }
  template <class F>
  constexpr T& get_or_insert_with(F&& f) {
    if (!some_) emplace(f());
    return value_;
  }
  constexpr void reset() noexcept {
    if (some_) {
      some_ = false;
      if constexpr (!::std::is_trivially_destructible_v<T>) value_.~T();
    }
  }

  friend constexpr bool operator==(const Option& a, const Option& b) {
    if (a.some_ != b.some_) return false;
    return !a.some_ || a.value_ == b.value_;
  }
  friend constexpr bool operator==(const Option& a, NoneType) noexcept { return !a.some_; }

 private:
  bool some_;
  union {
    T value_;
  };
};

template <class T>
constexpr Option<::std::decay_t<T>> Some(T&& v) {
  return Option<::std::decay_t<T>>::some(::std::forward<T>(v));
}

}  // namespace vesk::core::option

namespace vesk::core {
using option::None;
using option::Option;
using option::Some;
}  // namespace vesk::core
