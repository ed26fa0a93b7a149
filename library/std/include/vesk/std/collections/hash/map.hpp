// Hash maps: HashMap, and the hashing side that every hash map uses,
// RandomState (which makes DefaultHashers keyed with random keys) and
// DefaultHasher (SipHash-1-3).
//
//   HashMap<String, usize> counts;
//   *std::move(counts.entry(String::from(word))).or_insert(0) += 1;
//   if (const usize* n = counts.get(str("the"))) ...   // a String key, found by str
//   for (auto [word, n] : counts) ...                  // in no particular order
//
// Keys are hashed with core::hash::Hash through S::build_hasher() and
// compared with ==. Lookups take any type that hashes and compares like the
// key: a String and a str of the same text hash alike, so a map with String
// keys is searched with a str (integers of another width are converted to
// the key type first, since their bytes would hash differently). The table
// is the open-addressing table of table.hpp; an empty map allocates nothing,
// and moving a map moves no element.
//
// Each thread draws one random key pair from the kernel the first time it
// makes a RandomState; every further RandomState of that thread takes the
// pair with its first key counted up by one, so that two states of a thread
// never hash alike.
#pragma once

#include <utility>

#include "vesk/core/fmt/builders.hpp"
#include "vesk/core/hash/sip.hpp"
#include "vesk/core/option.hpp"
#include "vesk/std/collections/hash/table.hpp"

namespace vesk::std::collections::hash::set {
template <class T, class S>
class HashSet;
}  // namespace vesk::std::collections::hash::set

namespace vesk::std::collections::hash::map {

// This thread's key pair, drawn on first use by RandomState::new_. Programs
// read it from their inlined code, so its type and layout are fixed: `drawn`
// at offset 0 (false until the pair is drawn), `k0` at 8, `k1` at 16; 24
// bytes, aligned to 8.
struct Keys {
  bool drawn;
  u64 k0, k1;
};
static_assert(sizeof(Keys) == 24 && alignof(Keys) == 8);
static_assert(__builtin_offsetof(Keys, drawn) == 0 && __builtin_offsetof(Keys, k0) == 8 &&
              __builtin_offsetof(Keys, k1) == 16);
// Statically initialised to {false, 0, 0} in every thread.
extern VESK_API constinit thread_local Keys KEYS;

class RandomState;

class DefaultHasher : public core::hash::HasherOps<DefaultHasher> {
 public:
  // Keys 0 and 0: the same hashes in every process.
  constexpr DefaultHasher() noexcept = default;
  static constexpr DefaultHasher new_() noexcept { return DefaultHasher(); }

  VESK_INLINE void write(::std::span<const u8> bytes) noexcept { inner_.write(bytes); }
  VESK_INLINE void write_str(core::str s) noexcept { inner_.write_str(s); }
  VESK_INLINE u64 finish() const noexcept { return inner_.finish(); }

  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.debug_tuple("DefaultHasher").field(inner_).finish();
  }

 private:
  friend class RandomState;
  constexpr explicit DefaultHasher(core::hash::SipHasher13 inner) noexcept : inner_(inner) {}
  core::hash::SipHasher13 inner_;
};

class RandomState {
 public:
  // A state with this thread's next keys (from KEYS).
  VESK_API static RandomState new_();
  RandomState() : RandomState(new_()) {}

  DefaultHasher build_hasher() const noexcept {
    return DefaultHasher(core::hash::SipHasher13::new_with_keys(k0_, k1_));
  }
  template <class T>
  VESK_INLINE u64 hash_one(const T& v) const {
    return core::hash::hash_one(*this, v);
  }

  // The keys stay private: "RandomState { .. }".
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.debug_struct("RandomState").finish_non_exhaustive();
  }

 private:
  constexpr RandomState(u64 k0, u64 k1) noexcept : k0_(k0), k1_(k1) {}
  u64 k0_, k1_;
};

template <class K, class V, class S>
class HashMap;
template <class K, class V, class S>
class Entry;
template <class K, class V, class S>
class OccupiedEntry;
template <class K, class V, class S>
class VacantEntry;

namespace detail {

namespace valloc = ::vesk::alloc;
inline constexpr usize NONE = ~usize(0);

// One slot: a key and its value (a unit value takes no room).
template <class K, class V>
struct Bucket {
  K key;
  [[no_unique_address]] V value;
};

// The form in which a lookup key is hashed: itself, or, for an integer of
// another type than an integer key, the key type's value.
template <class K, class Q>
VESK_INLINE decltype(auto) lookup_key(const Q& q) noexcept {
  if constexpr (::std::is_integral_v<K> && ::std::is_integral_v<Q> && !::std::is_same_v<K, Q>)
    return K(q);
  else
    return (q);
}

// The end of a range-for over one of the iterators.
struct End {};

}  // namespace detail

// Borrowing iteration over the pairs, in slot order. `Const` chooses whether
// the values are reachable for change.
template <class K, class V, bool Const>
class Iter {
  using B = detail::Bucket<K, V>;
  using Table = table::RawTable<B>;
  using VRef = ::std::conditional_t<Const, const V&, V&>;

 public:
  using value_type = ::std::pair<const K&, VRef>;

  // An iterator over nothing.
  Iter() noexcept : t_(nullptr), it_() {}
  explicit Iter(const Table& t) noexcept : t_(&t), it_(t.raw_iter()) {}
  // The pairs not yet handed out.
  usize len() const noexcept { return it_.len(); }
  core::Option<value_type> next() noexcept {
    const usize i = it_.next();
    if (i == detail::NONE) return core::None;
    return core::Some(at(t_, i));
  }

  struct Cursor {
    const Table* t;
    typename Table::RawIter it;
    usize cur;
    value_type operator*() const noexcept { return at(t, cur); }
    Cursor& operator++() noexcept {
      cur = it.next();
      return *this;
    }
    bool operator!=(detail::End) const noexcept { return cur != detail::NONE; }
  };
  Cursor begin() const noexcept {
    Cursor c{t_, it_, 0};
    c.cur = c.it.next();
    return c;
  }
  detail::End end() const noexcept { return {}; }

  static value_type at(const Table* t, usize i) noexcept {
    B* b = t->slot(i);
    return value_type(b->key, b->value);
  }

 private:
  const Table* t_;
  typename Table::RawIter it_;
};

// One side of each pair, for range-for: `for (const K& k : map.keys())`.
template <class It, int Side>
struct Projected {
  It it;
  struct Cursor {
    typename It::Cursor c;
    decltype(auto) operator*() const noexcept {
      if constexpr (Side == 0)
        return (*c).first;
      else
        return (*c).second;
    }
    Cursor& operator++() noexcept {
      ++c;
      return *this;
    }
    bool operator!=(detail::End e) const noexcept { return c != e; }
  };
  usize len() const noexcept { return it.len(); }
  Cursor begin() const noexcept { return Cursor{it.begin()}; }
  detail::End end() const noexcept { return {}; }
};

// Consuming iteration: hands out the pairs by value; whatever is left is
// destroyed with the iterator, and the block is freed.
template <class K, class V>
class IntoIter {
  using B = detail::Bucket<K, V>;
  using Table = table::RawTable<B>;
  static constexpr bool nothrow = ::std::is_nothrow_destructible_v<B>;

 public:
  using value_type = ::std::pair<K, V>;
  using trivially_relocatable = void;

  explicit IntoIter(Table&& t) noexcept : t_(::std::move(t)), it_(t_.raw_iter()) {}
  IntoIter(IntoIter&& o) noexcept : t_(::std::move(o.t_)), it_(o.it_) { o.it_ = {}; }
  IntoIter(const IntoIter&) = delete;
  IntoIter& operator=(const IntoIter&) = delete;
  IntoIter& operator=(IntoIter&&) = delete;
  ~IntoIter() noexcept(nothrow) {
    // The table's slots are raw once handed out: forget them all at the
    // end, after the rest are destroyed (a panicking destructor leaves the
    // rest to the guard).
    struct Forget {
      IntoIter* self;
      ~Forget() { self->t_.clear_no_drop(); }
    } forget{this};
    struct Rest {
      IntoIter* self;
      ~Rest() {
        for (usize i = self->it_.next(); i != detail::NONE; i = self->it_.next()) self->t_.slot(i)->~B();
      }
    } rest{this};
    for (usize i = it_.next(); i != detail::NONE; i = it_.next()) t_.slot(i)->~B();
  }

  usize len() const noexcept { return it_.len(); }
  core::Option<value_type> next() noexcept {
    const usize i = it_.next();
    if (i == detail::NONE) return core::None;
    return core::Some(take(i));
  }

  struct Cursor {
    IntoIter* self;
    usize cur;
    value_type operator*() const noexcept { return self->take(cur); }
    Cursor& operator++() noexcept {
      cur = self->it_.next();
      return *this;
    }
    bool operator!=(detail::End) const noexcept { return cur != detail::NONE; }
  };
  // Each pair is taken when the loop's variable is made from it: take it
  // once per step.
  Cursor begin() noexcept { return Cursor{this, it_.next()}; }
  detail::End end() noexcept { return {}; }

 private:
  value_type take(usize i) noexcept {
    B b = detail::valloc::relocate::take_slot(t_.slot(i));
    return value_type(::std::move(b.key), ::std::move(b.value));
  }
  Table t_;
  typename Table::RawIter it_;
};

// Takes every pair out of a map, which is empty from the start and gets its
// block back (emptied) when the drain ends.
template <class K, class V, class S>
class Drain {
  using B = detail::Bucket<K, V>;
  using Table = table::RawTable<B>;
  static constexpr bool nothrow = ::std::is_nothrow_destructible_v<B>;

 public:
  using value_type = ::std::pair<K, V>;

  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  ~Drain() noexcept(nothrow) {
    struct Back {
      Drain* self;
      ~Back() {
        self->t_.clear_no_drop();
        self->map_->table_ = ::std::move(self->t_);
      }
    } back{this};
    struct Rest {
      Drain* self;
      ~Rest() {
        for (usize i = self->it_.next(); i != detail::NONE; i = self->it_.next()) self->t_.slot(i)->~B();
      }
    } rest{this};
    for (usize i = it_.next(); i != detail::NONE; i = it_.next()) t_.slot(i)->~B();
  }

  usize len() const noexcept { return it_.len(); }
  core::Option<value_type> next() noexcept {
    const usize i = it_.next();
    if (i == detail::NONE) return core::None;
    B b = detail::valloc::relocate::take_slot(t_.slot(i));
    return core::Some(value_type(::std::move(b.key), ::std::move(b.value)));
  }
  struct Cursor {
    Drain* self;
    core::Option<value_type> cur;
    value_type operator*() noexcept { return ::std::move(cur.unwrap_unchecked()); }
    Cursor& operator++() noexcept {
      cur = self->next();
      return *this;
    }
    bool operator!=(detail::End) const noexcept { return cur.is_some(); }
  };
  Cursor begin() noexcept { return Cursor{this, next()}; }
  detail::End end() noexcept { return {}; }

 private:
  friend class HashMap<K, V, S>;
  explicit Drain(HashMap<K, V, S>* m) noexcept : map_(m), t_(::std::move(m->table_)), it_(t_.raw_iter()) {}
  HashMap<K, V, S>* map_;
  Table t_;
  typename Table::RawIter it_;
};

template <class K, class V, class S = RandomState>
class HashMap {
  using B = detail::Bucket<K, V>;
  using Table = table::RawTable<B>;
  static constexpr bool nothrow_drop = ::std::is_nothrow_destructible_v<B>;
  using valloc_GrowResult = detail::valloc::raw_vec::GrowResult;

 public:
  using key_type = K;
  using mapped_type = V;
  using hasher_type = S;

  // An empty map (no allocation) with a default hash builder.
  HashMap() requires ::std::is_default_constructible_v<S> : hash_builder_() {}
  static HashMap new_() requires ::std::is_default_constructible_v<S> { return HashMap(); }
  static HashMap with_capacity(usize n) requires ::std::is_default_constructible_v<S> {
    HashMap m;
    m.reserve(n);
    return m;
  }
  static HashMap with_hasher(S s) { return HashMap(::std::move(s)); }
  static HashMap with_capacity_and_hasher(usize n, S s) {
    HashMap m(::std::move(s));
    m.reserve(n);
    return m;
  }

  HashMap(HashMap&&) noexcept = default;
  HashMap& operator=(HashMap&&) noexcept(nothrow_drop) = default;
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;
  ~HashMap() noexcept(nothrow_drop) = default;

  // A copy with copies of every pair and of the hash builder.
  HashMap clone() const
      requires ::std::is_copy_constructible_v<K> && ::std::is_copy_constructible_v<V> && ::std::is_copy_constructible_v<S> {
    HashMap out{S(hash_builder_)};
    out.table_ = table_.clone();
    return out;
  }

  const S& hasher() const noexcept { return hash_builder_; }
  usize len() const noexcept { return table_.len(); }
  usize size() const noexcept { return table_.len(); }
  bool is_empty() const noexcept { return table_.len() == 0; }
  // Pairs the map holds before it next grows.
  usize capacity() const noexcept { return table_.capacity(); }

  // Room for at least `additional` more pairs. Panics with "capacity
  // overflow" when the size overflows; an allocation failure goes to the
  // allocation-error handler.
  void reserve(usize additional) { table_.reserve(additional, rehasher()); }
  // The same, reporting both failures as an error; the map is then unchanged.
  valloc_GrowResult try_reserve(usize additional) { return table_.try_reserve(additional, rehasher()); }
  void shrink_to_fit() { table_.shrink_to(0, rehasher()); }
  void shrink_to(usize min_capacity) { table_.shrink_to(min_capacity, rehasher()); }
  // Destroys every pair; the capacity is kept.
  void clear() noexcept(nothrow_drop) { table_.clear(); }

  template <class Q = K>
  VESK_INLINE V* get(const Q& key) {
    const usize i = find(key);
    return i == detail::NONE ? nullptr : &table_.slot(i)->value;
  }
  template <class Q = K>
  VESK_INLINE const V* get(const Q& key) const {
    return const_cast<HashMap*>(this)->get(key);
  }
  template <class Q = K>
  V* get_mut(const Q& key) {
    return get(key);
  }
  template <class Q = K>
  bool contains_key(const Q& key) const {
    return find(key) != detail::NONE;
  }
  template <class Q = K>
  core::Option<::std::pair<const K&, const V&>> get_key_value(const Q& key) const {
    const usize i = find(key);
    if (i == detail::NONE) return core::None;
    const B* b = table_.slot(i);
    return core::Some(::std::pair<const K&, const V&>(b->key, b->value));
  }

  // Stores the pair; an equal key keeps its key and gets the new value, and
  // the old value is returned.
  VESK_INLINE core::Option<V> insert(K key, V value) {
    const u64 h = make_hash(key);
    const auto p = table_.find_or_find_insert_slot(h, [&](const B& b) { return b.key == key; });
    if (p.found) {
      V* slot = &table_.slot(p.index)->value;
      V old = detail::valloc::relocate::take_slot(slot);
      ::new (static_cast<void*>(slot)) V(::std::move(value));
      return core::Some(::std::move(old));
    }
    insert_new(h, p.index, key, value);
    return core::None;
  }

  template <class Q = K>
  core::Option<V> remove(const Q& key) {
    const usize i = find(key);
    if (i == detail::NONE) return core::None;
    B b = table_.remove(i);
    return core::Some(::std::move(b.value));
  }
  template <class Q = K>
  core::Option<::std::pair<K, V>> remove_entry(const Q& key) {
    const usize i = find(key);
    if (i == detail::NONE) return core::None;
    B b = table_.remove(i);
    return core::Some(::std::pair<K, V>(::std::move(b.key), ::std::move(b.value)));
  }

  // The place of a key, for reading, changing, inserting or removing there.
  Entry<K, V, S> entry(K key);

  // Keeps the pairs for which f(key, value) returns true.
  template <class F>
  void retain(F&& f) {
    auto it = table_.raw_iter();
    for (usize i = it.next(); i != detail::NONE; i = it.next()) {
      B* b = table_.slot(i);
      if (!f(static_cast<const K&>(b->key), b->value)) table_.erase(i);
    }
  }
  // Takes every pair out (by value, through the returned range); the map is
  // empty afterwards and keeps its capacity.
  Drain<K, V, S> drain() noexcept { return Drain<K, V, S>(this); }
  // Inserts every pair of a range (pairs by value are moved, others copied).
  template <class R>
  void extend(R&& r) {
    if constexpr (requires { r.len(); })
      reserve(is_empty() ? usize(r.len()) : (usize(r.len()) + 1) / 2);
    else if constexpr (requires { r.size(); })
      reserve(is_empty() ? usize(r.size()) : (usize(r.size()) + 1) / 2);
    for (auto&& p : r) insert(K(::std::forward<decltype(p)>(p).first), V(::std::forward<decltype(p)>(p).second));
  }
  void extend(::std::initializer_list<::std::pair<K, V>> l) { extend<::std::initializer_list<::std::pair<K, V>>&>(l); }

  Iter<K, V, true> iter() const noexcept { return Iter<K, V, true>(table_); }
  Iter<K, V, false> iter_mut() noexcept { return Iter<K, V, false>(table_); }
  auto begin() const noexcept { return iter().begin(); }
  auto end() const noexcept { return detail::End{}; }
  auto begin() noexcept { return iter_mut().begin(); }
  auto end() noexcept { return detail::End{}; }
  auto keys() const noexcept { return Projected<Iter<K, V, true>, 0>{iter()}; }
  auto values() const noexcept { return Projected<Iter<K, V, true>, 1>{iter()}; }
  auto values_mut() noexcept { return Projected<Iter<K, V, false>, 1>{iter_mut()}; }
  IntoIter<K, V> into_iter() && noexcept { return IntoIter<K, V>(::std::move(table_)); }

  // Equal when both hold the same keys with equal values.
  friend bool operator==(const HashMap& a, const HashMap& b) {
    if (a.len() != b.len()) return false;
    for (auto [k, v] : a) {
      const V* w = b.get(k);
      if (w == nullptr || !(*w == v)) return false;
    }
    return true;
  }

  // "{k: v, k: v}" in iteration order.
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const requires core::fmt::HasDebug<K> && core::fmt::HasDebug<V> {
    return f.debug_map().entries(*this).finish();
  }

 private:
  friend class Entry<K, V, S>;
  friend class OccupiedEntry<K, V, S>;
  friend class VacantEntry<K, V, S>;
  friend class Drain<K, V, S>;
  template <class T, class S2>
  friend class ::vesk::std::collections::hash::set::HashSet;

  explicit HashMap(S s) : hash_builder_(::std::move(s)) {}

  template <class Q>
  VESK_INLINE u64 make_hash(const Q& q) const {
    return core::hash::hash_one(hash_builder_, q);
  }
  auto rehasher() const noexcept {
    return [this](const B& b) { return make_hash(b.key); };
  }
  template <class Q>
  VESK_INLINE usize find(const Q& key) const {
    auto&& q = detail::lookup_key<K>(key);
    return table_.find(make_hash(q), [&](const B& b) { return b.key == q; });
  }
  // Moves (key, value) into the slot found for the hash, growing first if
  // the table is full. Returns the slot's index.
  usize insert_new(u64 h, usize index, K& key, V& value) {
    index = table_.prepare_insert(h, index, rehasher());
    ::new (static_cast<void*>(table_.slot(index))) B{::std::move(key), ::std::move(value)};
    table_.record_insert(index, h);
    return index;
  }

  Table table_;
  S hash_builder_;
};

// An entry whose key is in the map.
template <class K, class V, class S>
class OccupiedEntry {
 public:
  const K& key() const noexcept { return map_->table_.slot(index_)->key; }
  V& get() const noexcept { return map_->table_.slot(index_)->value; }
  // Replaces the value and returns the old one.
  V insert(V value) {
    V* slot = &get();
    V old = detail::valloc::relocate::take_slot(slot);
    ::new (static_cast<void*>(slot)) V(::std::move(value));
    return old;
  }
  V remove() && { return ::std::move(::std::move(*this).remove_entry().second); }
  ::std::pair<K, V> remove_entry() && {
    auto b = map_->table_.remove(index_);
    return ::std::pair<K, V>(::std::move(b.key), ::std::move(b.value));
  }

 private:
  friend class HashMap<K, V, S>;
  friend class Entry<K, V, S>;
  OccupiedEntry(HashMap<K, V, S>* m, usize i) noexcept : map_(m), index_(i) {}
  HashMap<K, V, S>* map_;
  usize index_;
};

// An entry whose key is not in the map: it holds the key until inserted.
template <class K, class V, class S>
class VacantEntry {
 public:
  VacantEntry(VacantEntry&& o) noexcept : map_(o.map_), hash_(o.hash_), slot_(o.slot_), key_(::std::move(o.key_)) {}
  VacantEntry(const VacantEntry&) = delete;
  VacantEntry& operator=(const VacantEntry&) = delete;
  VacantEntry& operator=(VacantEntry&&) = delete;

  const K& key() const noexcept { return key_; }
  K into_key() && noexcept { return ::std::move(key_); }
  // Stores the key with value; the reference stays valid until the map next
  // changes.
  V& insert(V value) && {
    // The map is as it was when the entry was made (the entry borrows it).
    const usize i = map_->insert_new(hash_, slot_, key_, value);
    return map_->table_.slot(i)->value;
  }

 private:
  friend class HashMap<K, V, S>;
  friend class Entry<K, V, S>;
  VacantEntry(HashMap<K, V, S>* m, u64 h, usize slot, K key) noexcept
      : map_(m), hash_(h), slot_(slot), key_(::std::move(key)) {}
  HashMap<K, V, S>* map_;
  u64 hash_;
  usize slot_;
  K key_;
};

// Either kind of entry.
template <class K, class V, class S>
class Entry {
 public:
  Entry(Entry&& o) noexcept : occupied_(o.occupied_) {
    if (occupied_)
      ::new (&occ_) OccupiedEntry<K, V, S>(o.occ_);
    else
      ::new (&vac_) VacantEntry<K, V, S>(::std::move(o.vac_));
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  Entry& operator=(Entry&&) = delete;
  ~Entry() {
    if (!occupied_) vac_.~VacantEntry<K, V, S>();
  }

  bool is_occupied() const noexcept { return occupied_; }
  bool is_vacant() const noexcept { return !occupied_; }
  OccupiedEntry<K, V, S>* as_occupied() noexcept { return occupied_ ? &occ_ : nullptr; }
  VacantEntry<K, V, S>* as_vacant() noexcept { return occupied_ ? nullptr : &vac_; }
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
  friend class HashMap<K, V, S>;
  explicit Entry(OccupiedEntry<K, V, S> o) noexcept : occupied_(true) { ::new (&occ_) OccupiedEntry<K, V, S>(o); }
  explicit Entry(VacantEntry<K, V, S>&& v) noexcept : occupied_(false) {
    ::new (&vac_) VacantEntry<K, V, S>(::std::move(v));
  }
  bool occupied_;
  union {
    OccupiedEntry<K, V, S> occ_;
    VacantEntry<K, V, S> vac_;
  };
};

template <class K, class V, class S>
Entry<K, V, S> HashMap<K, V, S>::entry(K key) {
  const u64 h = make_hash(key);
  const auto p = table_.find_or_find_insert_slot(h, [&](const B& b) { return b.key == key; });
  if (p.found) return Entry<K, V, S>(OccupiedEntry<K, V, S>(this, p.index));
  return Entry<K, V, S>(VacantEntry<K, V, S>(this, h, p.index, ::std::move(key)));
}

}  // namespace vesk::std::collections::hash::map

namespace vesk::alloc::relocate {
// A map is its table's pointers and its hash builder.
template <class K, class V, class S>
struct TriviallyRelocatable<::vesk::std::collections::hash::map::HashMap<K, V, S>> : TriviallyRelocatable<S> {};
template <class K, class V>
struct TriviallyRelocatable<::vesk::std::collections::hash::map::detail::Bucket<K, V>>
    : ::std::bool_constant<trivially_relocatable<K> && trivially_relocatable<V>> {};
}  // namespace vesk::alloc::relocate

namespace vesk::std::collections {
using hash::map::DefaultHasher;
using hash::map::HashMap;
using hash::map::RandomState;
}  // namespace vesk::std::collections

namespace vesk::std::hash {
using collections::hash::map::DefaultHasher;
using collections::hash::map::RandomState;
}  // namespace vesk::std::hash
