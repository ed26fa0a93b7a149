// Range-for over the library's iterators. An iterator here is any type with
// `Option<T> next()`; deriving from iter_range::Iterator<Self> gives it
// begin()/end(), so `for (char32_t c : s.chars())` works, and
// `for (auto entry : fs::read_dir(p).unwrap())` moves each entry out. Types that also
// have next_back() can be walked backwards with iter_range::rev(it) (or the
// r-prefixed operations of str).
#pragma once

#include "vesk/core/option.hpp"

namespace vesk::core::iter_range {

struct Sentinel {};

// The begin() of an iterator: holds the current item. An item that cannot
// be copied is handed out as an rvalue, so `for (auto x : it)` moves each
// one out (`auto&&` and `const auto&` bind as well); a copyable one as an
// lvalue, as before. With its value_type and difference_type it is a C++20
// input iterator, so the library's iterators are input ranges that the
// std::ranges algorithms take.
template <class I>
class Cursor {
  using O = decltype(::std::declval<I&>().next());

 public:
  using value_type = typename O::value_type;
  using difference_type = ::std::ptrdiff_t;
  using reference =
      ::std::conditional_t<::std::is_copy_constructible_v<value_type>, value_type&, value_type&&>;

  explicit Cursor(I* it) : it_(it), cur_(it->next()) {}
  reference operator*() const noexcept { return static_cast<reference>(cur_.unwrap_unchecked()); }
  value_type* operator->() const noexcept { return &cur_.unwrap_unchecked(); }
  Cursor& operator++() {
    cur_ = it_->next();
    return *this;
  }
  void operator++(int) { ++*this; }
  friend bool operator==(const Cursor& c, Sentinel) noexcept { return c.cur_.is_none(); }

 private:
  I* it_;
  mutable O cur_;  // the item is the caller's to change or take
};

template <class Derived>
class Iterator {
 public:
  Cursor<Derived> begin() { return Cursor<Derived>(static_cast<Derived*>(this)); }
  Sentinel end() const noexcept { return {}; }

  // Consumes the iterator, counting its items.
  usize count_items() {
    usize n = 0;
    while (static_cast<Derived*>(this)->next().is_some()) ++n;
    return n;
  }
  // Consumes the iterator, keeping the last item.
  auto last() {
    decltype(static_cast<Derived*>(this)->next()) out;
    for (;;) {
      auto v = static_cast<Derived*>(this)->next();
      if (v.is_none()) return out;
      out = ::std::move(v);
    }
  }
  // The n-th item from here (0 is the next one).
  auto nth(usize n) {
    for (;;) {
      auto v = static_cast<Derived*>(this)->next();
      if (v.is_none() || n == 0) return v;
      --n;
    }
  }
};

}  // namespace vesk::core::iter_range

namespace vesk::core::text {

// An iterator walked from its back end.
template <class I>
class Rev : public iter_range::Iterator<Rev<I>> {
 public:
  explicit Rev(I it) : it_(::std::move(it)) {}
  auto next() { return it_.next_back(); }
  auto next_back() { return it_.next(); }
  I& inner() noexcept { return it_; }

 private:
  I it_;
};

// Two values (what the split and index iterators yield; usable with
// structured bindings).
template <class A, class B>
struct Pair {
  A first;
  B second;
  friend constexpr bool operator==(const Pair& x, const Pair& y) { return x.first == y.first && x.second == y.second; }
};

}  // namespace vesk::core::text

namespace vesk::core::iter_range {
template <class I>
text::Rev<I> rev(I it) {
  return text::Rev<I>(::std::move(it));
}
}  // namespace vesk::core::iter_range
