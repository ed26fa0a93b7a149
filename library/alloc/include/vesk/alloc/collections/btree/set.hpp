// The ordered set: the keys of an ordered map whose values are the unit.
#pragma once

#include "vesk/alloc/collections/btree/map.hpp"

namespace vesk::alloc::collections::btree {

// Keeps an ordered set by storing each value as a key of a map whose mapped type is Unit. The map
// does the searching, ordering and balancing; the methods here forward to it and strip the Unit
// from what comes back. Map options turn into a bool, a pointer that is null when nothing was
// found, or an option holding just the value. The map is the only state.
template <class T>
class BTreeSet {
  using Map = BTreeMap<T, Unit>;

 public:
  using trivially_relocatable = void;
  using value_type = T;

  BTreeSet() noexcept = default;
  BTreeSet(BTreeSet&&) noexcept = default;
  BTreeSet& operator=(BTreeSet&&) noexcept(noexcept(::std::declval<Map&>() = ::std::declval<Map&&>())) = default;
  BTreeSet clone() const requires ::std::is_copy_constructible_v<T> {
    BTreeSet out;
    out.map_ = map_.clone();
    return out;
  }

  usize len() const noexcept { return map_.len(); }
  bool is_empty() const noexcept { return map_.is_empty(); }
  void clear() noexcept(noexcept(::std::declval<Map&>().clear())) { map_.clear(); }

  // Whether the value was new.
  bool insert(T value) { return map_.insert(::std::move(value), unit).is_none(); }
  template <class Q = T>
  bool contains(const Q& value) const noexcept {
    return map_.contains_key(value);
  }
  template <class Q = T>
  const T* get(const Q& value) const noexcept {
    auto kv = map_.get_key_value(value);
    // The unchecked unwrap is allowed only because is_some is tested first; an absent value gives
    // null.
    return kv.is_some() ? &kv.unwrap_unchecked().first : nullptr;
  }
  // Whether the value was there.
  template <class Q = T>
  bool remove(const Q& value) {
    // The removed entry's Unit says nothing, so only its presence is reported; take hands back the
    // stored value itself.
    return map_.remove(value).is_some();
  }
  template <class Q = T>
  core::Option<T> take(const Q& value) {
    auto e = map_.remove_entry(value);
    if (e.is_none()) return core::None;
    return core::Some(::std::move(e.unwrap_unchecked().first));
  }
  const T* first() const noexcept {
    auto kv = map_.first_key_value();
    return kv.is_some() ? &kv.unwrap_unchecked().first : nullptr;
  }
  const T* last() const noexcept {
    auto kv = map_.last_key_value();
    return kv.is_some() ? &kv.unwrap_unchecked().first : nullptr;
  }
  core::Option<T> pop_first() {
    auto kv = map_.pop_first();
    if (kv.is_none()) return core::None;
    return core::Some(::std::move(kv.unwrap_unchecked().first));
  }
  core::Option<T> pop_last() {
    auto kv = map_.pop_last();
    if (kv.is_none()) return core::None;
    return core::Some(::std::move(kv.unwrap_unchecked().first));
  }
  template <class F>
  void retain(F&& f) {
    // The wrapper hides the Unit from f and passes the value as const, since changing it in place
    // could break the key order.
    map_.retain([&](const T& v, Unit&) { return f(v); });
  }
  void append(BTreeSet& other) { map_.append(other.map_); }
  template <class Q = T>
  BTreeSet split_off(const Q& value) {
    BTreeSet out;
    out.map_ = map_.split_off(value);
    return out;
  }

  // The values in order: `for (const T& v : set)`.
  auto begin() const noexcept { return map_.keys().begin(); }
  // begin and end each call keys() afresh, so their iterators must work as a pair though they come
  // from separate views.
  auto end() const noexcept { return map_.keys().end(); }
  // The values within the bounds, from either end (as value-unit pairs).
  template <class Q>
  auto range(Bound<Q> lo, Bound<Q> hi, const core::Location& loc = VESK_CALLER) const {
    // loc defaults at the call to range, so the map receives the caller's location and not this
    // one.
    return map_.range(lo, hi, loc);
  }

  friend bool operator==(const BTreeSet& a, const BTreeSet& b) { return a.map_ == b.map_; }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const requires core::fmt::HasDebug<T> {
    return f.debug_set().entries(*this).finish();
  }

 private:
  Map map_;
};

}  // namespace vesk::alloc::collections::btree

namespace vesk::alloc::collections {
using btree::BTreeSet;
}
namespace vesk::alloc {
using collections::BTreeSet;
}
