// The ordered map's iterators: borrowing iteration both ways (Iter), the
// consuming iterator that frees nodes as it goes (IntoIter), and the leaf
// ranges and cursors they are built from, which also give them range-for.
#pragma once

#include "vesk/alloc/collections/btree/tree.hpp"

namespace vesk::alloc::collections::btree {

namespace detail {

// A pair of ends and the number of pairs between them; the range is empty
// when the ends meet.
template <class K, class V>
struct LeafRange {
  using T = Tree<K, V>;
  typename T::Handle front{nullptr, 0, 0};
  typename T::Handle back{nullptr, 0, 0};

  bool is_empty() const noexcept { return front == back; }
  typename T::Handle next() noexcept {
    if (front == back) return {nullptr, 0, 0};
    typename T::Handle kv = T::next_kv(front);
    front = T::next_leaf_edge(kv);
    return kv;
  }
  typename T::Handle next_back() noexcept {
    if (front == back) return {nullptr, 0, 0};
    typename T::Handle kv = T::prev_kv(back);
    back = T::prev_leaf_edge(kv);
    return kv;
  }
};

// Range-for support for the iterators: `for (auto [k, v] : map)`. With the
// member types, the postfix step and ==, the cursors are C++20 input
// iterators, so the maps and sets are input ranges for std::ranges.
struct CursorEnd {};
template <class It>
struct Cursor {
  using value_type = typename It::value_type;
  using difference_type = ::std::ptrdiff_t;
  It it;
  typename It::Item cur;
  bool done;
  explicit Cursor(It i) noexcept : it(i), done(false) { advance(); }
  void advance() noexcept {
    auto n = it.next_handle();
    done = n.node == nullptr;
    if (!done) cur = It::item_of(n);
  }
  auto operator*() const noexcept { return It::deref(cur); }
  Cursor& operator++() noexcept {
    advance();
    return *this;
  }
  void operator++(int) noexcept { advance(); }
  bool operator!=(CursorEnd) const noexcept { return !done; }
  friend bool operator==(const Cursor& c, CursorEnd) noexcept { return c.done; }
};

// One side of each pair of an iterator, for range-for.
template <class It, int Side>
struct Projected {
  It it;
  struct End {};
  struct Cur {
    using value_type = ::std::remove_cvref_t<::std::conditional_t<Side == 0, decltype(*typename It::Item().k),
                                                                  decltype(*typename It::Item().v)>>;
    using difference_type = ::std::ptrdiff_t;
    It it;
    typename It::Item cur;
    bool done;
    void advance() noexcept {
      auto n = it.next_handle();
      done = n.node == nullptr;
      if (!done) cur = It::item_of(n);
    }
    decltype(auto) operator*() const noexcept {
      if constexpr (Side == 0)
        return *cur.k;
      else
        return *cur.v;
    }
    Cur& operator++() noexcept {
      advance();
      return *this;
    }
    void operator++(int) noexcept { advance(); }
    bool operator!=(End) const noexcept { return !done; }
    friend bool operator==(const Cur& c, End) noexcept { return c.done; }
  };
  Cur begin() const noexcept {
    Cur c{it, {}, false};
    c.advance();
    return c;
  }
  End end() const noexcept { return {}; }
};

}  // namespace detail

// Borrowing iteration in key order, from either end. `Const` chooses whether
// the values are reachable for change.
template <class K, class V, bool Const>
class Iter {
  using T = detail::Tree<K, V>;
  using VRef = ::std::conditional_t<Const, const V&, V&>;

 public:
  using value_type = ::std::pair<const K&, VRef>;
  struct Item {
    const K* k = nullptr;
    ::std::conditional_t<Const, const V*, V*> v = nullptr;
  };

  // The pairs not yet handed out (unknown, and reported as ~0, for ranges).
  usize len() const noexcept { return length_; }
  core::Option<value_type> next() noexcept {
    auto h = next_handle();
    if (h.node == nullptr) return core::None;
    return core::Some(deref(item_of(h)));
  }
  core::Option<value_type> next_back() noexcept {
    auto h = range_.next_back();
    if (h.node == nullptr) return core::None;
    if (length_ != ~usize(0)) --length_;
    return core::Some(deref(item_of(h)));
  }

  auto begin() const noexcept { return detail::Cursor<Iter>(*this); }
  detail::CursorEnd end() const noexcept { return {}; }

  typename T::Handle next_handle() noexcept {
    auto h = range_.next();
    if (h.node != nullptr && length_ != ~usize(0)) --length_;
    return h;
  }
  static Item item_of(typename T::Handle h) noexcept { return Item{h.node->keys + h.idx, h.node->vals + h.idx}; }
  static value_type deref(const Item& i) noexcept { return value_type(*i.k, *i.v); }

 private:
  friend class BTreeMap<K, V>;
  Iter(detail::LeafRange<K, V> r, usize len) noexcept : range_(r), length_(len) {}
  detail::LeafRange<K, V> range_;
  usize length_;
};

// Consuming iteration: hands out the pairs by value; whatever is left is
// destroyed with the iterator, and every node is freed.
template <class K, class V>
class IntoIter {
  using T = detail::Tree<K, V>;
  static constexpr bool nothrow = ::std::is_nothrow_destructible_v<K> && ::std::is_nothrow_destructible_v<V>;

 public:
  using trivially_relocatable = void;
  using value_type = ::std::pair<K, V>;

  IntoIter(IntoIter&& o) noexcept : front_(o.front_), back_(o.back_), length_(o.length_) {
    o.front_.node = o.back_.node = nullptr;
    o.length_ = 0;
  }
  IntoIter(const IntoIter&) = delete;
  IntoIter& operator=(const IntoIter&) = delete;
  IntoIter& operator=(IntoIter&&) = delete;
  ~IntoIter() noexcept(nothrow) {
    // A destructor that panics leaves the rest to this guard, which goes on
    // destroying pairs and freeing nodes while the panic unwinds.
    struct Rest {
      IntoIter* it;
      ~Rest() {
        while (it->length_ != 0) T::drop_kv(it->dying_next());
        it->finish();
      }
    } rest{this};
    while (length_ != 0) T::drop_kv(dying_next());
  }

  usize len() const noexcept { return length_; }
  core::Option<value_type> next() noexcept {
    if (length_ == 0) {
      finish();
      return core::None;
    }
    return core::Some(take(dying_next()));
  }
  core::Option<value_type> next_back() noexcept {
    if (length_ == 0) {
      finish();
      return core::None;
    }
    --length_;
    return core::Some(take(T::deallocating_next_back(back_)));
  }

  struct Sentinel {};
  struct Cursor {
    IntoIter* it;
    value_type operator*() const noexcept { return it->take(it->dying_next()); }
    Cursor& operator++() noexcept { return *this; }
    bool operator!=(Sentinel) const noexcept { return it->length_ != 0; }
  };
  Cursor begin() noexcept { return Cursor{this}; }
  Sentinel end() noexcept { return {}; }

 private:
  friend class BTreeMap<K, V>;
  IntoIter(typename T::Handle front, typename T::Handle back, usize len) noexcept
      : front_(front), back_(back), length_(len) {}
  typename T::Handle dying_next() noexcept {
    --length_;
    return T::deallocating_next(front_);
  }
  static value_type take(typename T::Handle kv) noexcept {
    return value_type(relocate::take_slot(kv.node->keys + kv.idx), relocate::take_slot(kv.node->vals + kv.idx));
  }
  // After the last pair: frees the nodes on the remaining path to the root.
  void finish() noexcept {
    if (front_.node == nullptr) return;
    T::deallocating_end(front_);
    front_.node = back_.node = nullptr;
  }
  typename T::Handle front_;
  typename T::Handle back_;
  usize length_;
};

}  // namespace vesk::alloc::collections::btree
