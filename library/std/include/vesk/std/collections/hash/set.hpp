// Hash sets: the keys of a HashMap whose values are the unit, with the set
// operations as lazy ranges over two sets.
//
//   HashSet<u64> a, b;
//   for (const u64& v : a.intersection(b)) ...      // in no particular order
//   bool sub = a.is_subset(b);
//
// Lookups take any type that hashes and compares like the values (a str for
// a set of String), as HashMap's do.
#pragma once

#include "vesk/std/collections/hash/map.hpp"

namespace vesk::std::collections::hash::set {

namespace map = ::vesk::std::collections::hash::map;

template <class T, class S = map::RandomState>
class HashSet;

// The values of one set that are (or are not) in another, then optionally
// those of a second walk: the form of every set operation.
template <class T, class S>
class SetOp {
  using It = map::Iter<T, Unit, true>;
  struct Walk {
    It it;
    const HashSet<T, S>* other;  // null: every value
    bool in_other;               // keep the values that other contains (else those it lacks)
    bool live;
    const T* next() {
      if (!live) return nullptr;
      for (auto p = it.next(); p.is_some(); p = it.next()) {
        const T& v = p.unwrap_unchecked().first;
        if (other == nullptr || other->contains(v) == in_other) return &v;
      }
      live = false;
      return nullptr;
    }
  };

 public:
  // The next value, or null after the last.
  const T* next() {
    if (const T* v = first_.next()) return v;
    return second_.next();
  }

  struct Cursor {
    SetOp* op;
    const T* cur;
    const T& operator*() const noexcept { return *cur; }
    Cursor& operator++() {
      cur = op->next();
      return *this;
    }
    bool operator!=(map::detail::End) const noexcept { return cur != nullptr; }
  };
  Cursor begin() { return Cursor{this, next()}; }
  map::detail::End end() const noexcept { return {}; }

 private:
  friend class HashSet<T, S>;
  SetOp(Walk a, Walk b) noexcept : first_(a), second_(b) {}
  Walk first_, second_;
};

template <class T, class S>
class HashSet {
  using Map = map::HashMap<T, Unit, S>;
  using Op = SetOp<T, S>;

 public:
  using value_type = T;

  HashSet() requires ::std::is_default_constructible_v<S> = default;
  static HashSet new_() requires ::std::is_default_constructible_v<S> { return HashSet(); }
  static HashSet with_capacity(usize n) requires ::std::is_default_constructible_v<S> {
    return HashSet(Map::with_capacity(n));
  }
  static HashSet with_hasher(S s) { return HashSet(Map::with_hasher(::std::move(s))); }
  static HashSet with_capacity_and_hasher(usize n, S s) {
    return HashSet(Map::with_capacity_and_hasher(n, ::std::move(s)));
  }

  HashSet(HashSet&&) noexcept = default;
  HashSet& operator=(HashSet&&) noexcept(noexcept(::std::declval<Map&>() = ::std::declval<Map&&>())) = default;
  HashSet clone() const requires ::std::is_copy_constructible_v<T> && ::std::is_copy_constructible_v<S> {
    return HashSet(map_.clone());
  }

  const S& hasher() const noexcept { return map_.hasher(); }
  usize len() const noexcept { return map_.len(); }
  usize size() const noexcept { return map_.len(); }
  bool is_empty() const noexcept { return map_.is_empty(); }
  usize capacity() const noexcept { return map_.capacity(); }
  void reserve(usize additional) { map_.reserve(additional); }
  auto try_reserve(usize additional) { return map_.try_reserve(additional); }
  void shrink_to_fit() { map_.shrink_to_fit(); }
  void shrink_to(usize min_capacity) { map_.shrink_to(min_capacity); }
  void clear() noexcept(noexcept(::std::declval<Map&>().clear())) { map_.clear(); }

  // Whether the value was new (an equal value already there is kept).
  bool insert(T value) { return map_.insert(::std::move(value), unit).is_none(); }
  template <class Q = T>
  bool contains(const Q& value) const {
    return map_.contains_key(value);
  }
  template <class Q = T>
  const T* get(const Q& value) const {
    const usize i = map_.find(value);
    return i == map::detail::NONE ? nullptr : &map_.table_.slot(i)->key;
  }
  // Whether the value was there.
  template <class Q = T>
  bool remove(const Q& value) {
    return map_.remove(value).is_some();
  }
  template <class Q = T>
  core::Option<T> take(const Q& value) {
    auto e = map_.remove_entry(value);
    if (e.is_none()) return core::None;
    return core::Some(::std::move(e.unwrap_unchecked().first));
  }
  // Stores the value, replacing an equal one, which is returned.
  core::Option<T> replace(T value) {
    const u64 h = map_.make_hash(value);
    const auto p = map_.table_.find_or_find_insert_slot(h, [&](const auto& b) { return b.key == value; });
    if (p.found) {
      T* slot = &map_.table_.slot(p.index)->key;
      T old = map::detail::valloc::relocate::take_slot(slot);
      ::new (static_cast<void*>(slot)) T(::std::move(value));
      return core::Some(::std::move(old));
    }
    Unit u;
    map_.insert_new(h, p.index, value, u);
    return core::None;
  }

  // Keeps the values for which f returns true.
  template <class F>
  void retain(F&& f) {
    map_.retain([&](const T& v, Unit&) { return f(v); });
  }
  // Inserts every value of a range (values by value are moved, others copied).
  template <class R>
  void extend(R&& r) {
    if constexpr (requires { r.size(); }) map_.reserve(is_empty() ? usize(r.size()) : (usize(r.size()) + 1) / 2);
    for (auto&& v : r) insert(T(::std::forward<decltype(v)>(v)));
  }
  void extend(::std::initializer_list<T> l) { extend<::std::initializer_list<T>&>(l); }

  // The values by value, through a range; the set is empty afterwards.
  template <class Inner>
  struct Values {
    Inner inner;
    usize len() const noexcept { return inner.len(); }
    core::Option<T> next() {
      auto p = inner.next();
      if (p.is_none()) return core::None;
      return core::Some(::std::move(p.unwrap_unchecked().first));
    }
    struct Cursor {
      Values* self;
      core::Option<T> cur;
      T operator*() noexcept { return ::std::move(cur.unwrap_unchecked()); }
      Cursor& operator++() {
        cur = self->next();
        return *this;
      }
      bool operator!=(map::detail::End) const noexcept { return cur.is_some(); }
    };
    Cursor begin() { return Cursor{this, next()}; }
    map::detail::End end() const noexcept { return {}; }
  };
  Values<map::Drain<T, Unit, S>> drain() noexcept { return {map_.drain()}; }
  Values<map::IntoIter<T, Unit>> into_iter() && noexcept { return {::std::move(map_).into_iter()}; }

  // The values: `for (const T& v : set)`.
  auto iter() const noexcept { return map_.keys(); }
  auto begin() const noexcept { return map_.keys().begin(); }
  auto end() const noexcept { return map::detail::End{}; }

  // The values in this set or the other (each once), in both, in this one
  // only, and in exactly one of them.
  Op union_(const HashSet& other) const noexcept { return Op(walk(nullptr, false), other.walk(this, false)); }
  Op intersection(const HashSet& other) const noexcept {
    // Walk the smaller set and look up in the larger.
    const HashSet& small = len() <= other.len() ? *this : other;
    const HashSet& large = len() <= other.len() ? other : *this;
    return Op(small.walk(&large, true), none());
  }
  Op difference(const HashSet& other) const noexcept { return Op(walk(&other, false), none()); }
  Op symmetric_difference(const HashSet& other) const noexcept {
    return Op(walk(&other, false), other.walk(this, false));
  }

  bool is_subset(const HashSet& other) const {
    if (len() > other.len()) return false;
    for (const T& v : *this)
      if (!other.contains(v)) return false;
    return true;
  }
  bool is_superset(const HashSet& other) const { return other.is_subset(*this); }
  bool is_disjoint(const HashSet& other) const {
    const HashSet& small = len() <= other.len() ? *this : other;
    const HashSet& large = len() <= other.len() ? other : *this;
    for (const T& v : small)
      if (large.contains(v)) return false;
    return true;
  }

  friend bool operator==(const HashSet& a, const HashSet& b) { return a.len() == b.len() && a.is_subset(b); }
  // "{a, b}" in iteration order.
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const requires core::fmt::HasDebug<T> {
    return f.debug_set().entries(*this).finish();
  }

 private:
  explicit HashSet(Map m) noexcept : map_(::std::move(m)) {}
  typename Op::Walk walk(const HashSet* other, bool in_other) const noexcept {
    return typename Op::Walk{map_.iter(), other, in_other, true};
  }
  static typename Op::Walk none() noexcept { return typename Op::Walk{map::Iter<T, Unit, true>(), nullptr, false, false}; }
  Map map_;
};

}  // namespace vesk::std::collections::hash::set

namespace vesk::alloc::relocate {
template <class T, class S>
struct TriviallyRelocatable<::vesk::std::collections::hash::set::HashSet<T, S>> : TriviallyRelocatable<S> {};
}  // namespace vesk::alloc::relocate

namespace vesk::std::collections {
using hash::set::HashSet;
}  // namespace vesk::std::collections
