// The ordered map: a B-tree of nodes holding up to eleven pairs each (see
// node.hpp and tree.hpp), with search, insertion, removal, ordered iteration
// both ways (iter.hpp), ranges and entries. Move-only; a moved-from map is
// empty and owns no node.
#pragma once

#include "vesk/alloc/collections/btree/iter.hpp"

namespace vesk::alloc::collections::btree {

template <class K, class V>
class BTreeMap {
  using T = detail::Tree<K, V>;
  using Leaf = typename T::Leaf;
  using Handle = typename T::Handle;
  static constexpr bool nothrow = ::std::is_nothrow_destructible_v<K> && ::std::is_nothrow_destructible_v<V>;

 public:
  using trivially_relocatable = void;
  using key_type = K;
  using mapped_type = V;

  BTreeMap() noexcept = default;
  BTreeMap(BTreeMap&& o) noexcept : root_(o.root_), height_(o.height_), length_(o.length_) { o.forget(); }
  BTreeMap& operator=(BTreeMap&& o) noexcept(nothrow) {
    if (this != &o) {
      clear();
      root_ = o.root_;
      height_ = o.height_;
      length_ = o.length_;
      o.forget();
    }
    return *this;
  }
  BTreeMap(const BTreeMap&) = delete;
  BTreeMap& operator=(const BTreeMap&) = delete;
  ~BTreeMap() noexcept(nothrow) {
    if (root_ != nullptr) (void)::std::move(*this).into_iter();
  }

  // A copy with copies of every pair.
  BTreeMap clone() const requires ::std::is_copy_constructible_v<K> && ::std::is_copy_constructible_v<V> {
    BTreeMap out;
    for (auto [k, v] : *this) out.insert(K(k), V(v));
    return out;
  }

  usize len() const noexcept { return length_; }
  usize size() const noexcept { return length_; }
  bool is_empty() const noexcept { return length_ == 0; }
  // Destroys every pair (in key order) and frees every node.
  void clear() noexcept(nothrow) {
    BTreeMap gone(::std::move(*this));
    (void)gone;
  }

  template <class Q = K>
  V* get(const Q& key) noexcept {
    bool found;
    Handle h = find(key, &found);
    return found ? h.node->vals + h.idx : nullptr;
  }
  template <class Q = K>
  const V* get(const Q& key) const noexcept {
    return const_cast<BTreeMap*>(this)->get(key);
  }
  template <class Q = K>
  bool contains_key(const Q& key) const noexcept {
    return get(key) != nullptr;
  }
  template <class Q = K>
  core::Option<::std::pair<const K&, const V&>> get_key_value(const Q& key) const noexcept {
    bool found;
    Handle h = const_cast<BTreeMap*>(this)->find(key, &found);
    if (!found) return core::None;
    return core::Some(::std::pair<const K&, const V&>(h.node->keys[h.idx], h.node->vals[h.idx]));
  }

  // Stores the pair; an equal key keeps its key and gets the new value, and
  // the old value is returned.
  core::Option<V> insert(K key, V value) {
    if (root_ == nullptr) {
      start(key, value);
      return core::None;
    }
    bool found;
    Handle h = T::search_tree(root_, height_, key, &found);
    if (found) {
      V* slot = h.node->vals + h.idx;
      V old = relocate::take_slot(slot);
      ::new (static_cast<void*>(slot)) V(::std::move(value));
      return core::Some(::std::move(old));
    }
    insert_new(h, &key, &value);
    return core::None;
  }

  template <class Q = K>
  core::Option<V> remove(const Q& key) {
    auto e = remove_entry(key);
    if (e.is_none()) return core::None;
    return core::Some(::std::move(e.unwrap_unchecked().second));
  }
  template <class Q = K>
  core::Option<::std::pair<K, V>> remove_entry(const Q& key) {
    if (root_ == nullptr) return core::None;
    bool found;
    Handle h = T::template search_tree<true>(root_, height_, key, &found);
    if (!found) return core::None;
    return core::Some(remove_at(h));
  }

  core::Option<::std::pair<const K&, const V&>> first_key_value() const noexcept {
    if (root_ == nullptr) return core::None;
    Handle kv = T::next_kv(T::first_leaf_edge(root_, height_));
    return core::Some(::std::pair<const K&, const V&>(kv.node->keys[kv.idx], kv.node->vals[kv.idx]));
  }
  core::Option<::std::pair<const K&, const V&>> last_key_value() const noexcept {
    if (root_ == nullptr) return core::None;
    Handle kv = T::prev_kv(T::last_leaf_edge(root_, height_));
    return core::Some(::std::pair<const K&, const V&>(kv.node->keys[kv.idx], kv.node->vals[kv.idx]));
  }
  core::Option<::std::pair<K, V>> pop_first() {
    if (root_ == nullptr) return core::None;
    return core::Some(remove_at(T::next_kv(T::first_leaf_edge(root_, height_))));
  }
  core::Option<::std::pair<K, V>> pop_last() {
    if (root_ == nullptr) return core::None;
    return core::Some(remove_at(T::prev_kv(T::last_leaf_edge(root_, height_))));
  }

  // Moves every pair of other into this map; on equal keys other's value
  // replaces this map's. other is left empty.
  void append(BTreeMap& other) {
    if (other.root_ == nullptr) return;
    if (root_ == nullptr) {
      *this = ::std::move(other);
      return;
    }
    auto it = ::std::move(other).into_iter();
    for (auto p = it.next(); p.is_some(); p = it.next())
      insert(::std::move(p.unwrap_unchecked().first), ::std::move(p.unwrap_unchecked().second));
  }
  // Splits at a key: this map keeps the keys below it, the result holds the
  // rest.
  template <class Q = K>
  BTreeMap split_off(const Q& key) {
    BTreeMap out;
    while (root_ != nullptr) {
      Handle last = T::prev_kv(T::last_leaf_edge(root_, height_));
      if (btree::compare(last.node->keys[last.idx], key) < 0) break;
      ::std::pair<K, V> p = remove_at(last);
      out.insert(::std::move(p.first), ::std::move(p.second));
    }
    return out;
  }

  // Keeps the pairs for which f(key, value) returns true.
  template <class F>
  void retain(F&& f) {
    if (root_ == nullptr) return;
    // Positions move when pairs are removed, so the walk restarts from the
    // key after each removal; the kept pairs are visited once.
    Handle kv = T::next_kv(T::first_leaf_edge(root_, height_));
    while (kv.node != nullptr) {
      if (f(static_cast<const K&>(kv.node->keys[kv.idx]), kv.node->vals[kv.idx])) {
        kv = T::next_kv(T::next_leaf_edge(kv));
        continue;
      }
      auto gone = remove_at(kv);
      if (root_ == nullptr) return;
      Handle e = T::lower_edge(root_, height_, excluded(gone.first));
      kv = T::next_kv(e);
    }
  }

  Iter<K, V, true> iter() const noexcept { return Iter<K, V, true>(full_range(), length_); }
  Iter<K, V, false> iter_mut() noexcept { return Iter<K, V, false>(full_range(), length_); }
  Iter<K, V, true> begin_iter() const noexcept { return iter(); }
  auto begin() const noexcept { return iter().begin(); }
  auto end() const noexcept { return iter().end(); }
  auto begin() noexcept { return iter_mut().begin(); }
  auto end() noexcept { return iter_mut().end(); }

  // The pairs whose keys lie within the bounds. Panics when the start is
  // above the end, or when both are the same excluded key.
  template <class Q>
  Iter<K, V, true> range(Bound<Q> lo, Bound<Q> hi, const core::Location& loc = VESK_CALLER) const {
    return Iter<K, V, true>(range_edges(lo, hi, loc), ~usize(0));
  }
  template <class Q>
  Iter<K, V, false> range_mut(Bound<Q> lo, Bound<Q> hi, const core::Location& loc = VESK_CALLER) {
    return Iter<K, V, false>(range_edges(lo, hi, loc), ~usize(0));
  }

  // The keys, or the values, in key order: `for (const K& k : map.keys())`.
  auto keys() const noexcept { return detail::Projected<Iter<K, V, true>, 0>{iter()}; }
  auto values() const noexcept { return detail::Projected<Iter<K, V, true>, 1>{iter()}; }
  auto values_mut() noexcept { return detail::Projected<Iter<K, V, false>, 1>{iter_mut()}; }

  IntoIter<K, V> into_iter() && noexcept {
    Handle front{nullptr, 0, 0}, back{nullptr, 0, 0};
    if (root_ != nullptr) {
      front = T::first_leaf_edge(root_, height_);
      back = T::last_leaf_edge(root_, height_);
    }
    IntoIter<K, V> it(front, back, length_);
    forget();
    return it;
  }

  // The place of a key, for reading, changing, inserting or removing there.
  Entry<K, V> entry(K key);

  friend bool operator==(const BTreeMap& a, const BTreeMap& b) {
    if (a.length_ != b.length_) return false;
    auto i = a.iter(), j = b.iter();
    for (;;) {
      auto x = i.next_handle(), y = j.next_handle();
      if (x.node == nullptr) return true;
      if (!(x.node->keys[x.idx] == y.node->keys[y.idx]) || !(x.node->vals[x.idx] == y.node->vals[y.idx])) return false;
    }
  }

  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const requires core::fmt::HasDebug<K> && core::fmt::HasDebug<V> {
    return f.debug_map().entries(*this).finish();
  }

 private:
  friend class Entry<K, V>;
  friend class OccupiedEntry<K, V>;
  friend class VacantEntry<K, V>;
  friend struct Introspect;

  void forget() noexcept {
    root_ = nullptr;
    height_ = 0;
    length_ = 0;
  }
  template <class Q>
  Handle find(const Q& key, bool* found) noexcept {
    if (root_ == nullptr) {
      *found = false;
      return {nullptr, 0, 0};
    }
    return T::search_tree(root_, height_, key, found);
  }
  // The first pair of an empty map: one leaf as the root.
  V* start(K& key, V& value) {
    Leaf* leaf = T::Ops::new_leaf();
    T::Ops::leaf_insert_fit(leaf, 0, &key, &value);
    root_ = leaf;
    height_ = 0;
    length_ = 1;
    return leaf->vals;
  }
  // Moves (*k, *v) into the tree at a leaf edge; the caller's objects are
  // left moved from.
  V* insert_new(Handle edge, K* k, V* v) {
    typename T::Root r{root_, height_};
    V* out = T::insert_at(r, edge, k, v);
    root_ = r.node;
    height_ = r.height;
    ++length_;
    return out;
  }
  ::std::pair<K, V> remove_at(Handle kv) {
    union KSlot {
      K k;
      KSlot() noexcept {}
      ~KSlot() {}
    } k;
    union VSlot {
      V v;
      VSlot() noexcept {}
      ~VSlot() {}
    } v;
    typename T::Root r{root_, height_};
    T::remove_kv(r, kv, &k.k, &v.v);
    root_ = r.node;
    height_ = r.height;
    if (--length_ == 0) {
      T::Ops::free_node(root_, 0);
      forget();
    }
    ::std::pair<K, V> out(::std::move(k.k), ::std::move(v.v));
    k.k.~K();
    v.v.~V();
    return out;
  }
  detail::LeafRange<K, V> full_range() const noexcept {
    detail::LeafRange<K, V> r;
    if (root_ != nullptr) {
      r.front = T::first_leaf_edge(root_, height_);
      r.back = T::last_leaf_edge(root_, height_);
    }
    return r;
  }
  template <class Q>
  detail::LeafRange<K, V> range_edges(const Bound<Q>& lo, const Bound<Q>& hi, const core::Location& loc) const {
    using Kind = typename Bound<Q>::Kind;
    if (lo.kind != Kind::Unbounded && hi.kind != Kind::Unbounded) {
      int c = btree::compare(*lo.key, *hi.key);
      if (c > 0) range_start_after_end(loc);
      if (c == 0 && lo.kind == Kind::Excluded && hi.kind == Kind::Excluded) range_equal_excluded(loc);
    }
    detail::LeafRange<K, V> r;
    if (root_ != nullptr) {
      r.front = T::lower_edge(root_, height_, lo);
      r.back = T::upper_edge(root_, height_, hi);
    }
    return r;
  }

  Leaf* root_ = nullptr;
  usize height_ = 0;
  usize length_ = 0;
};

// An entry whose key is in the map.
template <class K, class V>
class OccupiedEntry {
 public:
  const K& key() const noexcept { return kv_.node->keys[kv_.idx]; }
  V& get() const noexcept { return kv_.node->vals[kv_.idx]; }
  // Replaces the value and returns the old one.
  V insert(V value) {
    V* slot = &get();
    V old = relocate::take_slot(slot);
    ::new (static_cast<void*>(slot)) V(::std::move(value));
    return old;
  }
  V remove() && { return ::std::move(::std::move(*this).remove_entry().second); }
  ::std::pair<K, V> remove_entry() && { return map_->remove_at(kv_); }

 private:
  friend class BTreeMap<K, V>;
  friend class Entry<K, V>;
  OccupiedEntry(BTreeMap<K, V>* m, typename detail::Tree<K, V>::Handle kv) noexcept : map_(m), kv_(kv) {}
  BTreeMap<K, V>* map_;
  typename detail::Tree<K, V>::Handle kv_;
};

// An entry whose key is not in the map: it holds the key until inserted.
template <class K, class V>
class VacantEntry {
 public:
  VacantEntry(VacantEntry&& o) noexcept : map_(o.map_), edge_(o.edge_), key_(::std::move(o.key_)) {}
  VacantEntry(const VacantEntry&) = delete;
  VacantEntry& operator=(const VacantEntry&) = delete;
  VacantEntry& operator=(VacantEntry&&) = delete;

  const K& key() const noexcept { return key_; }
  K into_key() && noexcept { return ::std::move(key_); }
  // Stores the key with value; the reference stays valid until the map next
  // changes.
  V& insert(V value) && {
    if (map_->root_ == nullptr) return *map_->start(key_, value);
    // The map's shape is what it was when the entry was made.
    return *map_->insert_new(edge_, &key_, &value);
  }

 private:
  friend class BTreeMap<K, V>;
  friend class Entry<K, V>;
  VacantEntry(BTreeMap<K, V>* m, typename detail::Tree<K, V>::Handle e, K key) noexcept
      : map_(m), edge_(e), key_(::std::move(key)) {}
  BTreeMap<K, V>* map_;
  typename detail::Tree<K, V>::Handle edge_;
  K key_;
};

// Either kind of entry.
template <class K, class V>
class Entry {
 public:
  Entry(Entry&& o) noexcept : occupied_(o.occupied_) {
    if (occupied_)
      ::new (&occ_) OccupiedEntry<K, V>(o.occ_);
    else
      ::new (&vac_) VacantEntry<K, V>(::std::move(o.vac_));
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  Entry& operator=(Entry&&) = delete;
  ~Entry() {
    if (!occupied_) vac_.~VacantEntry<K, V>();
  }

  bool is_occupied() const noexcept { return occupied_; }
  bool is_vacant() const noexcept { return !occupied_; }
  OccupiedEntry<K, V>* as_occupied() noexcept { return occupied_ ? &occ_ : nullptr; }
  VacantEntry<K, V>* as_vacant() noexcept { return occupied_ ? nullptr : &vac_; }
  const K& key() const noexcept { return occupied_ ? occ_.key() : vac_.key(); }

  V& or_insert(V dflt) && {
    if (occupied_) return occ_.get();
    return ::std::move(vac_).insert(::std::move(dflt));
  }
  template <class F>
  V& or_insert_with(F&& f) && {
    if (occupied_) return occ_.get();
    return ::std::move(vac_).insert(f());
  }
  template <class F>
  V& or_insert_with_key(F&& f) && {
    if (occupied_) return occ_.get();
    V v = f(static_cast<const K&>(vac_.key()));
    return ::std::move(vac_).insert(::std::move(v));
  }
  V& or_default() && {
    if (occupied_) return occ_.get();
    return ::std::move(vac_).insert(V());
  }
  template <class F>
  Entry and_modify(F&& f) && {
    if (occupied_) f(occ_.get());
    return ::std::move(*this);
  }

 private:
  friend class BTreeMap<K, V>;
  explicit Entry(OccupiedEntry<K, V> o) noexcept : occupied_(true) { ::new (&occ_) OccupiedEntry<K, V>(o); }
  explicit Entry(VacantEntry<K, V>&& v) noexcept : occupied_(false) { ::new (&vac_) VacantEntry<K, V>(::std::move(v)); }
  bool occupied_;
  union {
    OccupiedEntry<K, V> occ_;
    VacantEntry<K, V> vac_;
  };
};

template <class K, class V>
Entry<K, V> BTreeMap<K, V>::entry(K key) {
  bool found;
  Handle h = find(key, &found);
  if (found) return Entry<K, V>(OccupiedEntry<K, V>(this, h));
  return Entry<K, V>(VacantEntry<K, V>(this, h, ::std::move(key)));
}

}  // namespace vesk::alloc::collections::btree

namespace vesk::alloc::collections {
using btree::BTreeMap;
}
namespace vesk::alloc {
using collections::BTreeMap;
}
