// The ordered map: a B-tree of nodes holding up to eleven pairs each (see
// node.hpp), with search, insertion, removal, ordered iteration both ways,
// ranges and entries. Move-only; a moved-from map is empty and owns no node.
#pragma once

#include <compare>
#include <utility>

#include "vesk/alloc/collections/btree/node.hpp"

namespace vesk::alloc::collections::btree {

// The key order: negative, zero or positive. Keys are compared with `<=>`
// when they have it, else with `<`.
template <class A, class B>
VESK_INLINE int compare(const A& a, const B& b) {
  if constexpr (requires { a <=> b; }) {
    auto c = a <=> b;
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  } else {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
}
// Texts order bytewise; a prefix is smaller.
VESK_INLINE int compare(core::str a, core::str b) noexcept {
  usize n = a.len() < b.len() ? a.len() : b.len();
  int c = n ? __builtin_memcmp(a.as_ptr(), b.as_ptr(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.len() < b.len() ? -1 : (a.len() > b.len() ? 1 : 0);
}

// One end of a range.
template <class Q>
struct Bound {
  enum class Kind : u8 { Included, Excluded, Unbounded };
  Kind kind;
  const Q* key;  // null when unbounded
};
template <class Q>
Bound<Q> included(const Q& k) noexcept {
  return {Bound<Q>::Kind::Included, &k};
}
template <class Q>
Bound<Q> excluded(const Q& k) noexcept {
  return {Bound<Q>::Kind::Excluded, &k};
}
struct UnboundedTag {
  template <class Q>
  operator Bound<Q>() const noexcept {
    return {Bound<Q>::Kind::Unbounded, nullptr};
  }
};
inline constexpr UnboundedTag unbounded{};

[[noreturn]] VESK_API void range_start_after_end(const core::Location& loc);
[[noreturn]] VESK_API void range_equal_excluded(const core::Location& loc);

struct Introspect;  // test-only access to the tree's shape

template <class K, class V>
class BTreeMap;
template <class K, class V>
class Entry;
template <class K, class V>
class OccupiedEntry;
template <class K, class V>
class VacantEntry;
template <class K, class V>
class IntoIter;

namespace detail {

using node::CAPACITY;
using node::MIN_LEN;

template <class K, class V>
struct Tree {
  using Leaf = node::LeafNode<K, V>;
  using Internal = node::InternalNode<K, V>;
  using Ops = node::Ops<K, V>;

  // A position: a node, its height and an index (of a pair or of an edge).
  struct Handle {
    Leaf* node;
    usize height;
    usize idx;
    friend bool operator==(const Handle& a, const Handle& b) noexcept { return a.node == b.node && a.idx == b.idx; }
  };

  struct Search {
    bool found;
    usize idx;
  };
  // Walks the pairs from index 0: the first key not below q. For integer
  // keys the same index is counted without branches.
  template <class Q>
  static VESK_INLINE Search search_node(const Leaf* n, const Q& q) {
    usize len = n->len;
    if constexpr (::std::is_same_v<K, Q> && (::std::is_integral_v<K> || ::std::is_pointer_v<K>)) {
      usize i = 0;
      while (i < len && n->keys[i] < q) ++i;
      return {i < len && n->keys[i] == q, i};
    } else {
      for (usize i = 0; i < len; ++i) {
        int c = btree::compare(q, n->keys[i]);
        if (c > 0) continue;
        return {c == 0, i};
      }
      return {false, len};
    }
  }

  // From the root down: the pair with an equal key (found), or the leaf edge
  // where the key would go.
  // Asks for the first bytes of a node (up to three cache lines).
  static VESK_INLINE void prefetch_node(const Leaf* n) noexcept {
    const char* p = reinterpret_cast<const char*>(n);
    __builtin_prefetch(p);
    if constexpr (sizeof(Leaf) > 64) __builtin_prefetch(p + 64);
    if constexpr (sizeof(Leaf) > 128) __builtin_prefetch(p + 128);
  }

  // For a removal (Removal = true) the leaf's sibling that rebalancing would
  // take is asked for while the walk goes down into the leaf: a leaf at the
  // minimum length needs it, and its fetch then overlaps the leaf's.
  template <bool Removal = false, class Q>
  static Handle search_tree(Leaf* n, usize h, const Q& q, bool* found) {
    for (;;) {
      // The child pointers lie past the values: ask for their cache lines
      // now, so that they arrive while the keys are compared.
      if (h > 0) {
        const char* e = reinterpret_cast<const char*>(node::as_internal(n)->edges);
        __builtin_prefetch(e);
        __builtin_prefetch(e + sizeof(node::as_internal(n)->edges) - 1);
      } else {
        const char* v = reinterpret_cast<const char*>(n->vals);
        __builtin_prefetch(v);
        __builtin_prefetch(v + sizeof(n->vals) - 1);
      }
      Search s = search_node(n, q);
      if (s.found) {
        *found = true;
        return {n, h, s.idx};
      }
      if (h == 0) {
        *found = false;
        return {n, 0, s.idx};
      }
      if constexpr (Removal) {
        if (h == 1) {
          Leaf* const* e = node::as_internal(n)->edges;
          prefetch_node(s.idx > 0 ? e[s.idx - 1] : e[1]);
        }
      }
      n = node::as_internal(n)->edges[s.idx];
      --h;
    }
  }

  static Handle first_leaf_edge(Leaf* n, usize h) noexcept {
    while (h > 0) n = node::as_internal(n)->edges[0], --h;
    return {n, 0, 0};
  }
  static Handle last_leaf_edge(Leaf* n, usize h) noexcept {
    while (h > 0) n = node::as_internal(n)->edges[n->len], --h;
    return {n, 0, n->len};
  }
  // The pair after a leaf edge, or a null node at the end.
  static Handle next_kv(Handle e) noexcept {
    Leaf* n = e.node;
    usize h = 0, idx = e.idx;
    while (idx >= n->len) {
      if (n->parent == nullptr) return {nullptr, 0, 0};
      idx = n->parent_idx;
      n = &n->parent->data;
      ++h;
    }
    return {n, h, idx};
  }
  static Handle prev_kv(Handle e) noexcept {
    Leaf* n = e.node;
    usize h = 0, idx = e.idx;
    while (idx == 0) {
      if (n->parent == nullptr) return {nullptr, 0, 0};
      idx = n->parent_idx;
      n = &n->parent->data;
      ++h;
    }
    return {n, h, idx - 1};
  }
  // The leaf edges just after and just before a pair.
  static Handle next_leaf_edge(Handle kv) noexcept {
    if (kv.height == 0) return {kv.node, 0, kv.idx + 1};
    return first_leaf_edge(node::as_internal(kv.node)->edges[kv.idx + 1], kv.height - 1);
  }
  static Handle prev_leaf_edge(Handle kv) noexcept {
    if (kv.height == 0) return {kv.node, 0, kv.idx};
    return last_leaf_edge(node::as_internal(kv.node)->edges[kv.idx], kv.height - 1);
  }

  // The leaf edge where a range bound falls.
  template <class Q>
  static Handle lower_edge(Leaf* n, usize h, const Bound<Q>& b) {
    for (;;) {
      usize idx = 0;
      if (b.kind != Bound<Q>::Kind::Unbounded) {
        Search s = search_node(n, *b.key);
        idx = s.idx + (s.found && b.kind == Bound<Q>::Kind::Excluded);
      }
      if (h == 0) return {n, 0, idx};
      n = node::as_internal(n)->edges[idx];
      --h;
    }
  }
  template <class Q>
  static Handle upper_edge(Leaf* n, usize h, const Bound<Q>& b) {
    for (;;) {
      usize idx = n->len;
      if (b.kind != Bound<Q>::Kind::Unbounded) {
        Search s = search_node(n, *b.key);
        idx = s.idx + (s.found && b.kind == Bound<Q>::Kind::Included);
      }
      if (h == 0) return {n, 0, idx};
      n = node::as_internal(n)->edges[idx];
      --h;
    }
  }

  struct Root {
    Leaf* node;
    usize height;
  };

  // Inserts (k, v), moved out of their slots, at a leaf edge; splits full
  // nodes on the way up. Every node the splits need is allocated before the
  // tree is touched, so a failed allocation leaves it unchanged. Returns the
  // new value's slot.
  static V* insert_at(Root& root, Handle edge, K* k, V* v) {
    Leaf* leaf = edge.node;
    if (leaf->len < CAPACITY) {
      Ops::leaf_insert_fit(leaf, edge.idx, k, v);
      return leaf->vals + edge.idx;
    }
    // One new leaf, one new internal node per full ancestor, and a new root
    // if the splits reach it.
    usize internals = 0;
    Internal* p = leaf->parent;
    while (p != nullptr && p->data.len == CAPACITY) ++internals, p = p->data.parent;
    if (p == nullptr) ++internals;
    Internal* spare[64];
    Leaf* right = Ops::try_new_leaf();
    if (VESK_UNLIKELY(right == nullptr)) handle_alloc_error(Ops::leaf_layout());
    for (usize i = 0; i < internals; ++i) {
      spare[i] = Ops::try_new_internal();
      if (VESK_UNLIKELY(spare[i] == nullptr)) {
        while (i-- > 0) Ops::free_node(&spare[i]->data, 1);
        Ops::free_node(right, 0);
        handle_alloc_error(Ops::internal_layout());
      }
    }
    usize next_spare = 0;

    union KSlot {
      K k;
      KSlot() noexcept {}
      ~KSlot() {}
    } mk;
    union VSlot {
      V v;
      VSlot() noexcept {}
      ~VSlot() {}
    } mv;
    node::SplitPoint sp = node::splitpoint(edge.idx);
    Ops::split_pairs(leaf, right, sp.middle, &mk.k, &mv.v);
    Leaf* target = sp.side == node::LeftOrRight::Left ? leaf : right;
    Ops::leaf_insert_fit(target, sp.insert_idx, k, v);
    V* result = target->vals + sp.insert_idx;

    Leaf* child = leaf;
    Leaf* carried = right;
    usize height = 0;
    for (;;) {
      Internal* parent = child->parent;
      if (parent == nullptr) {
        Internal* r = spare[next_spare++];
        r->edges[0] = child;
        Ops::set_parent_link(r, 0);
        Ops::internal_insert_fit(r, 0, &mk.k, &mv.v, carried);
        root.node = &r->data;
        root.height = height + 1;
        break;
      }
      usize pidx = child->parent_idx;
      if (parent->data.len < CAPACITY) {
        Ops::internal_insert_fit(parent, pidx, &mk.k, &mv.v, carried);
        break;
      }
      Internal* r = spare[next_spare++];
      sp = node::splitpoint(pidx);
      union KSlot mk2;
      union VSlot mv2;
      Ops::split_internal(parent, r, sp.middle, &mk2.k, &mv2.v);
      Internal* t = sp.side == node::LeftOrRight::Left ? parent : r;
      Ops::internal_insert_fit(t, sp.insert_idx, &mk.k, &mv.v, carried);
      relocate::move_slots_nonoverlapping(&mk.k, &mk2.k, 1);
      relocate::move_slots_nonoverlapping(&mv.v, &mv2.v, 1);
      child = &parent->data;
      carried = &r->data;
      ++height;
    }
    return result;
  }

  // Restores the fill bound from node n (at height h) upwards after it lost
  // a pair, then lowers the root if it has become an empty internal node.
  static void rebalance(Root& root, Leaf* n, usize h) {
    for (;;) {
      Internal* parent = n->parent;
      if (parent == nullptr || n->len >= MIN_LEN) break;
      usize pidx = n->parent_idx;
      if (VESK_UNLIKELY(parent->data.len == 0))
        core::panicking::panic("internal error: entered unreachable code: empty internal node");
      if (pidx > 0) {
        Leaf* left = parent->edges[pidx - 1];
        if (usize(left->len) + n->len + 1 > CAPACITY) {
          Ops::bulk_steal_left(parent, pidx - 1, left, n, h, MIN_LEN - n->len);
          break;
        }
        Ops::merge(parent, pidx - 1, left, n, h);
      } else {
        Leaf* right = parent->edges[1];
        if (usize(right->len) + n->len + 1 > CAPACITY) {
          Ops::bulk_steal_right(parent, 0, n, right, h, MIN_LEN - n->len);
          break;
        }
        Ops::merge(parent, 0, n, right, h);
      }
      n = &parent->data;
      ++h;
    }
    if (root.height > 0 && root.node->len == 0) {
      VESK_BTREE_CHECK(root.height > 0, "assertion failed: self.height > 0");
      Leaf* old = root.node;
      root.node = node::as_internal(old)->edges[0];
      root.node->parent = nullptr;
      --root.height;
      Ops::free_node(old, 1);
    }
  }

  // Moves the pair at kv out into (k, v) and restores the tree. At an
  // internal position the in-order predecessor (the last pair of the
  // rightmost leaf of the left subtree) takes the removed pair's place.
  static void remove_kv(Root& root, Handle kv, K* k, V* v) {
    Leaf* n = kv.node;
    relocate::move_slots_nonoverlapping(k, n->keys + kv.idx, 1);
    relocate::move_slots_nonoverlapping(v, n->vals + kv.idx, 1);
    if (kv.height == 0) {
      Ops::close_slot(n, kv.idx);
      n->len = u16(n->len - 1);
      rebalance(root, n, 0);
      return;
    }
    Handle last = last_leaf_edge(node::as_internal(n)->edges[kv.idx], kv.height - 1);
    Leaf* leaf = last.node;
    usize li = leaf->len - 1;
    relocate::move_slots_nonoverlapping(n->keys + kv.idx, leaf->keys + li, 1);
    relocate::move_slots_nonoverlapping(n->vals + kv.idx, leaf->vals + li, 1);
    leaf->len = u16(li);
    rebalance(root, leaf, 0);
  }

  // Consuming walks: each takes the next pair's position and frees every
  // node it leaves upwards (reading the parent link first).
  static Handle deallocating_next(Handle& front) noexcept {
    Leaf* n = front.node;
    usize h = 0, idx = front.idx;
    while (idx >= n->len) {
      Internal* parent = n->parent;
      usize pidx = n->parent_idx;
      Ops::free_node(n, h);
      if (VESK_UNLIKELY(parent == nullptr))
        core::panicking::panic_str_nounwind("called `Option::unwrap()` on a `None` value");
      n = &parent->data;
      idx = pidx;
      ++h;
    }
    Handle kv{n, h, idx};
    front = next_leaf_edge(kv);
    return kv;
  }
  static Handle deallocating_next_back(Handle& back) noexcept {
    Leaf* n = back.node;
    usize h = 0, idx = back.idx;
    while (idx == 0) {
      Internal* parent = n->parent;
      usize pidx = n->parent_idx;
      Ops::free_node(n, h);
      if (VESK_UNLIKELY(parent == nullptr))
        core::panicking::panic_str_nounwind("called `Option::unwrap()` on a `None` value");
      n = &parent->data;
      idx = pidx;
      ++h;
    }
    Handle kv{n, h, idx - 1};
    back = prev_leaf_edge(kv);
    return kv;
  }
  // Frees the node of a leaf edge and every node above it.
  static void deallocating_end(Handle e) noexcept {
    Leaf* n = e.node;
    usize h = 0;
    while (n != nullptr) {
      Internal* parent = n->parent;
      Ops::free_node(n, h);
      n = parent ? &parent->data : nullptr;
      ++h;
    }
  }

  // Destroys the pair at kv; the value is destroyed even if the key's
  // destructor panics.
  static void drop_kv(Handle kv) noexcept(::std::is_nothrow_destructible_v<K>&& ::std::is_nothrow_destructible_v<V>) {
    if constexpr (::std::is_nothrow_destructible_v<K>) {
      kv.node->keys[kv.idx].~K();
      kv.node->vals[kv.idx].~V();
    } else {
      // Runs only while a panic of the key's destructor unwinds.
      struct ValGuard {
        V* v;
        ~ValGuard() {
          if (v) v->~V();
        }
      } g{kv.node->vals + kv.idx};
      kv.node->keys[kv.idx].~K();
      g.v = nullptr;
      kv.node->vals[kv.idx].~V();
    }
  }
};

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

// Range-for support for the iterators: `for (auto [k, v] : map)`.
struct CursorEnd {};
template <class It>
struct Cursor {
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
  bool operator!=(CursorEnd) const noexcept { return !done; }
};

// One side of each pair of an iterator, for range-for.
template <class It, int Side>
struct Projected {
  It it;
  struct End {};
  struct Cur {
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
    bool operator!=(End) const noexcept { return !done; }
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
