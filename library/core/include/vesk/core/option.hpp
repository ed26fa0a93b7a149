// A value that may be absent.
#pragma once

#include "vesk/core/panic/location.hpp"

namespace vesk::core::panicking {
// Stores a T inline beside a flag and constructs or destroys it only as the flag changes.
// OptionStorage owns the flag and an anonymous union, so an absent value takes space but runs no T
// constructor; Option inherits it privately and adds access, mapping and mutation. A trivially
// copyable T gets storage with implicit copying and destruction, while other types get
// hand-written versions built on reset and placement new. value_ may be read only while some_ is
// true, and the checked accessors panic otherwise.
[[noreturn]] VESK_API void panic(str msg, const Location& loc);
}
namespace vesk::core::option {
[[noreturn]] VESK_API void expect_failed(str msg, const Location& loc);
}

// Option::ok_or and ok_or_else build a Result: declared here, defined in
// vesk/core/result.hpp, which a caller of them includes.
namespace vesk::core::result {
template <class T, class E>
class Result;
template <class T>
struct OkValue;
template <class E>
struct ErrValue;
}  // namespace vesk::core::result

namespace vesk::core::option {

struct NoneType {
  // Explicit and taking an int, so that an empty {} cannot become a NoneType and compete with
  // Option's own default constructor.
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

// An empty base that deletes the copy operations of an Option or a Result
// whose contents cannot be copied: the storage's own copy constructor is
// always declared (it is chosen by specialisation), so without this the
// wrapper would claim to be copyable and fail only deep inside the copy,
// far from the line that asked for it. Moves are untouched.
template <bool Copyable>
struct CopyGate {};
template <>
struct CopyGate<false> {
  CopyGate() = default;
  CopyGate(const CopyGate&) = delete;  // the contents are move-only: ::std::move it, or borrow it by reference
  CopyGate(CopyGate&&) = default;
  CopyGate& operator=(const CopyGate&) = delete;  // the contents are move-only: assign from ::std::move(x)
  CopyGate& operator=(CopyGate&&) = default;
};
}  // namespace detail

// The storage of an Option: the flag and the value's union. For trivially
// copyable T it declares no copy, move or destructor, so Option<T> stays
// trivially copyable (chosen by specialisation, which clang 14 honours).
template <class T, bool = ::std::is_trivially_copyable_v<T>>
struct OptionStorage {
  constexpr OptionStorage() noexcept : some_(false) {}
  // Clearing the flag is enough: a trivially copyable type has a trivial destructor.
  constexpr void reset() noexcept { some_ = false; }
  bool some_;
  union {
    T value_;
  };
};
template <class T>
struct OptionStorage<T, false> {
  static constexpr bool NOTHROW_DROP = ::std::is_nothrow_destructible_v<T>;
  constexpr OptionStorage() noexcept : some_(false) {}
  constexpr OptionStorage(const OptionStorage& o) : some_(o.some_) {
    if (some_) ::new (&value_) T(o.value_);
  }
  constexpr OptionStorage(OptionStorage&& o) noexcept : some_(o.some_) {
    if (some_) ::new (&value_) T(::std::move(o.value_));
  }
  constexpr OptionStorage& operator=(const OptionStorage& o) {
    if (this != &o) {
      reset();
      if (o.some_) {
        ::new (&value_) T(o.value_);
        some_ = true;
      }
    }
    return *this;
  }
  // A destructor that panics leaves this None and o untouched: nothing is
  // destroyed twice, and o still owns its value.
  constexpr OptionStorage& operator=(OptionStorage&& o) noexcept(NOTHROW_DROP) {
    if (this != &o) {
      reset();
      if (o.some_) {
        ::new (&value_) T(::std::move(o.value_));
        some_ = true;
      }
    }
    return *this;
  }
  constexpr ~OptionStorage() noexcept(NOTHROW_DROP) { reset(); }
  // The flag drops first, so a value whose destructor panics is never
  // destroyed again; the panic propagates.
  constexpr void reset() noexcept(NOTHROW_DROP) {
    if (some_) {
      some_ = false;
      value_.~T();
    }
  }
  bool some_;
  union {
    T value_;
  };
};

template <class T>
class Option : private OptionStorage<T>, private detail::CopyGate<::std::is_copy_constructible_v<T>> {
  static_assert(!::std::is_reference_v<T>, "use Option<T&> through a pointer-like specialisation");
  using OptionStorage<T>::some_;
  using OptionStorage<T>::value_;

 public:
  using value_type = T;
  using OptionStorage<T>::reset;

  constexpr Option() noexcept = default;
  // Implicit, so a function returning any Option<T> can simply return None.
  constexpr Option(NoneType) noexcept {}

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
  constexpr T& expect(str msg, const Location& loc = VESK_CALLER) & {
    if (VESK_UNLIKELY(!some_)) expect_failed(msg, loc);
    return value_;
  }
  constexpr const T& expect(str msg, const Location& loc = VESK_CALLER) const& {
    if (VESK_UNLIKELY(!some_)) expect_failed(msg, loc);
    return value_;
  }
  constexpr T expect(str msg, const Location& loc = VESK_CALLER) && {
    if (VESK_UNLIKELY(!some_)) expect_failed(msg, loc);
    return ::std::move(value_);
  }
  // The caller has checked is_some().
  constexpr T& unwrap_unchecked() & noexcept { return value_; }
  constexpr const T& unwrap_unchecked() const& noexcept { return value_; }
  constexpr T unwrap_unchecked() && { return ::std::move(value_); }

  // The combinators: on an lvalue they copy the value out or pass the
  // function a const reference, on an rvalue they move; the copying forms
  // are there only for a value that can be copied.
  constexpr T unwrap_or(T other) const& requires ::std::is_copy_constructible_v<T> {
    return some_ ? value_ : ::std::move(other);
  }
  constexpr T unwrap_or(T other) && { return some_ ? ::std::move(value_) : ::std::move(other); }
  template <class F>
  constexpr T unwrap_or_else(F&& f) const& requires ::std::is_copy_constructible_v<T> {
    if (some_) return value_;
    return ::std::forward<F>(f)();
  }
  template <class F>
  constexpr T unwrap_or_else(F&& f) && {
    return some_ ? ::std::move(value_) : ::std::forward<F>(f)();
  }
  constexpr T unwrap_or_default() const& requires ::std::is_default_constructible_v<T> &&
      ::std::is_copy_constructible_v<T> {
    return some_ ? value_ : T();
  }
  constexpr T unwrap_or_default() && requires ::std::is_default_constructible_v<T> {
    return some_ ? ::std::move(value_) : T();
  }

  // A pointer to the value, or null.
  constexpr T* as_ptr() noexcept { return some_ ? &value_ : nullptr; }
  constexpr const T* as_ptr() const noexcept { return some_ ? &value_ : nullptr; }
  // A pointer to the value, which stays here, or None.
  constexpr Option<const T*> as_ref() const noexcept {
    if (!some_) return None;
    return Option<const T*>::some(&value_);
  }
  constexpr Option<T*> as_mut() noexcept {
    if (!some_) return None;
    return Option<T*>::some(&value_);
  }

  template <class F>
  constexpr bool is_some_and(F&& f) const& {
    return some_ && static_cast<bool>(::std::forward<F>(f)(value_));
  }
  template <class F>
  constexpr bool is_some_and(F&& f) && {
    return some_ && static_cast<bool>(::std::forward<F>(f)(::std::move(value_)));
  }

  template <class F>
  constexpr auto map(F&& f) const& -> Option<::std::invoke_result_t<F, const T&>> {
    if (!some_) return None;
    return Option<::std::invoke_result_t<F, const T&>>::some(::std::forward<F>(f)(value_));
  }
  template <class F>
  constexpr auto map(F&& f) && -> Option<::std::invoke_result_t<F, T&&>> {
    if (!some_) return None;
    return Option<::std::invoke_result_t<F, T&&>>::some(::std::forward<F>(f)(::std::move(value_)));
  }
  template <class F>
  constexpr auto and_then(F&& f) const& -> ::std::invoke_result_t<F, const T&> {
    static_assert(detail::IsOption<::std::invoke_result_t<F, const T&>>::value,
                  "and_then's function must return an Option");
    if (!some_) return None;
    return ::std::forward<F>(f)(value_);
  }
  template <class F>
  constexpr auto and_then(F&& f) && -> ::std::invoke_result_t<F, T&&> {
    static_assert(detail::IsOption<::std::invoke_result_t<F, T&&>>::value, "and_then's function must return an Option");
    if (!some_) return None;
    return ::std::forward<F>(f)(::std::move(value_));
  }
  // This Option when it holds a value, else f().
  template <class F>
  constexpr Option or_else(F&& f) const& requires ::std::is_copy_constructible_v<T> {
    static_assert(::std::is_convertible_v<::std::invoke_result_t<F>, Option>,
                  "or_else's function must return an Option of the same type");
    if (some_) return *this;
    return ::std::forward<F>(f)();
  }
  template <class F>
  constexpr Option or_else(F&& f) && {
    static_assert(::std::is_convertible_v<::std::invoke_result_t<F>, Option>,
                  "or_else's function must return an Option of the same type");
    if (some_) return ::std::move(*this);
    return ::std::forward<F>(f)();
  }
  // Ok(value), or Err(err) / Err(f()) when absent (needs vesk/core/result.hpp).
  template <class E>
  constexpr result::Result<T, ::std::decay_t<E>> ok_or(E&& err) const& requires ::std::is_copy_constructible_v<T> {
    if (some_) return result::OkValue<T>{value_};
    return result::ErrValue<::std::decay_t<E>>{::std::forward<E>(err)};
  }
  template <class E>
  constexpr result::Result<T, ::std::decay_t<E>> ok_or(E&& err) && {
    if (some_) return result::OkValue<T>{::std::move(value_)};
    return result::ErrValue<::std::decay_t<E>>{::std::forward<E>(err)};
  }
  template <class F>
  constexpr result::Result<T, ::std::invoke_result_t<F>> ok_or_else(
      F&& f) const& requires ::std::is_copy_constructible_v<T> {
    if (some_) return result::OkValue<T>{value_};
    return result::ErrValue<::std::invoke_result_t<F>>{::std::forward<F>(f)()};
  }
  template <class F>
  constexpr result::Result<T, ::std::invoke_result_t<F>> ok_or_else(F&& f) && {
    if (some_) return result::OkValue<T>{::std::move(value_)};
    return result::ErrValue<::std::invoke_result_t<F>>{::std::forward<F>(f)()};
  }

  // Moves the value out, leaving None.
  constexpr Option take() noexcept(::std::is_nothrow_destructible_v<T>) {
    Option out(::std::move(*this));
    // The move above leaves some_ true here, so this step destroys the moved-from value and clears
    // the flag.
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
    // The old value dies before the new one is built, so the arguments must not refer to it.
    reset();
    ::new (&value_) T(::std::forward<A>(a)...);
    // If T's constructor throws, this line is not reached and the option stays None, so no
    // destructor runs on raw storage.
    some_ = true;
    return value_;
  }
  template <class F>
  constexpr T& get_or_insert_with(F&& f) {
    if (!some_) emplace(f());
    return value_;
  }

  friend constexpr bool operator==(const Option& a, const Option& b) {
    if (a.some_ != b.some_) return false;
    // Reached with equal flags: two None are equal, and value_ is compared only when both hold
    // one.
    return !a.some_ || a.value_ == b.value_;
  }
  friend constexpr bool operator==(const Option& a, NoneType) noexcept { return !a.some_; }
};

// Fails to compile if a hand-written copy, move or destructor slips into Option or the trivial
// storage.
static_assert(::std::is_trivially_copyable_v<Option<usize>>);

// Decay makes the option own its value: an int lvalue gives Option<int>, not an option of a
// reference.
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
